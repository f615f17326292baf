#pragma once
// Register file of the Ethernet controller: four banks of sixteen bytes behind one 16-byte window.
#include "host/smsc91c111/smsc_mmu.h"
#include "host/smsc91c111/smsc_packet_interface.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestel::smsc {

struct Eeprom {
    bool attached = false;
    std::array<uint16_t, 64> words{};
    uint16_t read(unsigned i) const { return i < words.size() ? words[i] : 0xBAD; }
    void write(unsigned i, uint16_t v) { if (i < words.size()) words[i] = v; }
};

class SMSCcore {
public:
    using IntrOut = std::function<void(bool)>;
    SMSCcore(HSIF& hsif, uint32_t cacheSize, Log log = {}, IntrOut intr = {});

    // Bus accesses at offset 0..15 of the window, 1, 2 or 4 bytes; false = refused.
    bool read(uint32_t offset, unsigned size, uint32_t& value);
    bool write(uint32_t offset, unsigned size, uint32_t value);
    // Debugger accesses at byte index 0..63; never change state on a read.
    bool debugRead(uint32_t index, unsigned size, uint32_t& value) const;
    bool debugWrite(uint32_t index, unsigned size, uint32_t value);

    void resetRegisters();
    void softReset();
    // The controller's reset: also used when the guest sets the receive-control reset bit.
    void controllerReset();
    void updateInterrupt();
    // Runs the clock: completes a running command or EEPROM operation.
    void advance(uint32_t ticks);
    uint32_t busyTicks() const { return std::max(commandBusy_, eepromBusy_); }

    void setMacAddress(const std::array<uint8_t, 6>& mac) { mac_ = mac; }
    MMU& mmu() { return mmu_; }
    PHY& phy() { return phy_; }
    Eeprom& eeprom() { return eeprom_; }
    unsigned bank() const { return bankSelect_ & 3; }
    bool interruptLevel() const { return intrLevel_; }
    // Everything the guest can see: the register file, the packet memory, the PHY, the EEPROM
    // and the command in progress. A restore applies the registers to the host interface and
    // drives the interrupt line again.
    void serialize(cp::SerializationInterface& s);

private:
    uint8_t readByte(unsigned index);
    uint8_t peekByte(unsigned index) const;
    void writeByte(unsigned index, uint8_t v);
    void storeByte(unsigned index, uint8_t v);
    void unsupported(unsigned index, uint8_t v);
    void eepromOperation(uint8_t control);
    void loopbackChanged();
    uint16_t word(unsigned index) const { return static_cast<uint16_t>(regs_[index] | regs_[index + 1] << 8); }
    void setWord(unsigned index, uint16_t v) { regs_[index] = static_cast<uint8_t>(v); regs_[index + 1] = static_cast<uint8_t>(v >> 8); }
    void passMulticast();
    void passMac();

    HSIF& hsif_;
    Log log_;
    IntrOut intr_;
    std::array<uint8_t, 64> regs_{};
    uint8_t bankSelect_ = 0;
    PHY phy_;
    MMU mmu_;
    Eeprom eeprom_;
    std::array<uint8_t, 6> mac_{0x0A, 0x51, 0xC8, 0xEF, 0x00, 0x02};
    uint32_t eepromBusy_ = 0;
    uint32_t commandBusy_ = 0;
    unsigned pendingCommand_ = 0;
    bool intrLevel_ = false;
    bool intrDriven_ = false;
};

}  // namespace kestel::smsc
