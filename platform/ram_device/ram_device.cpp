/*
 * Models a RAM as a thin shell around a bus slave child that provides the storage: bus traffic
 * goes from pvbus straight to bus_slave and does not pass through the methods here. initBody gives
 * the slave its fill pattern and access range over slaveControl and registers a checkpoint object
 * for the contents; terminateBody takes that registration back. Debugger reads and writes use a
 * separate path, through copy, to the slave's storage pointers.
 */
#include "platform/ram_device/ram_device.h"

#include "bus/bus_component_factories.h"
#include "bus/memory_page.h"
#include "framework/component_catalogue.h"
#include "framework/generated_dexam_adapter.h"
#include "framework/port_table.h"

#include <cstring>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using R = Component__RAMDevice;
using veyapi::DEXAM_PARAM_INT;
using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

constexpr ParameterDef kParameters[] = {
    {0x10000027, "size", DEXAM_PARAM_INT, "Memory Size", false, kMin, kMax, 0x100000000ll, "0x100000000",
     parameterField<&R::size>},
    {0x1000001e, "fill1", DEXAM_PARAM_INT,
     "Fill pattern 1, initialise memory at start of simulation with alternating fill1, fill2 pattern", false, kMin,
     kMax, 0xdfdfdfcfll, "0xdfdfdfcf", parameterField<&R::fill1>},
    {0x1000001f, "fill2", DEXAM_PARAM_INT,
     "Fill pattern 2, initialise memory at start of simulation with alternating fill1, fill2 pattern", false, kMin,
     kMax, 0xcfdfdfdfll, "0xcfdfdfdf", parameterField<&R::fill2>},
};

// The slave always takes the device's own size; the parent never sees the child's.
constexpr ParameterOverride kSlaveFilter[] = {
    {"size",
     {0x50000027, "size", DEXAM_PARAM_INT, "Addressable range of device (0 means 2^64)", false, kMin, kMax, 0, "0"}},
};
// The null in the middle stands for no literal value: the child's size comes from the parent's
// parameter named in the third place.
constexpr FixedChildParameter kSlaveFixed[] = {{"size", nullptr, "size"}};
constexpr SubInstanceDef kSubInstances[] = {{"bus_slave", pv::PVBusSlave_ComponentFactory, kSlaveFilter, kSlaveFixed}};
constexpr ConnectionDef kConnections[] = {{"self.pvbus", "bus_slave.pvbus_s"}};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__RAMDevice(n, c, p);
}

const ComponentDef kRAMDevice{"RAMDevice", "11.3.30", "RAM device, can be dynamic or static ram.", "Peripheral",
                              kParameters, kSubInstances, make, kConnections};
const TableComponentDef kFrame{kRAMDevice, {}, {}, true, {"RAMDevice", "1.0", 0, true}};
const kestel::FactoryRegistration kRegistration{"RAMDevice", RAMDevice_ComponentFactoryClass};

const kestel::PortDef<R> kPorts[] = {
    {"pvbus", "PVBus", kestel::portMember<&R::pvbus>},
};

} // namespace

kestel::ComponentFactory* RAMDevice_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kRAMDevice);
}

Component__RAMDevice::Component__RAMDevice(const std::string& name, kestel::SimulationContext* context,
                                           const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();  // bus_slave is built with the size taken in
    bindControlBehaviours();
    setMemoryAccessor(bindMemoryAccessor<&R::debugRead, &R::debugWrite>(this));
    kestel::publishPorts(*this, kPorts);
    constructSubInstances();
    connectTables();
    // The child's control port is looked up by name, so this must follow constructSubInstances;
    // initBody and copy depend on the connection.
    slaveControl.connectTo(&requirePort("bus_slave.control"));
}

Component__RAMDevice::~Component__RAMDevice() {
    // The checkpoint object is connected to a port of bus_slave, so it has to go before the
    // children do.
    checkpoint_.reset();
    deleteChildren();
}

void Component__RAMDevice::initBody() {
    TableComponent::initBody();
    slaveControl.setFillPattern(fill1, fill2);
    // A size of 0 is the whole space: the slave takes a top of all ones as its last address.
    slaveControl.setAccess(0, size ? size : ~uint64_t(0), pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
    if (dexamAdapter() == nullptr) return;  // not configured: nothing to register the checkpoint with
    // Built only with an adapter at hand, so terminateBody can take a non-null checkpoint_ as the
    // sign that an interface was registered.
    checkpoint_ = std::make_unique<PVBusSlaveMemoryCP>(dexamAdapter(), size);
    checkpoint_->control().connectTo(&requirePort("bus_slave.control"));
    // The registry gets a bare pointer while checkpoint_ keeps ownership; terminateBody must
    // therefore unregister before it resets.
    dexamAdapter()->interfaceRegistry().RegisterInterface("CheckpointInterface0", 0, checkpoint_.get());
}

void Component__RAMDevice::terminateBody() {
    if (checkpoint_ && dexamAdapter() != nullptr) dexamAdapter()->interfaceRegistry().UnregisterInterface("CheckpointInterface0");
    checkpoint_.reset();
    TableComponent::terminateBody();
}

// The contents are saved by the checkpoint object registered at init; the component itself
// has nothing more to save, so it reports nothing missing either.
void Component__RAMDevice::serializeBody(const char*, cp::SerializationInterface*) {}

// Walks the slave's storage one contiguous piece at a time and wraps at the end of the memory.
// With size 0x1000, 16 bytes at 0x1FF8 start at 0xFF8, copy 8 bytes up to the end and continue
// with 8 at address 0. On failure it returns false, and pieces already copied stay copied.
template <bool Read>
bool Component__RAMDevice::copy(uint64_t address, uint64_t bytes, uint8_t* buffer) {
    uint64_t a = size ? address % size : address;
    while (bytes != 0) {
        uint64_t limit = 0;
        uint8_t* storage = nullptr;
        if constexpr (Read)
            storage = const_cast<uint8_t*>(slaveControl.getReadStorage(a, &limit));
        else
            storage = slaveControl.getWriteStorage(a, &limit);
        // limit is the exclusive end address of the piece, in the same terms as a. A piece of
        // length zero is refused, since the loop would not advance on it.
        uint64_t chunk = limit - a;
        if (storage == nullptr || chunk == 0) return false;
        if (chunk > bytes) chunk = bytes;
        if constexpr (Read)
            std::memcpy(buffer, storage, chunk);
        else
            std::memcpy(storage, buffer, chunk);
        buffer += chunk;
        bytes -= chunk;
        a += chunk;
        // With size 0 the address wraps at 2^64 through unsigned arithmetic; a modulo by zero
        // would be undefined.
        if (size) a %= size;
    }
    return true;
}

int Component__RAMDevice::debugRead(uint32_t, uint32_t, uint64_t address, uint32_t units, uint32_t unitBytes,
                                    uint8_t* data, bool) {
    // Widened before the multiplication: 0x10000 units of 0x10000 bytes would give 0 in 32 bits.
    // An empty request succeeds before the pointer is looked at, so data may be null there.
    const uint64_t bytes = uint64_t(units) * unitBytes;
    if (bytes == 0) return kestel::ACCESS_FUNC_OK;
    if (data == nullptr) return kestel::ACCESS_FUNC_IllegalArgument;
    return copy<true>(address, bytes, data) ? kestel::ACCESS_FUNC_OK : kestel::ACCESS_FUNC_GeneralError;
}

int Component__RAMDevice::debugWrite(uint32_t, uint32_t, uint64_t address, uint32_t units, uint32_t unitBytes,
                                     const uint8_t* data, bool) {
    const uint64_t bytes = uint64_t(units) * unitBytes;
    if (bytes == 0) return kestel::ACCESS_FUNC_OK;
    if (data == nullptr) return kestel::ACCESS_FUNC_IllegalArgument;
    // The const_cast only serves the shared signature: copy<false> uses the buffer as the source
    // of memcpy.
    return copy<false>(address, bytes, const_cast<uint8_t*>(data)) ? kestel::ACCESS_FUNC_OK
                                                                   : kestel::ACCESS_FUNC_GeneralError;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
