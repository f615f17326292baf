#include "peripherals/gpio/drevik_gpio.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "bus/register_bank_port.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

using kestel::RegAccess;
using kestel::Signal;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Drevik_GPIO;
using ValuePort = Tolv_Brisa_Orvel_Q5__Value;

constexpr auto id = kestel::identificationRegister<D>;

template <uint32_t Set>
constexpr kestel::RegisterDef<D> setRow(const char* name, const char* description) {
    return {.name = name, .offset = Set, .write = &D::setBits<Set>, .description = description};
}
template <uint32_t Set>
constexpr kestel::RegisterDef<D> clearRow(const char* name, const char* description) {
    return {.name = name, .offset = Set + 4, .read = &D::pairWord<Set>, .write = &D::clearBits<Set>,
            .description = description};
}

constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "DATA", .offset = kGpioData, .write = &D::dataWritten, .description = "Data"},
    {.name = "DATAOUT", .offset = kGpioDataOut, .write = &D::dataOutWritten, .description = "Data out"},
    setRow<kGpioOutEnSet>("OUTENSET", "Data direction set"),
    clearRow<kGpioOutEnSet>("OUTENCLR", "Data direction clear"),
    setRow<kGpioAltFuncSet>("ALTFUNCSET", "Alt function set"),
    clearRow<kGpioAltFuncSet>("ALTFUNCCLR", "Alt function clear"),
    setRow<kGpioIntEnSet>("INTENSET", "Interrupt enable"),
    clearRow<kGpioIntEnSet>("INTENCLR", "Interrupt clear"),
    setRow<kGpioIntTypeSet>("INTTYPESET", "Interrupt type set"),
    clearRow<kGpioIntTypeSet>("INTTYPECLR", "Interrupt type clear"),
    setRow<kGpioIntPolSet>("INTPOLSET", "Interrupt polarity set"),
    clearRow<kGpioIntPolSet>("INTPOLCLR", "Interrupt polarity clear"),
    {.name = "INTSTATUSCLR", .offset = kGpioIntStatusClr, .read = &D::statusRead, .write = &D::statusCleared,
     .description = "Interrupt Status/Clear"},
    {.name = "MASKLOWBYTE", .offset = 0x7FC, .read = &D::maskedRead<0x7FC>, .write = &D::maskedWrite<0x7FC>,
     .description = "Interrupt Mask"},
    {.name = "MASKHIGHBYTE", .offset = 0xBFC, .read = &D::maskedRead<0xBFC>, .write = &D::maskedWrite<0xBFC>,
     .description = "Interrupt Mask"},
    id(0xFD0, 0x04), id(0xFD4, 0), id(0xFD8, 0), id(0xFDC, 0),
    id(0xFE0, 0x20), id(0xFE4, 0xB8), id(0xFE8, 0x1B), id(0xFEC, 0),
    id(0xFF0, 0x0D), id(0xFF4, 0xF0), id(0xFF8, 0x05), id(0xFFC, 0xB1),
};

constexpr SubInstanceDef kSubInstances[] = {pv::kBusSlave4K};

const kestel::PortDef<D> kPorts[] = {
    {"GPIO_In", "Value", kestel::portMember<&D::GPIO_In>,
     kestel::serves<&D::GPIO_In, &ValuePort::setValue, &D::inputChanged>},
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"GPIO_Out", "Value", kestel::portMember<&D::GPIO_Out>},
    {"GPIO_Intr", "Signal", kestel::portMember<&D::GPIO_Intr>},
    {"GPIO_MIS", "Value", kestel::portMember<&D::GPIO_MIS>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Drevik_GPIO", "11.3.30", "Veyra Tamber General Purpose Input/Output", "Peripheral",
                              {}, kSubInstances, make, pv::kBusSlave4KWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", "../Docs/GPIO.pdf"}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"Drevik_GPIO", newDrevik_GPIOFactory};

} // namespace

std::span<const kestel::RegisterDef<D>> Component__Drevik_GPIO::registerTable() { return kRegisters; }
kestel::ComponentFactory* newDrevik_GPIOFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

Component__Drevik_GPIO::Component__Drevik_GPIO(const std::string& name, kestel::SimulationContext* context,
                                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts, &bank);
}

void Component__Drevik_GPIO::dataWritten(uint32_t value, uint32_t) {
    bank.set(kGpioDataOut, value);
    sendOut(value);
}

void Component__Drevik_GPIO::dataOutWritten(uint32_t value, uint32_t) { sendOut(value); }

bool Component__Drevik_GPIO::maskedWord(uint64_t offset, bool write, uint32_t& value) {
    uint32_t mask;
    if (offset >= kGpioMaskLow && offset < kGpioMaskHigh) mask = static_cast<uint32_t>(offset >> 2) & 0xFF;
    else if (offset >= kGpioMaskHigh && offset < 0xC00) mask = static_cast<uint32_t>(offset << 6) & 0xFF00;
    else return false;
    if (write) {
        // Bits 31:16 of the output word are never touched here.
        const uint32_t out = (value & mask) | (bank.get(kGpioDataOut) & ~mask);
        bank.set(kGpioDataOut, out);
        sendOut(out);
    } else {
        // Input pins show the last input; output pins the data word.
        const uint32_t enable = bank.get(kGpioOutEnSet);
        value = ((input_ & ~enable) | (bank.get(kGpioData) & enable)) & mask;
    }
    return true;
}

void Component__Drevik_GPIO::inputChanged(uint32_t value) {
    input_ = static_cast<uint16_t>(value);
    const uint32_t polarity = bank.get(kGpioIntPolSet);
    const uint32_t type = bank.get(kGpioIntTypeSet);
    const uint32_t enable = bank.get(kGpioIntEnSet);
    const uint32_t rising = input_ & ~previousInput_;
    const uint32_t falling = previousInput_ & ~input_;
    const uint32_t edge = (rising & polarity) | (falling & ~polarity);
    const uint32_t level = (input_ & polarity) | (~uint32_t{input_} & ~polarity);
    latched_ |= static_cast<uint16_t>(edge & type & enable);
    level_ = static_cast<uint16_t>(level & ~type & enable);
    previousInput_ = input_;
    driveInterrupt();
}

void Component__Drevik_GPIO::statusCleared(uint32_t value, uint32_t) {
    // An edge interrupt is acknowledged here; a level one follows its input.
    latched_ &= static_cast<uint16_t>(~value);
    driveInterrupt();
}

void Component__Drevik_GPIO::sendOut(uint32_t value) {
    if (!GPIO_Out.setValue.isUnbound()) GPIO_Out.setValue(value);
}

void Component__Drevik_GPIO::driveInterrupt() {
    status_ = latched_ | level_;
    GPIO_Intr.setValue(status_ != 0 ? Signal::Set : Signal::Clear);
}

void Component__Drevik_GPIO::initBody() {
    TableComponent::initBody();
    input_ = 0;
    previousInput_ = 0;
}

void Component__Drevik_GPIO::resetBody(int32_t level) {
    TableComponent::resetBody(level);  // every register word is 0
    previousInput_ = 0;
    latched_ = 0;
    level_ = 0;
    status_ = 0;
    // The input keeps its value; the outputs start from the reset state.
    sendOut(0);
    GPIO_Intr.setValue(Signal::Clear);
}

void Component__Drevik_GPIO::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    s->field("input", input_);
    s->field("previous_input", previousInput_);
    s->field("latched", latched_);
    s->field("level", level_);
    // The interrupt is driven again: what it reaches (an OR gate, the core) may hold another level.
    if (!s->isWriting()) driveInterrupt();
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
