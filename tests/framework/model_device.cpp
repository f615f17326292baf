#include "model_device.h"

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

using kestel::RegAccess;
using namespace kestel::parameter_table;

namespace model {

namespace {

using D = ModelDevice;
using SerialPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__SerialData;
using TimerCallbackPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__TimerCallback;

constexpr kestel::FieldDef kCtrlFields[] = {
    {"ENABLE", 0, 1, "Count clock ticks"},
    {"PRESCALE", 4, 4, "Ticks per count, minus one"},
};

constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "ID", .offset = kID, .access = RegAccess::RO, .reset = 0x4D4F4431, .description = "Identification"},
    {.name = "CTRL", .offset = kCTRL, .writeMask = 0xF1, .write = &D::ctrlWritten, .description = "Control",
     .fields = kCtrlFields},
    {.name = "STATUS", .offset = kSTATUS, .access = RegAccess::RO, .read = &D::statusRead,
     .description = "Bit 0: receive data waiting"},
    {.name = "INTEN", .offset = kINTEN, .writeMask = 0x3, .write = &D::interruptsChanged,
     .description = "Interrupt enables: bit 0 count, bit 1 receive"},
    {.name = "INTSTAT", .offset = kINTSTAT, .access = RegAccess::W1C, .writeMask = 0x3,
     .write = &D::interruptsChanged, .description = "Interrupt status; write 1 to clear"},
    {.name = "TXDATA", .offset = kTXDATA, .access = RegAccess::WO, .writeMask = 0xFF, .write = &D::txWritten,
     .description = "Byte to transmit"},
    {.name = "RXDATA", .offset = kRXDATA, .access = RegAccess::RO, .read = &D::rxPop, .peek = &D::rxPeek,
     .sideEffects = true, .description = "Next received byte; reading takes it"},
    {.name = "COUNT", .offset = kCOUNT, .access = RegAccess::RC, .description = "Reloads since last read"},
    {.name = "RELOAD", .offset = kRELOAD, .reset = 100, .writeMask = 0xFFFF, .description = "Ticks per count"},
    {.name = "SCRATCH", .offset = kSCRATCH, .keepBytes = true, .description = "Keeps bytes on narrow writes"},
    {.name = "BYTE", .offset = kBYTE, .bits = 8, .reset = 0x5A, .description = "An 8-bit register"},
    {.name = "SWINT", .offset = kSWINT, .access = RegAccess::WO, .writeMask = 0x3, .write = &D::softInterrupt,
     .description = "Write 1s to raise interrupts"},
};

constexpr ParameterDef kParameters[] = {
    {0x1001, "fifo_depth", DEXAM_PARAM_INT, "Receive FIFO depth", false, 1, 16, 4, "",
     parameterField<&D::fifoDepth>},
    {0x1002, "irq_on_reset", DEXAM_PARAM_BOOL, "Raise the interrupt at reset", true, 0, 1, 0, "false",
     parameterField<&D::irqOnReset>},
    {0x1003, "label", DEXAM_PARAM_STRING, "Free text", true, 0, 0, 0, "model", parameterField<&D::label>},
};

constexpr SubInstanceDef kSubInstances[] = {
    {"busslave", pv::newBusSlaveFactory, {}, pv::kWindow4K},
    {"timer", kestel::newClockTimerFactory, {}, {}},
};

constexpr ConnectionDef kConnections[] = {
    {"self.pvbus", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
    {"self.clk_in", "timer.clk_in"},
};

const kestel::PortDef<D> kPorts[] = {
    {"clk_in", "ClockSignal", kestel::portMember<&D::clk_in>},
    {"irq", "Signal", kestel::portMember<&D::irq>},
    {"serial", "SerialData", kestel::portMember<&D::serial>,
     kestel::serves<&D::serial, &SerialPort::dataTransmit, &D::received>},
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) ModelDevice(n, c, p);
}

const ComponentDef kComponent{"ModelDevice", "1.0", "Model peripheral", "Peripheral", kParameters,
                              kSubInstances, make, kConnections};
const TableComponentDef kFrame{kComponent, {}, {}};

const kestel::FactoryRegistration kRegistration{"ModelDevice", ModelDevice_ComponentFactory};

} // namespace

std::span<const kestel::RegisterDef<D>> ModelDevice::registerTable() { return kRegisters; }
const ComponentDef& ModelDevice::def() { return kComponent; }
kestel::ComponentFactory* ModelDevice_ComponentFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

ModelDevice::ModelDevice(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, kPorts, &bank);
    timer_.attach<&ModelDevice::tick>(this, subInstance("timer"));
}

ModelDevice::~ModelDevice() { deleteChildren(); }

void ModelDevice::resetBody(int32_t level) {
    rx_.clear();
    if (irqOnReset) bank.set(kINTSTAT, 1);
    irqDriven_ = false;  // reset drives the line whatever it was
    driveIrq();
    timer_.cancel();
    TableComponent::resetBody(level);
}

void ModelDevice::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    uint64_t count = rx_.size();
    s->start_array("rx", &count);
    if (!s->isWriting()) rx_.assign(std::min<uint64_t>(count, fifoDepth), 0);
    for (uint8_t& b : rx_) s->field("byte", b);
    s->end_array("rx");
    if (!s->isWriting()) {
        irqDriven_ = false;
        driveIrq();
    }
}

void ModelDevice::driveIrq() {
    const uint32_t pending = bank.get(kINTSTAT) & bank.get(kINTEN);
    const bool level = pending != 0;
    if (irqDriven_ && level == irqLevel_) return;
    irqDriven_ = true;
    irqLevel_ = level;
    irq.setValue(level ? kestel::Signal::Set : kestel::Signal::Clear);
}

void ModelDevice::ctrlWritten(uint32_t value, uint32_t previous) {
    const uint32_t reload = bank.get(kRELOAD);
    if ((value & 1) && !(previous & 1) && reload != 0) timer_.set(reload);
    if (!(value & 1) && (previous & 1)) timer_.cancel();
}

uint32_t ModelDevice::tick() {
    bank.set(kCOUNT, bank.get(kCOUNT) + 1);
    bank.set(kINTSTAT, bank.get(kINTSTAT) | 1);
    driveIrq();
    return bank.get(kCTRL) & 1 ? bank.get(kRELOAD) : 0;
}

void ModelDevice::txWritten(uint32_t value, uint32_t) {
    if (!serial.dataTransmit.isUnbound()) serial.dataTransmit(static_cast<uint16_t>(value & 0xFF));
}

void ModelDevice::received(uint16_t byte) {
    if (rx_.size() >= fifoDepth) return;  // overrun: the byte is lost, as on the wire
    rx_.push_back(static_cast<uint8_t>(byte));
    bank.set(kINTSTAT, bank.get(kINTSTAT) | 2);
    driveIrq();
}

uint32_t ModelDevice::rxPop(uint32_t) {
    if (rx_.empty()) return 0;
    const uint8_t b = rx_.front();
    rx_.pop_front();
    return b;
}

uint32_t ModelDevice::rxPeek(uint32_t) const { return rx_.empty() ? 0 : rx_.front(); }

uint32_t ModelDevice::statusRead(uint32_t) { return rx_.empty() ? 0 : 1; }

void ModelDevice::softInterrupt(uint32_t value, uint32_t) {
    bank.set(kINTSTAT, bank.get(kINTSTAT) | (value & 3));
    driveIrq();
}

} // namespace model
