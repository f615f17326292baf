/*
 * Checks that once a mapper's controller changes its answer, no cached route or direct-memory
 * grant lets an access through on the old one. GateRig wires a master through the mapper to
 * memory, TestGate answers the mapper's remap calls, and GrantHolder plays a master that bypasses
 * the bus while it holds a grant, so a missed revoke would show up as an access the gate never
 * saw. The first test flips the gate at different moments for each kind of route; the second
 * replaces the gate's decision with one based on the attribute flags.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "bus/bus_decoder.h"
#include "bus/bus_mapper.h"
#include "bus_fixture.h"
#include "mapper_fixture.h"

using namespace pv;
using namespace bustest;

namespace {

// How the gate lets an allowed access through.
enum class Route { Plain, WriteGrants, NoWindow, AttributeChange, Intermediary };

// A gate that allows or refuses by a register and, whenever the register
// changes, withdraws every route and grant it decided.
struct TestGate : TestController {
    bool allow = true;
    Route route = Route::Plain;
    CountingIntermediary checker;
    TestGate() {
        // The lambda captures this, so it reads allow and route afresh on each remap call. An
        // allowed access leaves through port 0 whichever route is set; the routes differ in what
        // may be kept or granted. Plain and NoWindow yield read grants, WriteGrants adds write
        // grants, and AttributeChange and Intermediary put a handler on the route, which grants do
        // not cross.
        decide = [this](RemapRequest& r) {
            if (!allow) return RemapAbort;
            switch (route) {
            case Route::Plain: break;
            case Route::WriteGrants: r.setIdentityTranslation(); break;
            case Route::NoWindow: r.setNoWindow(); break;
            case Route::AttributeChange: r.modifyAttributes().flags |= attr::NonSecure; break;
            case Route::Intermediary: r.setIntermediary(&checker); break;
            }
            return 0u;
        };
    }
    // Setting the current value again withdraws nothing. Otherwise allow is stored before the
    // withdrawal, so a decision made while routes are being dropped already gets the new answer.
    void set(bool a) {
        if (a == allow) return;
        allow = a;
        allBusMapChanging();
    }
};

// A master that uses a direct-memory grant while it holds one and the bus
// otherwise, and drops the grant as soon as it is told to.
struct GrantHolder : BusMasterObserver {
    RandomContextTransactionGenerator* gen;
    MemoryRegionGrant grant;
    bool holding = false;
    int direct = 0;
    explicit GrantHolder(RandomContextTransactionGenerator* g) : gen(g) { gen->setBusMasterObserver(this); }
    ~GrantHolder() override { gen->setBusMasterObserver(nullptr); }
    void revoke(uint64_t low, uint64_t high) override {
        // Both ranges include their ends, so one shared byte is enough. With a grant of
        // 0x2000-0x2FFF, a revoke of 0x2FFF-0x4000 drops it, while one of 0x3000-0x3FFF leaves it.
        if (holding && low <= grant.high && grant.low <= high) holding = false;
    }
    void deadlock(bool, bool, bool) override {}

    bool acquire(bool isWrite, uint64_t a) {
        // A probe can succeed without giving the right asked for, so the rights are checked too.
        // Any failure leaves holding false, even if an earlier grant was held.
        holding = gen->probe(isWrite, TransactionAttributes{}, nullptr, a, &grant) &&
                  (grant.rights & (isWrite ? GrantWrite : GrantRead));
        return holding;
    }
    bool covers(uint64_t a, uint32_t right) const {
        return holding && grant.low <= a && a <= grant.high && (grant.rights & right);
    }
    bool read(uint64_t a, uint8_t* v) {
        if (covers(a, GrantRead)) {
            // Counts accesses made through the host pointer, which neither the mapper nor the gate
            // sees.
            ++direct;
            *v = grant.pointer[a - grant.low];
            return true;
        }
        AccessDescriptor d;
        d.data = v;
        return gen->read(TransactionAttributes{}, nullptr, a, &d).isOK();
    }
    bool write(uint64_t a, uint8_t v) {
        if (covers(a, GrantWrite)) {
            ++direct;
            grant.pointer[a - grant.low] = v;
            return true;
        }
        AccessDescriptor d;
        // Points at the by-value parameter, which lives only until this call returns.
        d.data = &v;
        return gen->write(TransactionAttributes{}, nullptr, a, &d).isOK();
    }
};

// Master -> [decoder] -> gate's modifier -> memory.
struct GateRig {
    explicit GateRig(bool behindDecoder, bool initialReset) : master("top.cpu.pvbusmaster") {
        BusMapSingleton::instance().forgetTopology();
        // Lets the terminal offer direct memory, without which no case could obtain a grant.
        memory.grant = true;
        modifier.pvbus_m().connectTo(&memory.pvbus_s);
        modifier.control().connectTo(&gate);
        if (behindDecoder) {
            decoder.emplace("top.bus");
            master.pvbus_m().connectTo(&decoder->pvbus_s());
            // The decoder strips the base: 0x102010 at the master reaches the modifier and memory
            // as 0x2010.
            decoder->mapRange(kBase, kBase + 0xFFFF, 0, 0xFFFF)->connectTo(&modifier.pvbus_s());
        } else {
            master.pvbus_m().connectTo(&modifier.pvbus_s());
        }
        if (initialReset) modifier.setResetLevel(false);
    }
    uint64_t base() const { return decoder ? kBase : 0; }
    static constexpr uint64_t kBase = 0x100000;
    // Members are destroyed in reverse, so along the bus the master goes first, then the decoder,
    // the modifier and the memory, each before the one it is connected to.
    FakeTerminal memory;
    PVBusMapper<1, 1> modifier{"top.gate.pvbusmodifier", nullptr};
    TestGate gate;
    std::optional<BusDecoder> decoder;
    BusMaster master;
};

TEST(MapperGate, FlipToRefuseTakesEffectOnTheVeryNextAccess) {
    enum class Flip { BetweenAccesses, DuringAccessOnTheRoute, InsideRemapOfAnotherPage };
    struct Case {
        const char* what;
        Route route;
        bool behindDecoder, initialReset;
        Flip flip;
        bool readGrant, writeGrant; // what the holder gets while allowed
    } cases[] = {
        {"plain route", Route::Plain, false, true, Flip::BetweenAccesses, true, false},
        {"write grants allowed", Route::WriteGrants, false, true, Flip::BetweenAccesses, true, true},
        {"no page window", Route::NoWindow, false, true, Flip::BetweenAccesses, true, false},
        {"behind a decoder", Route::WriteGrants, true, true, Flip::BetweenAccesses, true, true},
        {"before the first reset", Route::WriteGrants, false, false, Flip::BetweenAccesses, true, true},
        {"attribute change", Route::AttributeChange, false, true, Flip::BetweenAccesses, false, false},
        {"intermediary", Route::Intermediary, false, true, Flip::BetweenAccesses, false, false},
        {"flipped inside an access", Route::WriteGrants, true, true, Flip::DuringAccessOnTheRoute, true, true},
        {"flipped inside an intermediary's access", Route::Intermediary, false, true, Flip::DuringAccessOnTheRoute,
         false, false},
        {"flipped while deciding another page", Route::WriteGrants, false, true, Flip::InsideRemapOfAnotherPage,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GateRig rig(c.behindDecoder, c.initialReset);
        rig.gate.route = c.route;
        // Declared after rig, so its destructor detaches the observer while rig.master still
        // exists.
        GrantHolder cpu(rig.master.createRandomContextTransactionGenerator());
        // The two addresses lie in different pages, 2 and 5, so an access to b needs a decision of
        // its own.
        const uint64_t a = rig.base() + 0x2010, b = rig.base() + 0x5010;

        uint8_t v = 0;
        EXPECT_EQ(cpu.acquire(false, a), c.readGrant);
        EXPECT_EQ(cpu.acquire(true, a) || cpu.covers(a, GrantWrite), c.writeGrant);
        // The refused write probe cleared holding, so the read grant is fetched again. On the
        // plain route the two reads below then go direct and the two writes take the bus.
        if (!c.writeGrant) cpu.acquire(false, a);
        ASSERT_TRUE(cpu.read(a, &v));
        ASSERT_TRUE(cpu.read(a, &v)); // a cached route, or the host pointer
        ASSERT_TRUE(cpu.write(a, 5));
        ASSERT_TRUE(cpu.write(a, 6));
        EXPECT_EQ(cpu.direct > 0, c.readGrant);

        switch (c.flip) {
        case Flip::BetweenAccesses: rig.gate.set(false); break;
        case Flip::DuringAccessOnTheRoute:
            // The register write that flips the gate lands while an access
            // on the gated route is under way; that one was allowed.
            cpu.holding = false;
            // With holding cleared, the read below has to take the bus and reach the memory, where
            // this hook runs.
            rig.memory.during = [&] {
                rig.memory.during = nullptr;
                rig.gate.set(false);
            };
            cpu.read(a, &v);
            break;
        case Flip::InsideRemapOfAnotherPage: {
            auto decide = rig.gate.decide;
            // The wrapper flips the gate first and then asks the saved decision, which now
            // refuses, so the read of b fails. The route and grant for a must go too, although
            // they belong to another page.
            rig.gate.decide = [&, decide](RemapRequest& r) {
                rig.gate.set(false);
                return decide(r);
            };
            EXPECT_FALSE(cpu.read(b, &v));
            // Without this the wrapper would flip the gate back to refusing on the first access
            // after set(true) below.
            rig.gate.decide = decide;
            break;
        }
        }
        EXPECT_FALSE(cpu.holding) << "the grant outlived the decision";
        const int direct = cpu.direct;
        const int calls = rig.gate.calls;
        EXPECT_FALSE(cpu.read(a, &v));
        EXPECT_FALSE(cpu.write(a, 7));
        EXPECT_EQ(cpu.direct, direct);
        // The read and the write each cost one remap call. An unchanged direct count shows that
        // neither used the old pointer.
        EXPECT_EQ(rig.gate.calls, calls + 2); // both decided again, and refused
        // Memory is indexed without the decoder base. The 6 written while allowed is still there,
        // so the refused 7 never arrived.
        EXPECT_EQ(rig.memory.mem[a - rig.base()], 6);
        EXPECT_FALSE(cpu.acquire(false, a));
        EXPECT_FALSE(cpu.acquire(true, a));

        // Opening the gate again must take effect as promptly as closing it: no earlier refusal
        // may stick.
        rig.gate.set(true);
        EXPECT_TRUE(cpu.read(a, &v));
        EXPECT_TRUE(cpu.write(a, 8));
        EXPECT_EQ(rig.memory.mem[a - rig.base()], 8);
    }
}

// A decision made for one attribute set must not serve another: a gate that
// admits only secure, or only debug, traffic refuses the other kind on a page
// that the admitted kind opened first.
TEST(MapperGate, DecisionsAreKeptPerAttributeSet) {
    struct Case {
        const char* what;
        uint32_t admittedFlags, otherFlags;
    } cases[] = {
        {"secure, then non-secure", 0, attr::NonSecure},
        {"privileged, then unprivileged", attr::Privileged, 0},
        {"debug, then non-secure", attr::Debug | attr::NonSecure, attr::NonSecure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GateRig rig(false, true);
        rig.gate.decide = [&](RemapRequest& r) {
            // Compares the whole flag word. A test for the admitted bits alone would let
            // everything through in the first case, where admittedFlags is 0.
            return r.getAttributes().flags == c.admittedFlags ? 0u : RemapAbort;
        };
        // Used directly instead of through GrantHolder, which sends default attributes with every
        // access.
        RandomContextTransactionGenerator* gen = rig.master.createRandomContextTransactionGenerator();
        TransactionAttributes admitted, other;
        admitted.flags = c.admittedFlags;
        other.flags = c.otherFlags;
        uint8_t v = 0;
        AccessDescriptor d;
        d.data = &v;
        MemoryRegionGrant g;
        ASSERT_TRUE(gen->read(admitted, nullptr, 0x3000, &d).isOK());
        // Same page as 0x3000, so a route left by the first read can serve this one.
        ASSERT_TRUE(gen->read(admitted, nullptr, 0x3004, &d).isOK());
        EXPECT_TRUE(gen->probe(false, admitted, nullptr, 0x3000, &g));
        // The page now has a route and a grant for the admitted flags. The same addresses with the
        // other flags must still be refused, for reads, writes and probes alike.
        EXPECT_FALSE(gen->read(other, nullptr, 0x3000, &d).isOK());
        EXPECT_FALSE(gen->write(other, nullptr, 0x3004, &d).isOK());
        EXPECT_FALSE(gen->probe(false, other, nullptr, 0x3000, &g));
    }
}

} // namespace
