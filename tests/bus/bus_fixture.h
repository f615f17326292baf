#pragma once
// A small memory that answers the bus as a terminal node: it narrows each
// route to a page, puts itself first in the route, and can hand out grants.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus/bus_master.h"
#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/channel.h"

namespace bustest {

using namespace pv;

struct FakeTerminal : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    explicit FakeTerminal(std::string n = "terminal.slave", uint64_t size = 0x10000) : mem(size), name(std::move(n)) {
        for (std::size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 7 + 1);
        node.size = size;
        pvbus_s.doReadAccess.bindMember<&FakeTerminal::doReadAccess>(this);
        pvbus_s.doWriteAccess.bindMember<&FakeTerminal::doWriteAccess>(this);
    }

    Bus pvbus_s;
    void announceBusMapChanged(uint64_t base, uint64_t size) { pvbus_s.announceBusMapChanged(base, size); }

    std::vector<uint8_t> mem;
    std::string name;
    SlaveBusNode node;
    uint64_t route_size = 0x1000; // routes are narrowed to aligned blocks of this size
    bool grant = false;           // hand out host pointers over the block
    bool separate_write_storage = false; // writes are granted into wmem
    std::vector<uint8_t> wmem = std::vector<uint8_t>(mem.size());
    uint64_t grant_low_extra = 0; // grant this much more before the block
    uint64_t no_grant_from = ~uint64_t(0); // blocks from here on are device registers: never granted
    int probes = 0;               // discovery probes claimed
    int builds = 0;               // route builds seen (doRead/WriteAccess)
    int cached = 0;               // accesses through the cached route
    uint32_t result = tx::Success;
    // Non-secure accesses below this address are refused.
    uint64_t secure_below = 0;
    std::function<void()> during; // runs inside every access
    TransactionAttributes last_attributes;
    Channel<AccessRead>* last_read_route = nullptr; // valid while the master caches it

    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) {
        if (node.probeCheck()) {
            ++probes;
            node.setName(name, true);
            return Tx_Result(tx::Success);
        }
        return build(r);
    }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return build(r); }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override {
        ++cached;
        return serve(r, false);
    }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override {
        ++cached;
        return serve(r, true);
    }

    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        ++builds;
        uint64_t base = r->address & ~(route_size - 1);
        r->channel->narrow(base, base + route_size - 1, base, base + route_size - 1);
        r->channel->addHandler(this);
        if constexpr (std::is_same_v<A, AccessRead>) last_read_route = r->channel;
        return serve(r, std::is_same_v<A, AccessWrite>);
    }

    template <class A>
    Tx_Result serve(DownstreamRequest<A>* r, bool isWrite) {
        TransactionPayload* p = r->payload;
        last_attributes = r->channel->attributes();
        if (during) during();
        if (r->address < secure_below && last_attributes.isNonSecure()) return Tx_Result(tx::Error);
        if (p->user_payload) return Tx_Result(tx::NotSupported);
        if (p->grant_requested && grant && r->address < no_grant_from) {
            uint64_t base = r->address & ~(route_size - 1);
            uint64_t lo = base - grant_low_extra;
            p->granted_low = lo;
            p->granted_high = base + route_size - 1;
            p->granted_read = &mem[lo];
            p->granted_write = separate_write_storage ? &wmem[lo] : &mem[lo];
            p->granting_object = this;
        }
        if (p->log2_beat_size >= 0) {
            uint64_t a = r->address;
            uint32_t n = p->beatBytes();
            for (uint32_t b = 0; b < p->beats; ++b, a += n) {
                if (isWrite)
                    std::memcpy(&mem[a % mem.size()], p->data + uint64_t(b) * n, n);
                else
                    std::memcpy(p->data + uint64_t(b) * n, &mem[a % mem.size()], n);
                if (p->beat_responses) p->beat_responses[b] = static_cast<uint8_t>(result);
            }
            p->beat_index = p->beats;
        }
        return Tx_Result(result);
    }
};

// Records what a channel tells a bus master observer.
struct RecordingObserver : BusMasterObserver {
    struct Revoke {
        uint64_t low, high;
    };
    std::vector<Revoke> revokes;
    struct Deadlock {
        bool m, i, s;
    };
    std::vector<Deadlock> deadlocks;
    void revoke(uint64_t low, uint64_t high) override { revokes.push_back({low, high}); }
    void deadlock(bool m, bool i, bool s) override { deadlocks.push_back({m, i, s}); }
};

// A master wired straight to a terminal.
struct MasterAndTerminal {
    MasterAndTerminal() : master("top.cpu.pvbusmaster") {
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&terminal.pvbus_s);
    }
    FakeTerminal terminal;
    BusMaster master;
};

} // namespace bustest
