// The core's bus traffic: each access a transaction with the hart's attributes and the core's
// master id; direct-memory grants taken from the bus and dropped when the bus revokes them.
#include "standins/krunmodel/component/bus_memory.h"

#include "tests/bus/bus_fixture.h"
#include "tests/krunmodel/encode.h"

#include <gtest/gtest.h>

#include <cstring>

using krun::Attributes;
using krun::BusResult;
using namespace krun::test::enc;

namespace {

struct BusRig {
    BusRig() {
        master.pvbus_m().connectTo(&terminal.pvbus_s);
        memory.attach(master, &hart, 5);
    }
    ~BusRig() { memory.detach(); }
    bustest::FakeTerminal terminal;
    pv::BusMaster master{"top.cpu.pvbus"};
    krunmodel::BusMemory memory;
    krun::Hart hart{memory};
};

} // namespace

TEST(CoreShimBus, EachAccessCarriesTheHartsAttributesAndTheMasterId) {
    BusRig rig;
    struct Case {
        const char* what;
        Attributes attributes;
        BusResult (*access)(krunmodel::BusMemory&, const Attributes&);
        uint32_t flags;  // of Privileged, InstructionFetch, Exclusive, NonSecure
    } cases[] = {
        {"machine-mode load", {true, false, false, false},
         [](krunmodel::BusMemory& m, const Attributes& a) { uint32_t v; return m.load(0x1000, 4, v, a); },
         pv::attr::Privileged},
        {"user-mode non-secure store", {false, false, false, true},
         [](krunmodel::BusMemory& m, const Attributes& a) { return m.store(0x1000, 2, 7, a); }, pv::attr::NonSecure},
        {"fetch", {true, true, false, false},
         [](krunmodel::BusMemory& m, const Attributes& a) { uint32_t v; return m.fetch(0x1002, 4, v, a); },
         pv::attr::Privileged | pv::attr::InstructionFetch},
        {"load-exclusive", {true, false, true, false},
         [](krunmodel::BusMemory& m, const Attributes& a) { uint32_t v; return m.loadExclusive(0x1000, v, a); },
         pv::attr::Privileged | pv::attr::Exclusive},
        {"store-exclusive", {false, false, true, true},
         [](krunmodel::BusMemory& m, const Attributes& a) { return m.storeExclusive(0x1000, 1, a); },
         pv::attr::Exclusive | pv::attr::NonSecure},
    };
    const uint32_t kChecked = pv::attr::Privileged | pv::attr::InstructionFetch | pv::attr::Exclusive |
                              pv::attr::NonSecure | pv::attr::Debug;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.terminal.last_attributes = {};
        EXPECT_NE(c.access(rig.memory, c.attributes), BusResult::Abort);
        EXPECT_EQ(rig.terminal.last_attributes.flags & kChecked, c.flags);
        EXPECT_EQ(rig.terminal.last_attributes.master_id, 5u);
    }
    uint8_t b[4];
    ASSERT_TRUE(rig.memory.debugRead(0x1001, b, 4));
    EXPECT_TRUE(rig.terminal.last_attributes.isDebug());
}

// The reservation is the hart's: a store-conditional without it, or after a plain store into the
// reserved word, fails without a bus access; under it the bus decides.
TEST(CoreShimBus, AStoreExclusiveStoresOnlyUnderTheReservationOfItsLoad) {
    BusRig rig;
    rig.terminal.grant = true;  // code from direct memory: the bus sees data accesses only
    std::memset(&rig.terminal.mem[0x2000], 0, 8);
    const uint32_t a1 = 11, a2 = 12, a3 = 13, a4 = 14, a5 = 15, a6 = 16;
    const uint32_t code[] = {
        lui(a1, 0x2), addi(a2, 0, 0x11),
        amo(0x03, a3, a1, a2),                                             // no reservation
        amo(0x02, a4, a1, 0), s(0, a1, a2, 2), amo(0x03, a5, a1, a2),      // lost to the byte store
        amo(0x02, a4, a1, 0), amo(0x03, a6, a1, a2),                       // held
    };
    std::memcpy(&rig.terminal.mem[0x1000], code, sizeof code);
    rig.hart.setResetVector(0x1000);
    rig.hart.reset();
    ASSERT_EQ(rig.hart.run(2), krun::StopReason::Budget);  // the code page granted
    rig.terminal.result = pv::tx::Error;                     // any bus access would fault
    ASSERT_EQ(rig.hart.run(1), krun::StopReason::Budget);
    EXPECT_EQ(rig.hart.pc(), 0x100Cu) << "no fault: the bus was not asked";
    EXPECT_EQ(rig.hart.reg(a3), 1u);
    rig.terminal.result = pv::tx::Success;
    ASSERT_EQ(rig.hart.run(3), krun::StopReason::Budget);
    EXPECT_EQ(rig.hart.reg(a5), 1u);
    uint32_t word = 0;
    std::memcpy(&word, &rig.terminal.mem[0x2000], 4);
    EXPECT_EQ(word, 0x110000u) << "the byte store alone";
    ASSERT_EQ(rig.hart.run(2), krun::StopReason::Budget);
    EXPECT_EQ(rig.hart.reg(a6), 0u);
    std::memcpy(&word, &rig.terminal.mem[0x2000], 4);
    EXPECT_EQ(word, 0x11u);

    const Attributes a{true, false, true, false};
    uint32_t v = 0;
    rig.terminal.result = pv::tx::ExclusiveFailed;  // a monitor that refuses the pair
    ASSERT_EQ(rig.memory.loadExclusive(0x1000, v, a), BusResult::Abort);
    rig.terminal.result = pv::tx::Success;
    ASSERT_EQ(rig.memory.loadExclusive(0x1000, v, a), BusResult::ExclusiveOk);
    rig.terminal.result = pv::tx::ExclusiveFailed;
    EXPECT_EQ(rig.memory.storeExclusive(0x1000, 0x55, a), BusResult::Ok) << "refused: not stored, no fault";
    rig.terminal.result = pv::tx::Error;
    ASSERT_EQ(rig.memory.loadExclusive(0x1000, v, a), BusResult::Abort);
}

TEST(CoreShimBus, DirectMemoryIsGrantedByTheBusAndDroppedWhenTheBusRevokesIt) {
    BusRig rig;
    rig.terminal.grant = true;
    // A loop at 0x1000 that stores a counting value at 0x2000.
    const uint32_t code[] = {lui(6, 0x2), s(2, 6, 5, 0), addi(5, 5, 1), jal(0, -8)};
    std::memcpy(&rig.terminal.mem[0x1000], code, sizeof code);
    rig.hart.setResetVector(0x1000);
    rig.hart.reset();
    rig.hart.run(300);
    const int throughBus = rig.terminal.cached + rig.terminal.builds;
    rig.hart.run(300);
    EXPECT_LE(rig.terminal.cached + rig.terminal.builds - throughBus, 2) << "served from the grants";

    // The bus takes the data page back and grants nothing more: stores travel the bus again.
    rig.terminal.grant = false;
    rig.terminal.announceBusMapChanged(0x2000, 0x1000);
    const int before = rig.terminal.cached + rig.terminal.builds;
    rig.hart.run(300);
    EXPECT_GE(rig.terminal.cached + rig.terminal.builds - before, 90);
    uint32_t stored = 0;
    std::memcpy(&stored, &rig.terminal.mem[0x2000], 4);
    EXPECT_EQ(stored + 1, rig.hart.reg(5)) << "the last store reached the memory";
}

TEST(CoreShimBus, ADeviceReadTravelsTheBusOnceUntilItsRouteChanges) {
    BusRig rig;
    rig.terminal.grant = true;
    rig.terminal.no_grant_from = 0x8000;  // the pages from 0x8000 on are devices'
    // A loop at 0x1000 that reads a word of two device pages in turn.
    const uint32_t code[] = {lui(6, 0x8), load(2, 5, 6, 0), lui(28, 0x9), load(2, 29, 28, 0), jal(0, -16)};
    std::memcpy(&rig.terminal.mem[0x1000], code, sizeof code);
    rig.hart.setResetVector(0x1000);
    rig.hart.reset();
    rig.hart.run(500);
    auto traversals = [&] { return rig.terminal.cached + rig.terminal.builds; };
    int before = traversals();
    rig.hart.run(500);  // 200 reads
    EXPECT_EQ(traversals() - before, 200) << "one access per read: a refused grant is not asked for again";

    // One page becomes memory and its route changes: its next read asks again and is granted.
    rig.terminal.no_grant_from = 0x9000;
    rig.terminal.announceBusMapChanged(0x8000, 0x1000);
    before = traversals();
    rig.hart.run(500);
    EXPECT_LE(traversals() - before, 100 + 2) << "the page at 0x8000 is served from its new grant";
    std::memcpy(&rig.terminal.mem[0x8000], "\x78\x56\x34\x12", 4);
    rig.hart.run(5);
    EXPECT_EQ(rig.hart.reg(5), 0x12345678u) << "read from the granted memory";
}
