/*
 * Supplies the common machinery of power policy units: parameters, ports, a bus slave child and a
 * register dispatch that emits one trace event per access. A bus transaction enters at pvbus_s,
 * passes through busslave and comes back on the device port to readRegister or writeRegister; the
 * debugger's accesses join the same path. Mode decisions are left to virtual hooks, which answer
 * through driveIrq, drivePowerdown and driveHwStat. The derived constructor must call setRegisters
 * before the first access, reset or checkpoint, because all three dereference regs_.
 */
#include "platform/ppu/power_policy_unit_base.h"

#include "bus/bus_component_factories.h"
#include "framework/port_table.h"
#include "platform/register_kit/register_kit.h"
#include "trace/checkpoint_interfaces.h"

using namespace kestel::parameter_table;
using kestel::Signal;

namespace PPUBaseNS {

namespace {

using B = PowerPolicyUnitBase;
using ValuePort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value;

// Each row ties a parameter to a field of the base class. In the retention and memory rows, 1 and
// 2 both make a mode available and 2 adds its dynamic form; PPUv0::resetPolicy turns them into
// PPU_SCSR bits.
constexpr ParameterDef kParameters[] = {
    {0, "device_channels", DEXAM_PARAM_INT, "Number of device channels (0: P-Channel, 1-8: Q-Channels)", false, 0, 8,
     0, "", parameterField<&B::device_channels>},
    {1, "default_power_state_on", DEXAM_PARAM_BOOL, "Default power state ON", false, 0, 1, 0, "",
     parameterField<&B::default_power_state_on>},
    {2, "func_ret", DEXAM_PARAM_INT, "Functional Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2,
     0, "", parameterField<&B::func_ret>},
    {3, "mem_off", DEXAM_PARAM_INT, "Memory Off (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, "",
     parameterField<&B::mem_off>},
    {4, "full_ret", DEXAM_PARAM_INT, "Full Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, "",
     parameterField<&B::full_ret>},
    {5, "mem_ret", DEXAM_PARAM_INT, "Memory Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, "",
     parameterField<&B::mem_ret>},
    {6, "dynamic_off", DEXAM_PARAM_BOOL, "Dynamic Off", false, 0, 1, 0, "", parameterField<&B::dynamic_off>},
    {7, "dynamic_on", DEXAM_PARAM_BOOL, "Dynamic On", false, 0, 1, 0, "", parameterField<&B::dynamic_on>},
    {8, "logic_ret", DEXAM_PARAM_INT, "Logic Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0,
     "", parameterField<&B::logic_ret>},
    {9, "dynamic_warm_reset", DEXAM_PARAM_BOOL, "Dynamic Warm Reset", false, 0, 1, 0, "",
     parameterField<&B::dynamic_warm_reset>},
    {10, "use_active_signal", DEXAM_PARAM_BOOL, "Use device-active signal", false, 0, 1, 0, "",
     parameterField<&B::use_active_signal>},
    {11, "revision", DEXAM_PARAM_STRING, "Revision", false, 0, 0, 0, "r0p0", parameterField<&B::revision>},
};

// 65536 bytes is 0x10000, so the slave covers offsets 0x0000 to 0xFFFF; an offset in it without a
// register still reaches the dispatch and is traced as unimplemented.
constexpr FixedChildParameter kWindow[] = {{"size", "65536"}};
constexpr SubInstanceDef kChildren[] = {{"busslave", pv::newBusSlaveFactory, {}, kWindow}};
constexpr ConnectionDef kWires[] = {
    {"self.pvbus_s", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
};

} // namespace

// Fields are declared in the argument order of fire, with sizes that match the types: 8 bytes for
// the uint64_t offset, 4 for the uint32_t value, 64 characters for RegisterName. The names must
// also match the %{...} placeholders in the description.
void TraceRegRead::defineFields() {
    setNameIfEmpty("PPU_RegRead");
    setDescription("DISPLAY PPU Register Offset: %{REG_OFFSET} Value: %{VALUE} RegName: %{REG_NAME}.");
    declareField("REG_OFFSET", "The address of the register read.", kestel::FIELD_UNSIGNED, 8);
    declareField("VALUE", "Read Value from the register.", kestel::FIELD_UNSIGNED, 4);
    declareField("REG_NAME", "The name of the register read.", kestel::FIELD_STRING, 0, 64);
}

// VALUE is read before the write and UPDATED_VALUE after the register's hook has run, so the pair
// can differ from the number on the bus.
void TraceRegWrite::defineFields() {
    setNameIfEmpty("PPU_RegWrite");
    setDescription("DISPLAY PPU Register Offset: %{REG_OFFSET} Updated: From value %{VALUE} To value "
                   "%{UPDATED_VALUE} RegName: %{REG_NAME}.");
    declareField("REG_OFFSET", "The address of the register updated.", kestel::FIELD_UNSIGNED, 8);
    declareField("VALUE", "Old Value in the register.", kestel::FIELD_UNSIGNED, 4);
    declareField("UPDATED_VALUE", "New Value in the register.", kestel::FIELD_UNSIGNED, 4);
    declareField("REG_NAME", "The name of the register updated.", kestel::FIELD_STRING, 0, 64);
}

void TraceWriteToReadOnlyRegister::defineFields() {
    setNameIfEmpty("PPU_WriteToReadOnlyRegister");
    setDescription("DISPLAY PPU Register Write to address: %{ADDR} FAILED as the register is read-only.");
    declareField("ADDR", "Address of the accessed register.", kestel::FIELD_UNSIGNED, 8);
}

void TraceReadToWriteOnlyRegister::defineFields() {
    setNameIfEmpty("PPU_ReadToWriteOnlyRegister");
    setDescription("DISPLAY PPU Register Read to address: %{ADDR} FAILED as the register is write-only.");
    declareField("ADDR", "Address of the accessed register.", kestel::FIELD_UNSIGNED, 8);
}

// READ indexes the (WRITE|READ) choice: the false passed by writeRegister prints WRITE, the true
// passed by readRegister prints READ.
void TraceAccessToUnimplementedRegister::defineFields() {
    setNameIfEmpty("PPU_AccessToUnimplementedRegister");
    setDescription("DISPLAY PPU Register %{READ:(WRITE|READ)} to address: %{ADDR} FAILED as the register is "
                   "unimplemented.");
    declareField("READ", "Transaction type is read or write.", kestel::FIELD_BOOL, 1);
    declareField("ADDR", "Address of the accessed register.", kestel::FIELD_UNSIGNED, 8);
}

std::span<const ParameterDef> PowerPolicyUnitBase::parameterTable() { return kParameters; }
std::span<const SubInstanceDef> PowerPolicyUnitBase::subInstanceTable() { return kChildren; }
std::span<const ConnectionDef> PowerPolicyUnitBase::connectionTable() { return kWires; }

::RegisterDef PowerPolicyUnitBase::viewRow(const char* name, uint32_t offset, kestel::RegAccess access,
                                           const char* description) {
    const KitsNS::Access a = KitsNS::accessOf(access);
    const uint32_t attribute = a == KitsNS::ACCESS_READ_ONLY    ? veyapi::DEXAM_REG_READ_ONLY
                               : a == KitsNS::ACCESS_WRITE_ONLY ? veyapi::DEXAM_REG_WRITE_ONLY
                                                                : veyapi::DEXAM_REG_READ_WRITE;
    return {name, offset, 32, description ? description : "", 0, attribute};
}

PowerPolicyUnitBase::PowerPolicyUnitBase(const std::string& name, kestel::SimulationContext* context,
                                         const kestel::Params& params, const TableComponentDef& frame)
    : TableComponent(name, context, params, frame) {
    for (trace_source_details::base* t : std::initializer_list<trace_source_details::base*>{
             &traceRegRead, &traceRegWrite, &traceWriteToReadOnly, &traceReadToWriteOnly, &traceUnimplemented})
        t->defineFields();
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    // The trace sources join the component's trace once configure has made its view.
    auto& control = static_cast<kestel::KestelControlProtocol&>(controlPort());
    // The step is replaced, not added to: PowerPolicyUnitBase::configure calls configureStep
    // itself, so leaving both bound would run it twice.
    control.configure.unbindMember<&TableComponent::configureStep>(static_cast<TableComponent*>(this));
    control.configure.bindMember<&PowerPolicyUnitBase::configure>(this);

    // Entries with serves are handled by this object; irq, powerdown and ppuhwstat have none and
    // are driven from here. The table holds member pointers, not objects, so one static copy does
    // for all instances.
    static const kestel::PortDef<B> ports[] = {
        {"pvbus_s", "PVBus", kestel::portMember<&B::pvbus_s>},
        {"standbywfi", "Signal", kestel::portMember<&B::standbywfi>,
         kestel::serves<&B::standbywfi, &Signal::setValue, &B::standbyWfiIn>},
        {"smpen", "Signal", kestel::portMember<&B::smpen>, kestel::serves<&B::smpen, &Signal::setValue, &B::smpenIn>},
        {"wakerequest", "Signal", kestel::portMember<&B::wakerequest>,
         kestel::serves<&B::wakerequest, &Signal::setValue, &B::wakeRequestIn>},
        {"irq", "Signal", kestel::portMember<&B::irq>},
        {"powerdown", "Signal", kestel::portMember<&B::powerdown>},
        {"ppuhwstat", "Value", kestel::portMember<&B::ppuhwstat>},
        {"device", "PVDevice", kestel::portMember<&B::device>,
         KitsNS::servesWords<&B::device, &B::readRegister, &B::writeRegister>, 1, true},
    };
    // Ports are published before the tables are connected, because kWires names self.pvbus_s and
    // self.device; the child must exist as well for the busslave ends.
    kestel::publishPorts(*this, ports);
    constructSubInstances();
    connectTables();
}

void PowerPolicyUnitBase::configure(const kestel::Params& values) {
    configureStep(values);
    for (kestel::EventSourceBase* s : std::initializer_list<kestel::EventSourceBase*>{
             &traceRegRead, &traceRegWrite, &traceWriteToReadOnly, &traceReadToWriteOnly, &traceUnimplemented})
        getComponentTrace(s);
}

// Only an exact offset counts, whichever row indexOf returns: 0x002 does not reach a register at
// 0x000. The result is -1 when nothing matches, so callers must test it before using it as an
// index.
int PowerPolicyUnitBase::registerAt(uint64_t offset) const {
    const int i = regs_->indexOf(offset);
    return i >= 0 && regs_->info(static_cast<std::size_t>(i)).offset == offset ? i : -1;
}

uint32_t PowerPolicyUnitBase::readRegister(uint64_t offset) {
    const int i = registerAt(offset);
    if (i < 0) {
        traceUnimplemented.fire(true, offset);
        return 0;
    }
    const auto& r = regs_->info(static_cast<std::size_t>(i));
    if (KitsNS::accessOf(r.access) == KitsNS::ACCESS_WRITE_ONLY) {
        traceReadToWriteOnly.fire(offset);
        return 0;
    }
    const uint32_t v = regs_->value(static_cast<std::size_t>(i));
    traceRegRead.fire(offset, v, RegisterName(r.name));
    return v;
}

void PowerPolicyUnitBase::writeRegister(uint64_t offset, uint32_t value) {
    const int i = registerAt(offset);
    if (i < 0) {
        traceUnimplemented.fire(false, offset);
        return;
    }
    const std::size_t index = static_cast<std::size_t>(i);
    const auto& r = regs_->info(index);
    if (KitsNS::accessOf(r.access) == KitsNS::ACCESS_READ_ONLY) {
        traceWriteToReadOnly.fire(offset);
        return;
    }
    const uint32_t old = regs_->value(index);
    regs_->writeRegister(index, value);  // the mask, then the register's hook
    // Reads the register again because the hook may have changed it. In PPUv0, writing 0x100 to
    // PPU_PWPR while a wake request stands is traced with 0x106 as the new value. The event comes
    // after any outputs the hook has driven.
    traceRegWrite.fire(offset, old, regs_->value(index), RegisterName(r.name));
}

void PowerPolicyUnitBase::wakeRequestIn(Signal::State s) {
    // The matrix that drives this line may call again with the same level while it settles.
    const bool repeatedSet = s == Signal::Set && wakeLevel_ == Signal::Set;
    // Stored before the handler runs, so wakeRequested() already agrees with s there and a nested
    // Set counts as a repeat. A repeated Clear is passed on: Set, Set, Clear, Clear reaches the
    // handler as Set, Clear, Clear.
    wakeLevel_ = s;
    if (!repeatedSet) wakeRequestChanged(s);
}

// resetPolicy overwrites some reset values with ones derived from the parameters, so resetting the
// registers after it would lose those.
void PowerPolicyUnitBase::resetBody(int32_t level) {
    regs_->reset();
    resetPolicy();
    TableComponent::resetBody(level);
}

// The level is recorded even with nothing connected, since irqAsserted() steers later releases and
// the checkpoint saves it.
void PowerPolicyUnitBase::driveIrq(Signal::State s) {
    irqAsserted_ = s == Signal::Set;
    if (!irq.setValue.isUnbound()) irq.setValue(s);
}

void PowerPolicyUnitBase::drivePowerdown(Signal::State s) {
    if (!powerdown.setValue.isUnbound()) powerdown.setValue(s);
}

// One-hot code: OFF (0) gives 0x01, ON (6) gives 0x40. The & 7 keeps the shift within 0 to 7.
void PowerPolicyUnitBase::driveHwStat(uint32_t mode) {
    if (!ppuhwstat.setValue.isUnbound()) ppuhwstat.setValue(1u << (mode & 7));
}

void PowerPolicyUnitBase::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    regs_->serialize(*s);
    s->end_object("registers");
    s->field("offPending", offPending);
    s->field("dynamicEnabled", dynamicEnabled);
    s->field("standbyWfiAsserted", standbyWfiAsserted);
    s->field("smpenAsserted", smpenAsserted);
    bool wake = wakeLevel_ == Signal::Set;
    s->field("wakeRequest", wake);
    s->field("irq", irqAsserted_);
    // On a restore the local bool has to be turned back into wakeLevel_. The outputs are driven
    // last because driveOutputs works from the registers and irqAsserted_ read in above.
    if (!s->isWriting()) {
        wakeLevel_ = wake ? Signal::Set : Signal::Clear;
        driveOutputs();
    }
}

} // namespace PPUBaseNS
