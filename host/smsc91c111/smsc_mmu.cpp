#include "host/smsc91c111/smsc_mmu.h"

#include "host/smsc91c111/smsc_packet_interface.h"

#include <algorithm>

namespace kestel::smsc {

namespace {
std::string hexMsg(const char* fmt, unsigned a, unsigned b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}
}  // namespace

void PacketFIFO::reset() {
    e_.fill(0xCCCCCCCC);
    rd_ = wr_ = count_ = 0;
}

bool PacketFIFO::push(uint32_t v) {
    if (full()) return false;
    e_[wr_] = v;
    wr_ = (wr_ + 1) % kDepth;
    ++count_;
    return true;
}

uint32_t PacketFIFO::pop() {
    if (empty()) return 0x80;
    const uint32_t v = e_[rd_];
    rd_ = (rd_ + 1) % kDepth;
    --count_;
    return v;
}

std::vector<uint32_t> PacketFIFO::entries() const {
    std::vector<uint32_t> held(count_);
    for (unsigned i = 0; i < count_; ++i) held[i] = e_[(rd_ + i) % kDepth];
    return held;
}

void PHY::reset() {
    regs_.fill(0);
    regs_[0] = 0x3000; regs_[1] = 0x782D; regs_[2] = 0x0016; regs_[3] = 0xF840; regs_[4] = 0x01E1;
    regs_[16] = 0x0022; regs_[17] = 0xFF00; regs_[18] = 0x0080; regs_[19] = 0xFFC0; regs_[20] = 0x00A0;
    last_ = 0x30;
    mdi_ = false;
    restart();
}

void PHY::writeMgmt(uint8_t v) {
    const bool rising = !(last_ & 0x04) && (v & 0x04);
    last_ = v;
    if (rising) edge(v & 0x01);
}

void PHY::edge(bool bit) {
    switch (state_) {
    case State::Preamble:
        if (bit) { ++ones_; return; }
        if (ones_ >= 32) { state_ = State::Start; return; }
        ones_ = 0;
        return;
    case State::Start:
        if (bit) { state_ = State::Op; count_ = 0; read_ = write_ = false; } else { restart(); }
        return;
    case State::Op:
        if (count_++ == 0) read_ = bit; else write_ = bit;
        if (count_ == 2) { state_ = State::PhyAddr; count_ = 0; phyAddr_ = 0; }
        return;
    case State::PhyAddr:
        phyAddr_ = (phyAddr_ << 1) | bit;
        if (++count_ == 5) {
            if (phyAddr_ != 0) { restart(); return; }
            state_ = State::RegAddr; count_ = 0; regAddr_ = 0;
        }
        return;
    case State::RegAddr:
        regAddr_ = (regAddr_ << 1) | bit;
        if (++count_ == 5) { state_ = State::Turnaround; count_ = 0; }
        return;
    case State::Turnaround:
        if (count_++ == 0) {
            if (read_) mdi_ = false;
            return;
        }
        shift_ = regs_[regAddr_];
        if (read_) mdi_ = shift_ & 0x8000;
        state_ = State::Data; count_ = 0;
        return;
    case State::Data:
        ++count_;
        if (read_) {
            mdi_ = count_ < 16 ? (shift_ >> (15 - count_)) & 1 : false;
        } else if (write_) {
            shift_ = static_cast<uint16_t>((shift_ << 1) | bit);
        }
        if (count_ == 16) {
            if (write_ && !read_) {
                if (regAddr_ == 0) {
                    const bool was = loopback();
                    regs_[0] = shift_ & 0x7FFF;
                    if (was != loopback() && changed_) changed_();
                } else {
                    regs_[regAddr_] = shift_;
                }
            }
            restart();
        }
        return;
    }
}

MMU::MMU(std::array<uint8_t, 64>& regs, HSIF& hsif, uint32_t cacheSize, Log log)
    : regs_(regs), hsif_(hsif), log_(std::move(log)) {
    const uint32_t size = (std::max<uint32_t>(cacheSize, 2048) + 2047) / 2048 * 2048;
    mem_.resize(size);
    links_.resize(size / kPageSize);
    reset();
}

void MMU::reset() {
    std::fill(mem_.begin(), mem_.end(), 0xCC);
    const auto n = static_cast<uint32_t>(links_.size());
    for (uint32_t i = 0; i < n; ++i) links_[i] = i + 1 < n ? i + 1 : kNone;
    freeHead_ = 0;
    freePages_ = n;
    freeNumbers_.reset();
    for (unsigned i = 0; i < kPackets; ++i) freeNumbers_.push(i);
    for (auto& p : pages_) p.fill(kNone);
    pendingTx_.reset();
    txDone_.reset();
    rx_.reset();
    regs_[reg::INTERRUPT] &= 0xE0;
}

bool MMU::takePages(unsigned packet, unsigned count) {
    if (count > kPagesPerPacket || freePages_ < count) return false;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t page = freeHead_;
        freeHead_ = links_[page];
        links_[page] = kNone;
        pages_[packet][i] = page;
    }
    freePages_ -= count;
    return true;
}

void MMU::release(unsigned packet) {
    packet &= 0x3F;
    auto& table = pages_[packet];
    if (table[0] == kNone) return;  // not allocated: releasing twice must not duplicate it
    for (auto& page : table) {
        if (page == kNone) continue;
        links_[page] = freeHead_;
        freeHead_ = page;
        ++freePages_;
        page = kNone;
    }
    freeNumbers_.push(packet);
}

void MMU::beginAllocate() { regs_[reg::INTERRUPT] &= static_cast<uint8_t>(~kIntAlloc); }

void MMU::command(unsigned code) {
    switch (code & 7) {
    case 1:
        if (freePages_ >= kPagesPerPacket && !freeNumbers_.empty()) {
            const unsigned n = freeNumbers_.pop();
            takePages(n, kPagesPerPacket);
            regs_[reg::ALLOCATED] = static_cast<uint8_t>(n);
        } else {
            regs_[reg::ALLOCATED] = 0x80;
        }
        regs_[reg::INTERRUPT] |= kIntAlloc;
        break;
    case 2: reset(); break;
    case 3: if (!rx_.empty()) rx_.pop(); break;
    case 4: if (!rx_.empty()) release(rx_.pop()); break;
    case 5: release(regs_[reg::PNR] & 0x3F); break;
    case 6: enqueue(regs_[reg::PNR] & 0x3F); break;
    case 7: pendingTx_.reset(); txDone_.reset(); break;
    default: break;
    }
    updateStatus();
}

uint16_t MMU::pointer() const { return static_cast<uint16_t>(regs_[reg::POINTER] | regs_[reg::POINTER + 1] << 8); }

void MMU::advancePointer() {
    const uint16_t p = pointer();
    if (!(p & 0x4000)) return;
    const uint16_t next = static_cast<uint16_t>((p & ~0x7FF) | ((p + 1) & 0x7FF));
    regs_[reg::POINTER] = static_cast<uint8_t>(next);
    regs_[reg::POINTER + 1] = static_cast<uint8_t>(next >> 8);
}

uint32_t MMU::byteAddress(unsigned packet, uint16_t ptr, bool& unalloc, bool& beyond) const {
    const auto& table = pages_[packet & 0x3F];
    unalloc = table[0] == kNone;
    const uint32_t page = table[(ptr >> 8) & 7];
    beyond = !unalloc && page == kNone;
    return (unalloc || beyond) ? 0 : page * kPageSize + (ptr & 0xFF);
}

uint8_t MMU::dataRead() {
    const uint16_t ptr = pointer();
    uint8_t v = 0;
    if ((ptr & 0x8000) && rx_.empty()) {
        v = 0;
    } else {
        const unsigned packet = (ptr & 0x8000) ? rx_.headByte() & 0x3F : regs_[reg::PNR] & 0x3F;
        bool unalloc = false, beyond = false;
        const uint32_t at = byteAddress(packet, ptr, unalloc, beyond);
        if (unalloc) log_(hexMsg("MMU: DataRead on unalloc packet x%X", packet));
        else if (beyond) log_(hexMsg("MMU: DataRead beyond end of packet x%X (point x%X)", packet, ptr));
        else v = mem_[at];
    }
    lastData_ = v;
    advancePointer();
    return v;
}

void MMU::dataWrite(uint8_t v) {
    const uint16_t ptr = pointer();
    const unsigned packet = regs_[reg::PNR] & 0x3F;
    bool unalloc = false, beyond = false;
    const uint32_t at = byteAddress(packet, ptr, unalloc, beyond);
    if (unalloc) log_(hexMsg("MMU: DataWrite on unalloc packet x%X", packet));
    else if (beyond) log_(hexMsg("MMU: DataWrite beyond end of packet x%X (pointer x%X)", packet, ptr));
    else mem_[at] = v;
    advancePointer();
}

bool MMU::fits(uint32_t length) const {
    // A packet holds at most 8 pages: byte count (length + 6) must stay within 2048.
    if (length > kPagesPerPacket * kPageSize - 6) return false;
    return freePages_ >= (length + 261) / 256 + kPagesPerPacket && !freeNumbers_.empty();
}

void MMU::receive(const uint8_t* data, uint32_t n, uint16_t status) {
    if (!fits(n)) return;
    const unsigned packet = freeNumbers_.pop();
    const uint32_t c = (n + 6) & ~1u;
    takePages(packet, (c + 255) / 256);
    auto put = [&](uint32_t off, uint8_t v) { mem_[pages_[packet][off >> 8] * kPageSize + (off & 0xFF)] = v; };
    const uint16_t s = static_cast<uint16_t>(status | ((n & 1) ? 0x1000 : 0));
    put(0, static_cast<uint8_t>(s)); put(1, static_cast<uint8_t>(s >> 8));
    put(2, static_cast<uint8_t>(c)); put(3, static_cast<uint8_t>(c >> 8));
    for (uint32_t i = 0; i < n; ++i) put(4 + i, data[i]);
    if (n & 1) {
        put(n + 4, 0x60);
    } else {
        put(n + 4, 0);
        put(n + 5, 0x40);
    }
    dumpFrame("Recv Packet", data, n);
    if (!rx_.push(packet)) {
        log_("MMU: RxFIFO full. Packet lost");
        release(packet);  // keeping them would stop reception for good after enough losses
        return;
    }
    regs_[reg::INTERRUPT] |= kIntRx;
}

void MMU::enqueue(unsigned packet) {
    if (regs_[reg::TCR] & 1) {
        transmit(packet);
    } else if (!pendingTx_.push(packet)) {
        log_("MMU: FIFO for pending Tx is full");
    }
}

void MMU::transmitPending() {
    while (!pendingTx_.empty()) transmit(pendingTx_.pop());
}

void MMU::transmit(unsigned packet) {
    packet &= 0x3F;
    bool sent = false;
    if (pages_[packet][0] == kNone) {
        log_(hexMsg("MMU: Invalid Tx Packet #x%X", packet));
    } else {
        std::fill(txBuf_.begin(), txBuf_.end(), 0xAA);
        const uint32_t first = pages_[packet][0] * kPageSize;
        const uint32_t c = (mem_[first + 2] | mem_[first + 3] << 8) & 0x7FF;
        bool valid = c >= 6;  // anything shorter cannot hold header, data and control byte
        for (uint32_t i = 0; valid && i < (c + 255) / 256; ++i) {
            const uint32_t page = pages_[packet][i];
            if (page == kNone) { valid = false; break; }
            std::copy_n(mem_.begin() + page * kPageSize, kPageSize, txBuf_.begin() + i * kPageSize);
        }
        if (!valid) {
            log_(hexMsg("MMU: Invalid Tx Packet #x%X len x%X", packet, c));
        } else {
            const uint32_t length = c - 5 - ((txBuf_[c - 1] & 0x20) ? 0 : 1);
            sent = hsif_.send(txBuf_.data() + 4, length);
            dumpFrame("Send Packet", txBuf_.data() + 4, length);
        }
    }
    if (sent && (regs_[reg::CONTROL + 1] & 0x08)) {
        release(packet);
        return;
    }
    if (!txDone_.push(packet)) log_("MMU: TxFIFO is full");
    regs_[reg::INTERRUPT] = static_cast<uint8_t>((regs_[reg::INTERRUPT] | kIntTx) & ~kIntTxEmpty);
}

void MMU::updateStatus() {
    uint8_t& s = regs_[reg::INTERRUPT];
    s = static_cast<uint8_t>(rx_.empty() ? s & ~kIntRx : s | kIntRx);
    if (txDone_.empty()) s = static_cast<uint8_t>((s | kIntTxEmpty) & ~kIntTx);
    else s = static_cast<uint8_t>(s & ~kIntTxEmpty);
}

void MMU::acknowledgeTxDone() {
    txDone_.pop();
    if (txDone_.empty()) regs_[reg::INTERRUPT] |= kIntTxEmpty;
}

void MMU::dumpFrame(const char* what, const uint8_t* data, uint32_t length) {
    if (!dump_) return;
    std::fprintf(dump_, "\n#%06u %s len=%04u\n", dumpCount_++, what, length);
    for (uint32_t i = 0; i < length; ++i) {
        if (i % 16 == 0) std::fprintf(dump_, "%s%04x  ", i ? "\n" : "", i);
        std::fprintf(dump_, " %02x", data[i]);
    }
    std::fprintf(dump_, "\n");
    std::fflush(dump_);
}

}  // namespace kestel::smsc
