// The board's GPIO block: sixteen inputs, a 32-bit output word, set/clear register pairs,
// two masked byte windows and per-pin interrupts (level or edge, either polarity) combined on
// one line. Edge interrupts stay latched until software clears them.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Drevik_GPIO : public TableComponent {
public:
    Component__Drevik_GPIO(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__Drevik_GPIO() override { deleteChildren(); }

    // Ports.
    Tolv_Brisa_Orvel_Q5__Value GPIO_In;
    Tolv_Brisa_Orvel_Q5__Value GPIO_Out;
    kestel::Signal GPIO_Intr;
    Tolv_Brisa_Orvel_Q5__Value GPIO_MIS;  // for connection; never driven
    pv::Bus pvbus;      // register accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side

    kestel::RegisterBank<Component__Drevik_GPIO> bank{this, registerTable(), {.wordAlignedWrites = true},
                                                      {.word = &Component__Drevik_GPIO::maskedWord}};

    static std::span<const kestel::RegisterDef<Component__Drevik_GPIO>> registerTable();

    // Register hooks. A set/clear pair keeps its word at the set register's offset.
    void dataWritten(uint32_t value, uint32_t previous);
    void dataOutWritten(uint32_t value, uint32_t previous);
    template <uint32_t Set>
    void setBits(uint32_t value, uint32_t previous) {
        bank.set(Set, previous | value);
    }
    template <uint32_t Set>
    void clearBits(uint32_t value, uint32_t) {
        bank.set(Set, bank.get(Set) & ~value);
    }
    template <uint32_t Set>
    uint32_t pairWord(uint32_t) {
        return bank.get(Set);
    }
    uint32_t statusRead(uint32_t) { return status_; }
    void statusCleared(uint32_t value, uint32_t previous);
    // The masked windows; the debug view's two rows are their all-pins words.
    bool maskedWord(uint64_t offset, bool write, uint32_t& value);
    template <uint32_t Offset>
    uint32_t maskedRead(uint32_t) {
        uint32_t v = 0;
        maskedWord(Offset, false, v);
        return v;
    }
    template <uint32_t Offset>
    void maskedWrite(uint32_t value, uint32_t) {
        maskedWord(Offset, true, value);
    }

    // GPIO_In: the pin inputs.
    void inputChanged(uint32_t value);

    uint16_t input() const { return input_; }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void driveInterrupt();
    void sendOut(uint32_t value);
    uint16_t input_ = 0;
    uint16_t previousInput_ = 0;
    uint16_t latched_ = 0;  // edge interrupts seen and not yet cleared
    uint16_t level_ = 0;    // level interrupts at the last evaluation
    uint16_t status_ = 0;
};

kestel::ComponentFactory* newDrevik_GPIOFactory();

enum : uint32_t {
    kGpioData = 0x000,
    kGpioDataOut = 0x004,
    kGpioOutEnSet = 0x010,
    kGpioOutEnClr = 0x014,
    kGpioAltFuncSet = 0x018,
    kGpioAltFuncClr = 0x01C,
    kGpioIntEnSet = 0x020,
    kGpioIntEnClr = 0x024,
    kGpioIntTypeSet = 0x028,
    kGpioIntTypeClr = 0x02C,
    kGpioIntPolSet = 0x030,
    kGpioIntPolClr = 0x034,
    kGpioIntStatusClr = 0x038,
    kGpioMaskLow = 0x400,   // to 0x7FC
    kGpioMaskHigh = 0x800,  // to 0xBFC
};

} // namespace Tolv_Brisa_Orvel_Q5_NMS
