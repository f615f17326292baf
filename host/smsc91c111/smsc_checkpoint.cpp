// The Ethernet controller's checkpoint: registers, packet memory, the packet-number FIFOs, the
// PHY, the EEPROM, the command in progress, the frames in the internal loopback and the clock
// timer. The host interface (its socket, tap or pipe) is chosen again by the restored run.
#include "host/smsc91c111/smsc_91c111.h"
#include "trace/checkpoint_fields.h"

#include <stdexcept>
#include <string>

namespace kestel {

namespace smsc {

namespace {

// A value the controller cannot hold, in the field `name` just read.
[[noreturn]] void damaged(cp::SerializationInterface& s, const char* name, const char* what) {
    s.refuse(name, std::string("(") + what + ") is out of range");
}

} // namespace

void PacketFIFO::serialize(cp::SerializationInterface& s, const char* name) {
    std::array<uint32_t, kDepth> ordered{};
    for (unsigned i = 0; i < count_; ++i) ordered[i] = e_[(rd_ + i) % kDepth];
    uint32_t count = count_;
    s.start_object(name);
    s.field("count", count);
    if (!s.isWriting() && count > kDepth) damaged(s, "count", name);
    cp::numbersField(s, "entries", std::span<uint32_t>(ordered.data(), count));
    s.end_object(name);
    if (s.isWriting()) return;
    e_ = ordered;
    rd_ = 0;
    count_ = count;
    wr_ = count % kDepth;
}

void PHY::serialize(cp::SerializationInterface& s) {
    s.start_object("phy");
    cp::numbersField(s, "registers", std::span<uint16_t>(regs_));
    s.field("management", last_);
    s.field("data_in", mdi_);
    uint8_t state = static_cast<uint8_t>(state_);
    s.field("state", state);
    if (!s.isWriting() && state > static_cast<uint8_t>(State::Data)) damaged(s, "state", "the PHY's frame state");
    state_ = static_cast<State>(state);
    s.field("ones", ones_);
    s.field("count", count_);
    s.field("read", read_);
    s.field("write", write_);
    s.field("phy_address", phyAddr_);
    cp::boundedField(s, "register_address", regAddr_, 0u, 31u);
    s.field("shift", shift_);
    s.end_object("phy");
}

void MMU::serialize(cp::SerializationInterface& s) {
    s.start_object("mmu");
    std::size_t bytes = mem_.size();
    if (!cp::bytesField(s, "memory", mem_, bytes) || bytes != mem_.size())
        damaged(s, "memory", "the packet memory's size (cache_size)");
    cp::numbersField(s, "links", std::span<uint32_t>(links_));
    s.field("free_head", freeHead_);
    s.field("free_pages", freePages_);
    s.start_array("pages", nullptr);
    for (auto& table : pages_) {
        s.start_array(nullptr, nullptr);
        for (uint32_t& page : table) s.field(nullptr, page);
        s.end_array(nullptr);
    }
    s.end_array("pages");
    freeNumbers_.serialize(s, "free_numbers");
    pendingTx_.serialize(s, "pending_tx");
    txDone_.serialize(s, "tx_done");
    rx_.serialize(s, "rx");
    s.field("last_data", lastData_);
    if (!s.isWriting()) {
        // A page number past the memory would index past it.
        const auto pages = static_cast<uint32_t>(links_.size());
        auto valid = [pages](uint32_t page) { return page == kNone || page < pages; };
        if (!valid(freeHead_)) damaged(s, "free_head", "the free page list");
        if (freePages_ > pages) damaged(s, "free_pages", "the free page list");
        for (uint32_t link : links_)
            if (!valid(link)) damaged(s, "links", "a page link");
        for (const auto& table : pages_)
            for (uint32_t page : table)
                if (!valid(page)) damaged(s, "pages", "a packet's page");
    }
    s.end_object("mmu");
}

void HSIF::serializeLoopback(cp::SerializationInterface& s) {
    uint32_t frames = static_cast<uint32_t>((wr_ + kRingSize - rd_) % kRingSize);
    s.start_object("loopback");
    s.field("frames", frames);
    if (!s.isWriting() && frames >= kRingSize) damaged(s, "frames", "the loopback's frame count");
    char name[] = "frame000";
    for (uint32_t i = 0; i < frames; ++i) {
        name[5] = static_cast<char>('0' + i / 100);
        name[6] = static_cast<char>('0' + i / 10 % 10);
        name[7] = static_cast<char>('0' + i % 10);
        Frame& f = ring_[s.isWriting() ? (rd_ + i) % kRingSize : i];
        s.start_object(name);
        s.field("status", f.status);
        std::size_t length = f.data.size();
        if (!s.isWriting()) f.data.resize(2048);
        if (!cp::bytesField(s, "data", f.data, length)) damaged(s, "data", "a loopback frame's length");
        f.data.resize(length);
        s.end_object(name);
    }
    s.end_object("loopback");
    if (s.isWriting()) return;
    rd_ = 0;
    wr_ = frames;
}

void SMSCcore::serialize(cp::SerializationInterface& s) {
    cp::numbersField(s, "registers", std::span<uint8_t>(regs_));
    s.field("bank_select", bankSelect_);
    cp::numbersField(s, "eeprom", std::span<uint16_t>(eeprom_.words));
    s.field("eeprom_busy", eepromBusy_);
    s.field("command_busy", commandBusy_);
    cp::boundedField(s, "pending_command", pendingCommand_, 0u, 7u);  // the MMU's command codes
    s.field("interrupt_level", intrLevel_);
    s.field("interrupt_driven", intrDriven_);
    phy_.serialize(s);
    mmu_.serialize(s);
    if (s.isWriting()) {
        hsif_.serializeLoopback(s);
        return;
    }
    // The host interface takes the restored settings; the loopback's frames follow, since
    // entering loopback empties it.
    hsif_.setPromiscuous(regs_[reg::RCR] & 0x02);
    hsif_.setAllMulticast(regs_[reg::RCR] & 0x04);
    hsif_.setReceiveEnable(regs_[reg::RCR + 1] & 0x01);
    passMac();
    passMulticast();
    loopbackChanged();
    hsif_.serializeLoopback(s);
    if (intrDriven_ && intr_) intr_(intrLevel_);
}

} // namespace smsc

void SMSC::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    core_->serialize(*s);
    s->field("armed_ticks", armed_);
    timer_.serialize("timer", *s);
}

} // namespace kestel
