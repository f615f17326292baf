#pragma once
// Packet memory of the Ethernet controller (256-byte pages, 64 packet numbers, three packet-number
// FIFOs) and the PHY behind the bit-banged management interface.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cp {
class SerializationInterface;
}

namespace kestel::smsc {

class HSIF;
using Log = std::function<void(const std::string&)>;

// Byte indexes (bank * 16 + offset) of the register file the packet memory reads and updates.
namespace reg {
constexpr unsigned TCR = 0, EPH = 2, RCR = 4, COUNTER = 6, MIR = 8, RPCR = 10;
constexpr unsigned CONFIG = 16, BASE = 18, IA0 = 20, GP = 26, CONTROL = 28;
constexpr unsigned MMU_COMMAND = 32, PNR = 34, ALLOCATED = 35, FIFO_PORTS = 36, POINTER = 38, DATA = 40,
                   INTERRUPT = 44, INTERRUPT_MASK = 45;
constexpr unsigned MT0 = 48, MGMT = 56, REVISION = 58, ERCV = 60, BANK = 14;
}  // namespace reg

constexpr uint8_t kIntRx = 0x01, kIntTx = 0x02, kIntTxEmpty = 0x04, kIntAlloc = 0x08;

class PacketFIFO {
public:
    static constexpr unsigned kDepth = 64;
    void reset();
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kDepth; }
    bool push(uint32_t v);
    uint32_t pop();
    uint8_t headByte() const { return empty() ? 0x80 : static_cast<uint8_t>(e_[rd_]); }
    unsigned count() const { return count_; }
    // The packet numbers in order, head first.
    std::vector<uint32_t> entries() const;
    // Saves or restores them, each a packet number.
    void serialize(cp::SerializationInterface& s, const char* name);

private:
    std::array<uint32_t, kDepth> e_{};
    unsigned rd_ = 0, wr_ = 0, count_ = 0;
};

class PHY {
public:
    using LoopbackChanged = std::function<void()>;
    explicit PHY(LoopbackChanged changed) : changed_(std::move(changed)) { reset(); }
    void reset();
    void writeMgmt(uint8_t v);
    uint8_t readMgmt() const { return static_cast<uint8_t>((last_ & ~0x02u) | (mdi_ ? 0x02 : 0)); }
    uint16_t reg(unsigned i) const { return regs_[i & 31]; }
    bool loopback() const { return regs_[0] & 0x4000; }
    // The registers and the management interface's place in a frame.
    void serialize(cp::SerializationInterface& s);

private:
    enum class State { Preamble, Start, Op, PhyAddr, RegAddr, Turnaround, Data };
    void edge(bool bit);
    void restart() { state_ = State::Preamble; ones_ = 0; count_ = 0; }
    LoopbackChanged changed_;
    std::array<uint16_t, 32> regs_{};
    uint8_t last_ = 0x30;
    bool mdi_ = false;
    State state_ = State::Preamble;
    unsigned ones_ = 0, count_ = 0;
    bool read_ = false, write_ = false;
    unsigned phyAddr_ = 0, regAddr_ = 0;
    uint16_t shift_ = 0;
};

class MMU {
public:
    static constexpr unsigned kPageSize = 256, kPagesPerPacket = 8, kPackets = 64;
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    MMU(std::array<uint8_t, 64>& regs, HSIF& hsif, uint32_t cacheSize, Log log);
    void reset();
    uint8_t memorySize() const { return static_cast<uint8_t>(mem_.size() / 2048); }
    uint8_t freeMemory() const { return static_cast<uint8_t>(freePages_ * kPageSize / 2048); }
    uint8_t txDoneHead() const { return txDone_.headByte(); }
    uint8_t rxHead() const { return rx_.headByte(); }
    uint8_t lastDataByte() const { return lastData_; }
    uint8_t dataRead();
    void dataWrite(uint8_t v);
    void command(unsigned code);     // at completion of a command's busy time
    void beginAllocate();            // at the start of an allocation command
    bool fits(uint32_t length) const;
    void receive(const uint8_t* data, uint32_t length, uint16_t status);
    void enqueue(unsigned packet);
    void transmitPending();
    void updateStatus();
    void acknowledgeTxDone();
    unsigned freePages() const { return freePages_; }
    unsigned freePackets() const { return freeNumbers_.count(); }
    void setDump(std::FILE* f) { dump_ = f; }
    // Packet memory, the page tables and the three FIFOs.
    void serialize(cp::SerializationInterface& s);

private:
    uint16_t pointer() const;
    void advancePointer();
    uint32_t byteAddress(unsigned packet, uint16_t ptr, bool& unalloc, bool& beyond) const;
    bool takePages(unsigned packet, unsigned count);
    void release(unsigned packet);
    void transmit(unsigned packet);
    void dumpFrame(const char* what, const uint8_t* data, uint32_t length);
    // After a restore: refuses page lists and packet numbers that contradict each other.
    void refuseInconsistent(cp::SerializationInterface& s) const;

    std::array<uint8_t, 64>& regs_;
    HSIF& hsif_;
    Log log_;
    std::vector<uint8_t> mem_;
    std::vector<uint32_t> links_;
    uint32_t freeHead_ = kNone;
    unsigned freePages_ = 0;
    PacketFIFO freeNumbers_;
    std::array<std::array<uint32_t, kPagesPerPacket>, kPackets> pages_{};
    PacketFIFO pendingTx_, txDone_, rx_;
    std::vector<uint8_t> txBuf_ = std::vector<uint8_t>(2048);
    uint8_t lastData_ = 0;
    std::FILE* dump_ = nullptr;
    unsigned dumpCount_ = 0;
};

}  // namespace kestel::smsc
