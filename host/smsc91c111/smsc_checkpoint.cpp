// The Ethernet controller's checkpoint: registers, packet memory, the packet-number FIFOs, the
// PHY, the EEPROM, the command in progress, the frames in the internal loopback and the clock
// timer. The host interface (its socket, tap or pipe) is chosen again by the restored run.
#include "host/smsc91c111/smsc_91c111.h"
#include "trace/checkpoint_fields.h"

#include <algorithm>
#include <string>
#include <vector>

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
    const std::vector<uint32_t> held = entries();
    std::copy(held.begin(), held.end(), ordered.begin());
    uint32_t count = count_;
    s.start_object(name);
    s.field("count", count);
    if (!s.isWriting() && count > kDepth) damaged(s, "count", name);
    // Packet numbers are six bits wide.
    cp::numbersField(s, "entries", std::span<uint32_t>(ordered.data(), count),
                     [](uint32_t packet) { return packet < MMU::kPackets; }, "a packet number (0 to 63)");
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
        refuseInconsistent(s);
    }
    s.end_object("mmu");
}

void MMU::refuseInconsistent(cp::SerializationInterface& s) const {
    auto at = [](const char* array, uint32_t i) { return std::string(array) + "[" + std::to_string(i) + "]"; };
    auto holds = [](uint32_t v) { return "holds " + std::to_string(v) + ", "; };
    // Every page is on the free list or in one packet's table, once: a page on both, or in two
    // tables, would be handed out again while its bytes are in use; a list shorter than its
    // count would be followed past its end.
    constexpr int kNoOwner = -2, kFreeList = -1;
    std::vector<int> owner(links_.size(), kNoOwner);
    auto ownerName = [](int o) { return o == kFreeList ? std::string("the free list") : "packet " + std::to_string(o); };
    uint32_t listed = 0;
    for (uint32_t page = freeHead_, from = kNone; page != kNone; from = page, page = links_[page], ++listed) {
        if (owner[page] != kNoOwner)
            s.refuse(at("links", from).c_str(), holds(page) + "a page the free list holds before it");
        owner[page] = kFreeList;
    }
    if (listed != freePages_)
        s.refuse("free_pages", holds(freePages_) + "but the free list holds " + std::to_string(listed) + " pages");
    for (uint32_t page = 0; page < links_.size(); ++page)
        if (owner[page] == kNoOwner && links_[page] != kNone)
            s.refuse(at("links", page).c_str(), holds(links_[page]) + "but page " + std::to_string(page) +
                                                     " is not on the free list");
    uint32_t used = 0;
    for (uint32_t packet = 0; packet < kPackets; ++packet) {
        for (uint32_t i = 0; i < kPagesPerPacket; ++i) {
            const uint32_t page = pages_[packet][i];
            if (page == kNone) continue;
            const std::string field = at("pages", packet) + "[" + std::to_string(i) + "]";
            if (i > 0 && pages_[packet][i - 1] == kNone)
                s.refuse(field.c_str(), holds(page) + "after a slot with no page");
            if (owner[page] != kNoOwner)
                s.refuse(field.c_str(), holds(page) + "a page " + ownerName(owner[page]) + " holds");
            owner[page] = static_cast<int>(packet);
            ++used;
        }
    }
    if (listed + used != links_.size())
        s.refuse("free_pages", holds(freePages_) + "but " + std::to_string(links_.size() - listed - used) +
                                   " pages are neither free nor in a packet");
    // A packet number is free exactly when its packet holds no page: one listed twice, or one
    // in use, would be allocated over a packet in use.
    std::array<bool, kPackets> free{};
    const std::vector<uint32_t> numbers = freeNumbers_.entries();
    for (uint32_t i = 0; i < numbers.size(); ++i) {
        const uint32_t packet = numbers[i];
        const std::string field = "free_numbers." + at("entries", i);
        if (free[packet]) s.refuse(field.c_str(), holds(packet) + "a packet number listed before it");
        if (pages_[packet][0] != kNone) s.refuse(field.c_str(), holds(packet) + "a packet in use");
        free[packet] = true;
    }
    for (uint32_t packet = 0; packet < kPackets; ++packet)
        if (!free[packet] && pages_[packet][0] == kNone)
            s.refuse("free_numbers.count", holds(static_cast<uint32_t>(numbers.size())) + "but packet " +
                                               std::to_string(packet) + " is neither free nor in use");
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
