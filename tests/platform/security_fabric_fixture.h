// What the protection-fabric tests add to the controllers' bench: a master whose every
// access carries the attributes of its call, a memory that records each access it serves, and
// an IDAU that answers region records from a list.
#pragma once

#include "security_controller_bench.h"

#include "bus/bus_master.h"
#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/channel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace fabrictest {

using namespace pv;
using sectest::control;
using sectest::SignalProbe;

// Attribute sets by name.
inline TransactionAttributes attrs(bool nonSecure, bool privileged, bool debug = false, bool label = false) {
    TransactionAttributes a;
    a.flags = (nonSecure ? attr::NonSecure : 0) | (privileged ? attr::Privileged : 0) | (debug ? attr::Debug : 0);
    a.master_id = 7;
    a.extension = label ? attr::IdauLabel : 0;
    return a;
}

// The Set pulses a probe has seen.
inline int sets(const SignalProbe& p) {
    return static_cast<int>(std::count(p.seen.begin(), p.seen.end(), kestel::Signal::Set));
}
inline int clears(const SignalProbe& p) { return static_cast<int>(p.seen.size()) - sets(p); }

// Issues accesses with the attributes of each call.
struct ContextMaster {
    explicit ContextMaster(const std::string& name = "top.dma") : bus(name) {
        gen = bus.createRandomContextTransactionGenerator();
    }
    Tx_Result access(bool write, uint64_t address, const TransactionAttributes& a, uint8_t* data, int32_t log2 = 2,
                     uint32_t beats = 1) {
        AccessDescriptor d;
        d.log2_beat_size = log2;
        d.data = data;
        d.beats = beats;
        return write ? gen->write(a, nullptr, address, &d) : gen->read(a, nullptr, address, &d);
    }
    Tx_Result read32(uint64_t address, const TransactionAttributes& a, uint32_t* v) {
        return access(false, address, a, reinterpret_cast<uint8_t*>(v));
    }
    Tx_Result write32(uint64_t address, const TransactionAttributes& a, uint32_t v) {
        return access(true, address, a, reinterpret_cast<uint8_t*>(&v));
    }
    BusMaster bus;
    RandomContextTransactionGenerator* gen = nullptr;
};

// Answers as the last node of a route narrowed to its page, so it serves every access itself
// and sees each one's address and attributes.
template <class Derived>
struct TerminalBase : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    Bus pvbus_s;
    SlaveBusNode node;
    TerminalBase() {
        pvbus_s.doReadAccess.bindMember<&TerminalBase::doReadAccess>(this);
        pvbus_s.doWriteAccess.bindMember<&TerminalBase::doWriteAccess>(this);
    }
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) {
        if (node.probeCheck()) return Tx_Result(tx::Success);
        return self().build(r);
    }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return self().build(r); }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return self().serve(r, false); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return self().serve(r, true); }
    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        const uint64_t base = r->address & ~uint64_t(0xFFF);
        r->channel->narrow(base, base | 0xFFF, base, base | 0xFFF);
        r->channel->addHandler(this);
        return self().serve(r, std::is_same_v<A, AccessWrite>);
    }
    Derived& self() { return static_cast<Derived&>(*this); }
};

// A memory of 1 MiB that logs each access.
struct RecordingMemory : TerminalBase<RecordingMemory> {
    struct Access {
        bool write;
        uint64_t address;
        int32_t log2;
        uint32_t beats;
        TransactionAttributes attributes;
    };
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000, 0);
    std::vector<Access> log;
    int builds = 0;  // accesses that came without a kept route
    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        ++builds;
        return TerminalBase::build(r);
    }
    template <class A>
    Tx_Result serve(DownstreamRequest<A>* r, bool write) {
        TransactionPayload* p = r->payload;
        log.push_back({write, r->address, p->log2_beat_size, p->beats, r->channel->attributes()});
        const uint64_t n = p->totalBytes();
        if (n == 0 || p->data == nullptr) return Tx_Result(tx::Success);
        const uint64_t a = r->address % mem.size();
        if (a + n > mem.size()) return Tx_Result(tx::Error);
        if (write)
            std::memcpy(&mem[a], p->data, n);
        else
            std::memcpy(p->data, &mem[a], n);
        return Tx_Result(tx::Success);
    }
};

// The IDAU: at each address the 32-byte record of the first listed region that holds it
// (regions given as start, end, attribute word), or a record of `stray` when none does.
struct FakeIdau : TerminalBase<FakeIdau> {
    struct Region {
        uint64_t start, end;
        uint32_t attributes;
    };
    std::vector<Region> regions;
    Region stray{0, 0, 0};
    bool grant = false;             // grant direct access to a 4 KiB block of records
    std::vector<uint64_t> reads;    // addresses of the data reads, in order
    std::vector<uint8_t> block = std::vector<uint8_t>(0x1000);
    std::map<uint64_t, Channel<AccessRead>*> routes;  // by page; valid while the master keeps them

    void record(uint64_t a, uint8_t* out) const {
        Region r = stray;
        for (const Region& g : regions)
            if (g.start <= a && a <= g.end) {
                r = g;
                break;
            }
        std::memset(out, 0, 32);
        std::memcpy(out, &r.start, 8);
        std::memcpy(out + 8, &r.end, 8);
        std::memcpy(out + 16, &r.attributes, 4);
    }
    template <class A>
    Tx_Result serve(DownstreamRequest<A>* r, bool write) {
        if (write) return Tx_Result(tx::Error);
        TransactionPayload* p = r->payload;
        const uint64_t base = r->address & ~uint64_t(0xFFF);
        if constexpr (std::is_same_v<A, AccessRead>) routes[base] = r->channel;
        if (p->grant_requested && grant) {
            for (uint64_t o = 0; o < 0x1000; o += 32) record(base + o, &block[o]);
            p->granted_low = base;
            p->granted_high = base | 0xFFF;
            p->granted_read = block.data();
            p->granting_object = this;
        }
        if (p->totalBytes() == 0) return Tx_Result(tx::Success);
        reads.push_back(r->address);
        uint8_t rec[32];
        record(r->address, rec);
        const uint64_t n = p->totalBytes() < 32 ? p->totalBytes() : 32;
        std::memcpy(p->data, rec, n);
        return Tx_Result(tx::Success);
    }
};

} // namespace fabrictest
