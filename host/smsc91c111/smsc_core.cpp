#include "host/smsc91c111/smsc_core.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestel::smsc {

namespace {
struct ResetValue { unsigned index; uint16_t value; };
constexpr ResetValue kResetValues[] = {
    {reg::MIR, 0x0404}, {reg::CONFIG, 0xA0B1}, {reg::BASE, 0x1800}, {reg::CONTROL, 0x1210},
    {reg::ALLOCATED, 0x80}, {reg::FIFO_PORTS, 0x8080}, {reg::INTERRUPT, 0x04}, {reg::MGMT, 0x3330},
    {reg::REVISION, 0x3391}, {reg::ERCV, 0x001F},
};

struct Unsupported { unsigned index; uint8_t bit; const char* message; };
constexpr Unsupported kUnsupported[] = {
    {reg::TCR, 7, "TCR_LO_PAD_EN"},        {reg::TCR, 2, "TCR_LO_FORCOL"},
    {reg::TCR, 1, "TCR_LO_LOOP"},          {reg::TCR + 1, 7, "TCR_HI_SWFDUP"},
    {reg::TCR + 1, 4, "TCR_HI_STP_SQET"},  {reg::TCR + 1, 2, "TCR_HI_MON_CSN"},
    {reg::TCR + 1, 0, "TCR_HI_NOCRC"},     {reg::RCR, 0, "RCR_LO_RX_ABORT"},
    {reg::RCR + 1, 6, "RCR_HI_FILT_CAR"},  {reg::RCR + 1, 5, "RCR_HI_ABORT_ENB"},
    {reg::RCR + 1, 1, "RCR_HI_STRIP_CRC"}, {reg::CONFIG + 1, 7, "CR_HI_EPH_POWER_EN"},
    {reg::CONFIG + 1, 4, "CR_HI_NO_WAIT"}, {reg::CONFIG + 1, 2, "CR_HI_GPCNTRL"},
    {reg::CONFIG + 1, 1, "CR_HI_EXT_PHY"}, {reg::CONTROL, 7, "CTR_LO_LE_ENABLE"},
    {reg::CONTROL, 6, "CTR_LO_CR_ENABLE"}, {reg::CONTROL, 5, "CTR_LO_TE_ENABLE"},
    {reg::CONTROL + 1, 6, "CTR_HI_RCV_BAD"}, {reg::POINTER + 1, 4, "PTR_HI_ETEN"},
    {reg::MGMT + 1, 6, "MGMT_HI_MSK_CRS100"},
};
// The bits of each byte that have a message, so that ordinary writes skip the table.
constexpr std::array<uint8_t, 64> kUnsupportedBits = [] {
    std::array<uint8_t, 64> bits{};
    for (const Unsupported& u : kUnsupported) bits[u.index] = static_cast<uint8_t>(bits[u.index] | 1u << u.bit);
    return bits;
}();
// Shared by every controller: each message is handed over once per program run.
std::atomic<bool> gUnsupportedSaid[std::size(kUnsupported)];

// Busy time of each command, in controller clock ticks.
constexpr uint32_t kCommandTicks[8] = {0, 20, 100, 8, 8, 8, 10, 10};

bool readOnly(unsigned index) {
    const unsigned off = index & 15;
    if (off == 15) return true;
    switch (index) {
    case reg::EPH: case reg::EPH + 1: case reg::COUNTER: case reg::COUNTER + 1: case reg::MIR:
    case reg::ALLOCATED: case reg::FIFO_PORTS: case reg::FIFO_PORTS + 1: case reg::REVISION:
    case reg::REVISION + 1:
        return true;
    default:
        return false;
    }
}

std::FILE* openDump() {
    const char* where = std::getenv("PELORUN_SMSC_DUMP");
    if (!where || !*where) return nullptr;
    if (std::string(where) == "stderr") return stderr;
    return std::fopen(where, "a");
}
}  // namespace

SMSCcore::SMSCcore(HSIF& hsif, uint32_t cacheSize, Log log, IntrOut intr)
    : hsif_(hsif), log_(log ? std::move(log) : Log([](const std::string&) {})), intr_(std::move(intr)),
      phy_([this] { loopbackChanged(); }), mmu_(regs_, hsif, cacheSize, log_) {
    static std::FILE* dump = openDump();
    mmu_.setDump(dump);
    resetRegisters();
}

void SMSCcore::resetRegisters() {
    regs_.fill(0);
    for (const auto& r : kResetValues) {
        regs_[r.index] = static_cast<uint8_t>(r.value);
        if (r.index != reg::ALLOCATED && r.index != reg::INTERRUPT) regs_[r.index + 1] = static_cast<uint8_t>(r.value >> 8);
    }
    bankSelect_ = 0;
    eepromBusy_ = commandBusy_ = 0;
    pendingCommand_ = 0;
}

void SMSCcore::softReset() {
    intrLevel_ = false;
    intrDriven_ = true;
    if (intr_) intr_(false);
    setWord(reg::BASE, 0x1800);
    bankSelect_ = 0;
}

void SMSCcore::controllerReset() {
    softReset();
    hsif_.reset();
    resetRegisters();
    mmu_.reset();
    mmu_.updateStatus();  // INTERRUPT keeps its reset value: the transmit FIFO is empty
    loopbackChanged();
    for (unsigned i = 0; i < 6; ++i) regs_[reg::IA0 + i] = mac_[i];
    passMac();
}

void SMSCcore::passMac() {
    uint8_t mac[6];
    std::copy_n(regs_.begin() + reg::IA0, 6, mac);
    hsif_.setMacAddress(mac);
}

void SMSCcore::passMulticast() {
    uint8_t table[8];
    std::copy_n(regs_.begin() + reg::MT0, 8, table);
    hsif_.setMulticastTable(table);
}

void SMSCcore::updateInterrupt() {
    const bool level = (regs_[reg::INTERRUPT] & regs_[reg::INTERRUPT_MASK]) != 0;
    if (intrDriven_ && level == intrLevel_) return;
    intrLevel_ = level;
    intrDriven_ = true;
    if (intr_) intr_(level);
}

void SMSCcore::advance(uint32_t ticks) {
    if (eepromBusy_) eepromBusy_ -= std::min(eepromBusy_, ticks);
    if (commandBusy_) {
        commandBusy_ -= std::min(commandBusy_, ticks);
        if (commandBusy_ == 0) {
            mmu_.command(pendingCommand_);
            updateInterrupt();
        }
    }
}

bool SMSCcore::read(uint32_t offset, unsigned size, uint32_t& value) {
    if ((size != 1 && size != 2 && size != 4) || offset > 15 || offset + size > 16) return false;
    value = 0;
    const unsigned base = bank() * 16 + offset;
    for (unsigned i = 0; i < size; ++i) value |= uint32_t(readByte(base + i)) << (8 * i);
    return true;
}

bool SMSCcore::write(uint32_t offset, unsigned size, uint32_t value) {
    if ((size != 1 && size != 2 && size != 4) || offset > 15 || offset + size > 16) return false;
    const unsigned base = bank() * 16 + offset;
    if (size == 2 && base == reg::REVISION) return true;
    if (size == 4 && offset == 12) {
        if (!eepromBusy_) bankSelect_ = static_cast<uint8_t>(value >> 16);
        return true;
    }
    for (unsigned i = 0; i < size; ++i) writeByte(base + i, static_cast<uint8_t>(value >> (8 * i)));
    return true;
}

bool SMSCcore::debugRead(uint32_t index, unsigned size, uint32_t& value) const {
    if ((size != 1 && size != 2 && size != 4) || index > 63 || index + size > 64) return false;
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint32_t(peekByte(index + i)) << (8 * i);
    return true;
}

bool SMSCcore::debugWrite(uint32_t index, unsigned size, uint32_t value) {
    if ((size != 1 && size != 2 && size != 4) || index > 63 || index + size > 64) return false;
    for (unsigned i = 0; i < size; ++i) storeByte(index + i, static_cast<uint8_t>(value >> (8 * i)));
    return true;
}

void SMSCcore::storeByte(unsigned index, uint8_t v) {
    if ((index & 15) == 14) bankSelect_ = v;
    else if ((index & 15) != 15) regs_[index] = v;
}

uint8_t SMSCcore::peekByte(unsigned index) const {
    const unsigned off = index & 15;
    if (off == 15) return 0x33;
    if (off == 14) return bankSelect_;
    if (eepromBusy_) return index == reg::CONTROL ? 3 : 0xEE;
    switch (index) {
    case reg::MIR: return mmu_.memorySize();
    case reg::MIR + 1: return mmu_.freeMemory();
    case reg::MMU_COMMAND: return static_cast<uint8_t>((regs_[index] & ~1u) | (commandBusy_ ? 1 : 0));
    case reg::FIFO_PORTS: return mmu_.txDoneHead();
    case reg::FIFO_PORTS + 1: return mmu_.rxHead();
    case reg::POINTER + 1: return regs_[index] & ~0x08;
    case reg::DATA: case reg::DATA + 1: case reg::DATA + 2: case reg::DATA + 3: return mmu_.lastDataByte();
    case reg::MGMT: return phy_.readMgmt();
    case reg::REVISION: return 0x91;
    default: return regs_[index];
    }
}

uint8_t SMSCcore::readByte(unsigned index) {
    if (!eepromBusy_) {
        if (index >= reg::DATA && index < reg::DATA + 4) return mmu_.dataRead();
        if (index == reg::INTERRUPT) mmu_.updateStatus();
    }
    return peekByte(index);
}

void SMSCcore::unsupported(unsigned index, uint8_t v) {
    if ((kUnsupportedBits[index] & v) == 0) return;
    for (size_t i = 0; i < std::size(kUnsupported); ++i) {
        const auto& u = kUnsupported[i];
        if (u.index == index && (v >> u.bit) & 1 && !gUnsupportedSaid[i].exchange(true))
            log_(std::string("LAN91C111 simulation does not support ") + u.message);
    }
}

void SMSCcore::loopbackChanged() { hsif_.setLoopback((regs_[reg::TCR + 1] & 0x20) || phy_.loopback()); }

void SMSCcore::writeByte(unsigned index, uint8_t v) {
    if (eepromBusy_) return;
    unsupported(index, v);
    const unsigned off = index & 15;
    if (off == 14) { bankSelect_ = v; return; }
    if (readOnly(index)) return;
    const uint8_t old = regs_[index];
    switch (index) {
    case reg::TCR:
        regs_[index] = v;
        if (!(old & 1) && (v & 1)) mmu_.transmitPending();
        return;
    case reg::TCR + 1:
        regs_[index] = v;
        if ((old ^ v) & 0x20) loopbackChanged();
        return;
    case reg::RCR:
        regs_[index] = v;
        if ((old ^ v) & 0x02) hsif_.setPromiscuous(v & 0x02);
        if ((old ^ v) & 0x04) hsif_.setAllMulticast(v & 0x04);
        return;
    case reg::RCR + 1:
        if (!(old & 0x80) && (v & 0x80)) {
            controllerReset();
            regs_[index] = v;
            return;
        }
        regs_[index] = v;
        if ((old ^ v) & 0x01) hsif_.setReceiveEnable(v & 0x01);
        return;
    case reg::CONTROL: {
        regs_[index] = v & ~0x03;
        const unsigned op = v & 0x03;
        if (op == 1 || op == 2) {
            char text[32];
            std::snprintf(text, sizeof text, "EEPROM op x%X", op);
            log_(text);
            eepromOperation(v);
        }
        return;
    }
    case reg::MMU_COMMAND:
        regs_[index] = v;
        pendingCommand_ = v >> 5;
        if (pendingCommand_ == 0) return;
        if (pendingCommand_ == 1) mmu_.beginAllocate();
        commandBusy_ = kCommandTicks[pendingCommand_];
        return;
    case reg::DATA: case reg::DATA + 1: case reg::DATA + 2: case reg::DATA + 3:
        mmu_.dataWrite(v);
        return;
    case reg::INTERRUPT:
        if ((v & kIntTx) && (old & kIntTx)) mmu_.acknowledgeTxDone();
        regs_[index] = static_cast<uint8_t>(regs_[index] & ~(v & 0xD6));
        return;
    case reg::MGMT:
        phy_.writeMgmt(v);
        return;
    default:
        regs_[index] = v;
        if (index >= reg::MT0 && index < reg::MT0 + 8) passMulticast();
        return;
    }
}

void SMSCcore::eepromOperation(uint8_t control) {
    if (!eeprom_.attached) return;
    const bool reload = control & 0x02;
    if (regs_[reg::CONTROL] & 0x04) {
        const unsigned address = regs_[reg::POINTER] & 0x3F;
        if (reload) setWord(reg::GP, eeprom_.read(address));
        else eeprom_.write(address, word(reg::GP));
    } else {
        const unsigned n = regs_[reg::CONFIG] & 0x07;  // I/O selection
        if (reload) {
            if (n < 7) {
                setWord(reg::CONFIG, static_cast<uint16_t>(eeprom_.read(4 * n) & ~0x7u));
                setWord(reg::BASE, eeprom_.read(4 * n + 1));
            }
            for (unsigned i = 0; i < 3; ++i) setWord(reg::IA0 + 2 * i, eeprom_.read(32 + i));
            passMac();
        } else if (n < 7) {
            eeprom_.write(4 * n, static_cast<uint16_t>(word(reg::CONFIG) & ~0x7u));
            eeprom_.write(4 * n + 1, word(reg::BASE));
        }
    }
    eepromBusy_ = 100;
}

}  // namespace kestel::smsc
