// The exclusive monitor in front of a RAM: reservations, exclusive and plain
// stores, far atomics, eviction, the cleared pulse, trace, debug registers
// and the checkpoint with its checks.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "../trace/checkpoint_test_streams.h"
#include "bus/bus_decoder.h"
#include "bus/bus_slave.h"
#include "bus/exclusive_monitor.h"
#include "bus/memory_page.h"
#include "engine/control_behaviour.h"
#include "slave_fixture.h"
#include "trace/ostream_bypass_trace_consumer.h"

#include "tests/common/quiet_trace_consumer.h"

using namespace pv;
using namespace pv::ExclusiveMonitor;

namespace {

// Counts the pulses of "excl_cleared" and checks each is Set then Clear.
struct Pulses : kestel::Signal {
    // Counted at the Clear, not at the Set, so a pulse that is never ended leaves this one short
    // of the number of clears a test expects.
    int pulses = 0;
    bool set = false, in_order = true;
    Pulses() { setValue.bindMember<&Pulses::onValue>(this); }
    // in_order latches: a Set while already set, or a Clear with no Set before it, turns it false,
    // and no later well-formed pulse can turn it back. A test therefore needs to look at it only
    // once, at the end.
    void onValue(State s) {
        if (s == Set) {
            in_order = in_order && !set;
            set = true;
        } else {
            in_order = in_order && set;
            set = false;
            ++pulses;
        }
    }
};

// The TRIGGER of every GLOBAL_MONITOR event.
struct Triggers : vp_test::QuietTraceConsumer {
    kestel::EventSourceBase& source;
    std::vector<int> values;
    // The source is held by reference and told to call this object directly, so a Triggers must be
    // destroyed before the monitor that owns the source. The tests get this by declaring it after
    // the Rig.
    explicit Triggers(kestel::EventSourceBase& s) : source(s) { s.connectDirectConsumer(this, this, true); }
    // Detaches from the source, which would otherwise keep a pointer to a destroyed consumer and
    // call it on the next event.
    ~Triggers() override { source.connectDirectConsumer(nullptr, nullptr, false); }
    void writeU8(void*, uint32_t field, uint8_t v) override {
        // Fields are numbered from 0 in the order the event prints them: MASTER_ID, STATE, PADDR,
        // NS, SIZE, WIDTH, TRIGGER, so TRIGGER is 6. A field added ahead of it would need this
        // index moved.
        if (field == 6) values.push_back(v);
    }
};

// The operation selects the attributes and the payload shape in Rig::run. FAR is sent as a read
// although it breaks reservations like a store; LDEX_NO_BEATS is an exclusive load whose payload
// has zero beats.
enum Op { LDEX, STEX, STR, FAR, DBG_STR, LDEX_NO_BEATS };

// The tests fill this by position, as in {LDEX, 1, 0x100, 2, true}, so the order of the fields is
// part of its use and a new one belongs at the end.
struct Access {
    Op op;
    uint32_t master;
    uint64_t address;
    // Log2 of the access size in bytes: the default 2 is a 4-byte access, 0 a single byte and 3
    // eight bytes.
    int32_t log2 = 2;
    bool ns = false;
    // The default 3 is the system domain, which the monitor's own default of 3 still watches. A
    // case that wants an unwatched access has to lower the monitor's parameter as well.
    uint32_t domain = 3;
};

// Masters reach the monitor through one master component; each access names its master id.
struct Rig {
    explicit Rig(const kestel::Params& params = {})
        : master("top.cpu.pvbusmaster"), monitor("top.exclusive_monitor", &context, params),
          ram("top.ram", &context, 0x10000, 3) {
        // The bus map is a singleton shared by all rigs in the process, so what an earlier rig
        // connected is dropped before this one connects its ports.
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&monitor.pvbus_s());
        monitor.pvbus_m().connectTo(&ram.pvbus_s());
        // The end address is inclusive: 0 to 0xFFFF covers exactly the 0x10000 bytes the RAM was
        // built with.
        ram.setAccess(0, 0xFFFF, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        pulses.connectTo(&monitor.excl_cleared());
        // This generator takes the attributes with every call, which lets one master component
        // stand in for many master ids.
        rc = master.createRandomContextTransactionGenerator();
    }
    // Builds one transaction from the access and returns the response code of the bus. Data that a
    // load brings back lands in a local and is dropped, so the tests judge loads by their code
    // alone.
    uint32_t run(const Access& a) {
        TransactionAttributes at;
        at.master_id = a.master;
        // Shareability is a field of several bits and is shifted into place; NonSecure is a flag
        // of its own. Exclusive and Debug are added below according to the operation.
        at.flags = (a.ns ? attr::NonSecure : 0) | (a.domain << attr::ShareabilityShift);
        if (a.op == LDEX || a.op == STEX || a.op == LDEX_NO_BEATS) at.flags |= attr::Exclusive;
        if (a.op == DBG_STR) at.flags |= attr::Debug;
        // A store narrower than eight bytes sends the low part of this value: the 4-byte STEX in
        // the trace test shows up as 0x55667788.
        uint64_t data = 0x1122334455667788ull;
        TransactionPayload p;
        p.log2_beat_size = a.log2;
        p.data = reinterpret_cast<uint8_t*>(&data);
        if (a.op == LDEX_NO_BEATS) p.beats = 0;
        far_atomic::FarAtomicPayload fa;
        // A far atomic is described by its own payload, not by beats: the size goes into fa in
        // bytes (log2 2 gives 4), while the ordinary beat fields are emptied. fa lives on this
        // stack frame, which is enough because the read returns before the frame ends.
        if (a.op == FAR) {
            at.extension |= uint64_t(attr::AtomicClassFar) << attr::AtomicClassShift;
            fa.size = static_cast<uint8_t>(1u << a.log2);
            p.beats = 0;
            p.log2_beat_size = -1;
            p.data = nullptr;
            p.user_payload = &fa;
            return rc->read(at, a.address, &p).code;
        }
        const bool write = a.op == STEX || a.op == STR || a.op == DBG_STR;
        return (write ? rc->write(at, a.address, &p) : rc->read(at, a.address, &p)).code;
    }
    // The context is declared ahead of the monitor and the RAM because members are constructed in
    // declaration order and both take its address.
    slavetest::NullContext context;
    BusMaster master;
    PVBusExclusiveMonitor monitor;
    BusSlave ram;
    Pulses pulses;
    RandomContextTransactionGenerator* rc = nullptr;
};

// Compared by value, so a step whose expected code were itself 0 would go unchecked too.
constexpr uint32_t kAny = 0; // result not checked

} // namespace

// Each row gets its own rig, so no reservation, event or pulse carries over from one row to the
// next. A row is checked in three ways: the code of each step, the full list of triggers and the
// number of cleared pulses.
TEST(ExclusiveMonitor, ScenarioTable) {
    struct Step {
        Access access;
        // The expected response code, or kAny where the row is about the effect on a later step
        // and not about this answer.
        uint32_t result;
    };
    struct Case {
        const char* name;
        // Parameter names and values as text, set before the rig is built, since the monitor reads
        // them at construction.
        std::vector<std::pair<const char*, const char*>> params;
        std::vector<Step> steps;
        // The complete expected sequence, not a subset: an event too many fails the row just as a
        // missing one does. A STEX that finds no reservation adds nothing here, as the last step
        // of the first row shows.
        std::vector<int> triggers;
    };
    // The overlap rows work on address ranges. With log2_granule_size 4 the reservation at 0x100
    // covers 0x100 to 0x10F, so a byte stored at 0x10F hits it; with the default granule of one
    // byte, a store at 0x101 misses. The eight-byte store at 0x100 spans 0x100 to 0x107 and so
    // reaches the reservation at 0x104.
    const Case cases[] = {
        {"load then store succeeds once", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{STEX, 1, 0x100}, tx::Success}, {{STEX, 1, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"store without a load fails", {}, {{{STEX, 1, 0x100}, tx::ExclusiveFailed}}, {}},
        {"a load with no beats is not supported", {}, {{{LDEX_NO_BEATS, 1, 0x100}, tx::NotSupported}}, {}},
        {"width mismatch fails with match_access_width", {{"match_access_width", "true"}},
         {{{LDEX, 1, 0x100, 2}, tx::Success}, {{STEX, 1, 0x100, 1}, tx::ExclusiveFailed}},
         {ExclusiveLoad, ExclusiveStoreFail}},
        {"width mismatch ignored by default", {},
         {{{LDEX, 1, 0x100, 2}, tx::Success}, {{STEX, 1, 0x100, 1}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"address mismatch keeps the reservation when told to", {{"clear_on_strex_address_mismatch", "false"}},
         {{{LDEX, 1, 0x100}, tx::Success}, {{STEX, 1, 0x104}, tx::ExclusiveFailed}, {{STEX, 1, 0x100}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"address mismatch clears by default", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{STEX, 1, 0x104}, tx::ExclusiveFailed}, {{STEX, 1, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, ExclusiveStoreFail}},
        {"own plain store keeps the reservation", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{STR, 1, 0x100}, tx::Success}, {{STEX, 1, 0x100}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"own plain store clears with monitor_non_excl_stores", {{"monitor_non_excl_stores", "true"}},
         {{{LDEX, 1, 0x100}, tx::Success}, {{STR, 1, 0x100}, tx::Success}, {{STEX, 1, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, Store}},
        {"another master's plain store clears", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{STR, 2, 0x100}, tx::Success}, {{STEX, 1, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, StoreOther}},
        {"byte granule: a store to the next byte misses", {},
         {{{LDEX, 1, 0x100, 0}, tx::Success}, {{STR, 2, 0x101, 0}, tx::Success}, {{STEX, 1, 0x100, 0}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"16-byte granule: a store anywhere in it clears", {{"log2_granule_size", "4"}},
         {{{LDEX, 1, 0x100, 0}, tx::Success}, {{STR, 2, 0x10F, 0}, tx::Success}, {{STEX, 1, 0x100, 0}, tx::ExclusiveFailed}},
         {ExclusiveLoad, StoreOther}},
        {"a wider store over the reserved byte clears", {},
         {{{LDEX, 1, 0x104}, tx::Success}, {{STR, 2, 0x100, 3}, tx::Success}, {{STEX, 1, 0x104}, tx::ExclusiveFailed}},
         {ExclusiveLoad, StoreOther}},
        {"secure state mismatch fails", {},
         {{{LDEX, 1, 0x100, 2, true}, tx::Success}, {{STEX, 1, 0x100, 2, false}, tx::ExclusiveFailed}},
         {ExclusiveLoad, ExclusiveStoreFail}},
        {"secure state ignored when told to", {{"match_secure_state", "false"}},
         {{{LDEX, 1, 0x100, 2, true}, tx::Success}, {{STEX, 1, 0x100, 2, false}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"a store of the other security state misses", {},
         {{{LDEX, 1, 0x100, 2, true}, tx::Success}, {{STR, 2, 0x100, 2, false}, tx::Success},
          {{STEX, 1, 0x100, 2, true}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"a far atomic clears", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{FAR, 2, 0x100}, kAny}, {{STEX, 1, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, FarAtomic}},
        {"a debug store passes unmonitored", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{DBG_STR, 2, 0x100}, kAny}, {{STEX, 1, 0x100}, tx::Success}},
         {ExclusiveLoad, ExclusiveStoreSuccess}},
        {"success clears other masters on the address", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{LDEX, 2, 0x100}, tx::Success}, {{STEX, 1, 0x100}, tx::Success},
          {{STEX, 2, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, ExclusiveLoad, ExclusiveStoreSuccess, ExclusiveStoreSuccessOther}},
        {"a load again moves the master's one reservation", {},
         {{{LDEX, 1, 0x100}, tx::Success}, {{LDEX, 1, 0x200}, tx::Success}, {{STEX, 1, 0x100}, tx::ExclusiveFailed}},
         {ExclusiveLoad, ExclusiveLoad, ExclusiveStoreFail}},
        {"outside the shareability domain nothing is monitored", {{"shareability_domain", "1"}},
         {{{LDEX, 1, 0x100, 2, false, 2}, kAny}, {{STR, 2, 0x100, 2, false, 2}, tx::Success}}, {}},
        {"a disabled component monitors nothing", {{"enable_component", "false"}},
         {{{LDEX, 1, 0x100}, tx::ExclusiveFailed} /* the RAM sees the exclusive bit */}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestel::Params params;
        for (auto& [k, v] : c.params) params.set(k, v);
        Rig rig(params);
        // Attached before the first step, so the list starts with the first event the row causes.
        Triggers triggers(rig.monitor.engine().global_monitor);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const uint32_t r = rig.run(c.steps[i].access);
            if (c.steps[i].result != kAny) {
                EXPECT_EQ(r, c.steps[i].result) << "step " << i;
            }
        }
        EXPECT_EQ(triggers.values, c.triggers);
        int clears = 0;
        // Every trigger except ExclusiveLoad reports a reservation being opened, and each of those
        // must give one pulse. The row with two masters has two loads, one ExclusiveStoreSuccess
        // and one ExclusiveStoreSuccessOther, hence two pulses.
        for (int t : c.triggers) clears += t != ExclusiveLoad;
        EXPECT_EQ(rig.pulses.pulses, clears);
        EXPECT_TRUE(rig.pulses.in_order);
    }
}

// The table has eight entries by default, so masters 1 to 8 fill entries 0 to 7. Master 9 then
// takes entry 0 and master 10 entry 1, and the next victim is entry 2.
TEST(ExclusiveMonitor, NinthMasterEvictsEntryZeroThenTheTenthEntryOne) {
    Rig rig;
    Triggers triggers(rig.monitor.engine().global_monitor);
    // The addresses lie 0x100 apart, so no load touches another master's reservation and only the
    // full table can force one out.
    for (uint32_t m = 1; m <= 10; ++m) EXPECT_EQ(rig.run({LDEX, m, 0x100 * m}), tx::Success);
    std::vector<int> expected(8, ExclusiveLoad);
    // The victim's Evicted event comes before the ExclusiveLoad of the master that takes its
    // entry.
    for (int i = 0; i < 2; ++i) {
        expected.push_back(Evicted);
        expected.push_back(ExclusiveLoad);
    }
    EXPECT_EQ(triggers.values, expected);
    EXPECT_EQ(rig.pulses.pulses, 2);
    const Impl& e = rig.monitor.engine();
    EXPECT_EQ(e.table()[0].master_id, 9u);
    EXPECT_EQ(e.table()[1].master_id, 10u);
    EXPECT_EQ(e.nextEvictId(), 2u);
    EXPECT_EQ(rig.run({STEX, 1, 0x100}), tx::ExclusiveFailed) << "evicted";
    // Master 3 sits in entry 2, the next in line for eviction, so its reservation still stands and
    // its store succeeds.
    EXPECT_EQ(rig.run({STEX, 3, 0x300}), tx::Success);
}

// Entries are counted in use up to the highest reserved one, so opening the top entry lowers the
// count at once. Reset then has two reservations left to open.
TEST(ExclusiveMonitor, ResetOpensEveryReservationAndTheTableShrinks) {
    Rig rig;
    Triggers triggers(rig.monitor.engine().global_monitor);
    rig.run({LDEX, 1, 0x100});
    rig.run({LDEX, 2, 0x200});
    rig.run({LDEX, 3, 0x300});
    EXPECT_EQ(rig.monitor.engine().inUse(), 3u);
    rig.run({STEX, 3, 0x300}); // the top entry opens: in use shrinks to 2
    EXPECT_EQ(rig.monitor.engine().inUse(), 2u);
    auto* reset = kestel::controlBehaviour<kestel::SlaveConnector<void(int32_t)>>(rig.monitor, "reset");
    ASSERT_NE(reset, nullptr);
    (*reset)(0); // the component's reset, through "$control"
    EXPECT_EQ(rig.monitor.engine().inUse(), 0u);
    // Going back two from the end is within bounds: three loads and one successful store have
    // already put four triggers in the list.
    EXPECT_EQ(std::vector<int>(triggers.values.end() - 2, triggers.values.end()), (std::vector<int>{Reset, Reset}));
    EXPECT_EQ(rig.run({STEX, 1, 0x100}), tx::ExclusiveFailed);
}

TEST(ExclusiveMonitor, PlainReadsGetNoHandlerAndNoWriteGrantPassesTheMonitor) {
    Rig rig;
    TransactionAttributes at;
    at.master_id = 1;
    MemoryRegionGrant grant;
    // The first argument of probe selects the direction: false asks for a read grant, true for a
    // write grant.
    EXPECT_TRUE(rig.rc->probe(false, at, nullptr, 0x1000, &grant)) << "reads keep direct memory";
    EXPECT_EQ(rig.monitor.busMapper().handlerCount(), 0u);
    EXPECT_EQ(rig.monitor.engine().snooperCount(), 0u) << "a reading master costs nothing";
    MemoryRegionGrant wgrant;
    // The return value is left unchecked on purpose of the assertion below: a refused probe and a
    // grant without write rights are both acceptable, and only a valid grant carrying GrantWrite
    // would fail.
    rig.rc->probe(true, at, nullptr, 0x1000, &wgrant);
    EXPECT_FALSE(wgrant.valid() && (wgrant.rights & GrantWrite)) << "the bus slave of this rig grants no writes";
}

TEST(ExclusiveMonitor, StoresOfAMasterOnAnotherRouteBreakTheReservation) {
    // Master A reaches the monitor straight; master B through a decoder that
    // narrows its routes to pages and moves them. B asks for direct memory
    // on every access, so any store that bypassed the monitor would show.
    slavetest::NullContext context;
    BusMapSingleton::instance().forgetTopology();
    BusMaster a("top.cpu0.pvbusmaster"), b("top.cpu1.pvbusmaster");
    PVBusExclusiveMonitor monitor("top.exclusive_monitor", &context);
    BusDecoder decoder("top.decoder", &context);
    BusSlave ram("top.ram", &context, 0x10000, 3);
    ram.setAccess(0, 0xFFFF, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    a.pvbus_m().connectTo(&monitor.pvbus_s());
    b.pvbus_m().connectTo(&decoder.pvbus_s());
    // The decoder moves B's window down by 0x80000, so B's address 0x80100 arrives at the monitor
    // as 0x100, the very address A reserves.
    decoder.mapRange(0x80000, 0x8FFFF, 0, 0xFFFF)->connectTo(&monitor.pvbus_s());
    monitor.pvbus_m().connectTo(&ram.pvbus_s());
    TransactionGenerator* ga = a.createTransactionGenerator();
    TransactionGenerator* gb = b.createTransactionGenerator();
    // Unlike the generator in Rig, these keep their settings between calls: the master id is set
    // once, and setExclusive stays in force until it is switched off again.
    ga->setMasterId(1);
    gb->setMasterId(2);
    // B's plain stores first build and cache their route. While nothing is reserved they
    // pass unwatched, and B may write the memory directly.
    struct Revocations : BusMasterObserver {
        void revoke(uint64_t low, uint64_t high) override { ranges.emplace_back(low, high); }
        void deadlock(bool, bool, bool) override {}
        // Both ends of a revoked range are inclusive. The ranges are looked up with B's own
        // address 0x80100, not with the 0x100 behind the decoder.
        bool covers(uint64_t a) const {
            for (auto [low, high] : ranges)
                if (low <= a && a <= high) return true;
            return false;
        }
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
    } revoked;
    // Installed ahead of B's first store, so no withdrawal of a grant can slip by unrecorded.
    gb->setBusMasterObserver(&revoked);
    uint32_t v = 0;
    ASSERT_TRUE(gb->write32(0x80100, v));
    TransactionAttributes bat;
    bat.master_id = 2;
    // Asks afresh on each call whether B could write 0x80100 directly at this moment; it does not
    // reuse an earlier grant.
    const auto writeGrant = [&] {
        MemoryRegionGrant g;
        gb->probe(true, bat, nullptr, 0x80100, &g);
        return g.valid() && (g.rights & GrantWrite);
    };
    EXPECT_TRUE(writeGrant()) << "nothing is reserved: stores may go direct";
    // A reservation withdraws B's direct memory, and B's stores come through the monitor
    // until the reservation is gone.
    ga->setExclusive(true);
    ASSERT_TRUE(ga->read32(0x100, &v));
    EXPECT_TRUE(revoked.covers(0x80100)) << "B's grant was withdrawn";
    // This exclusive store succeeds and so uses up the only reservation, which is what lets B have
    // its write grant back in the next check.
    EXPECT_TRUE(ga->write32(0x100, v));
    ga->setExclusive(false);
    EXPECT_TRUE(writeGrant()) << "the last reservation gone, stores may go direct again";
    ga->setExclusive(true);
    ASSERT_TRUE(ga->read32(0x100, &v));
    ga->setExclusive(false);
    // The reservation made here is left standing. The loop below starts with another exclusive
    // load by the same master, which replaces it.
    EXPECT_FALSE(writeGrant()) << "stores must come through the monitor while a reservation stands";

    // The first round is the control: without B's store, A's exclusive store succeeds. In the
    // second, B writes 0x80100, which is A's 0x100, and the same store must fail.
    for (bool storeByB : {false, true}) {
        SCOPED_TRACE(storeByB);
        ga->setExclusive(true);
        ASSERT_TRUE(ga->read32(0x100, &v));
        ga->setExclusive(false);
        v = 0x55;
        if (storeByB) {
            ASSERT_TRUE(gb->write32(0x80100, v));
        }
        ga->setExclusive(true);
        // write32 returns false when the exclusive store is refused, so the expected result is
        // simply the opposite of storeByB.
        EXPECT_EQ(ga->write32(0x100, v), !storeByB);
        ga->setExclusive(false);
    }
}

// Each access that changes a reservation prints its GLOBAL_MONITOR line before its
// MONITOR_TRANSACTION line. The second STEX finds nothing reserved, so it prints only the
// transaction, with OK in place of EXOKAY.
TEST(ExclusiveMonitor, TraceOfAPairAsPrinted) {
    Rig rig;
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
    printer->attachSource(&rig.monitor.engine().global_monitor);
    printer->attachSource(&rig.monitor.engine().monitor_transaction);
    rig.run({LDEX, 7, 0x104, 2, true});
    rig.run({STEX, 7, 0x104, 2, true});
    rig.run({STEX, 7, 0x104, 2, true});
    // The load shows DATA 0x0 because the RAM has not been written yet. The failed STEX still
    // shows the data it tried to store.
    const std::string expected =
        "top.exclusive_monitor.GLOBAL_MONITOR: MASTER_ID: 0x7 STATE: Exclusive PADDR: 0x104 NS: NonSecure SIZE: 0x1 "
        "WIDTH: 0x4 TRIGGER: ExclusiveLoad\n"
        "top.exclusive_monitor.MONITOR_TRANSACTION: TYPE: LDEX MASTER_ID: 0x7 NS: NonSecure PADDR: 0x104 WIDTH: 0x4 "
        "DATA: 0x0 RESPONSE: EXOKAY\n"
        "top.exclusive_monitor.GLOBAL_MONITOR: MASTER_ID: 0x7 STATE: Open PADDR: 0x104 NS: NonSecure SIZE: 0x1 "
        "WIDTH: 0x4 TRIGGER: ExclusiveStoreSuccess\n"
        "top.exclusive_monitor.MONITOR_TRANSACTION: TYPE: STEX MASTER_ID: 0x7 NS: NonSecure PADDR: 0x104 WIDTH: 0x4 "
        "DATA: 0x55667788 RESPONSE: EXOKAY\n"
        "top.exclusive_monitor.MONITOR_TRANSACTION: TYPE: STEX MASTER_ID: 0x7 NS: NonSecure PADDR: 0x104 WIDTH: 0x4 "
        "DATA: 0x55667788 RESPONSE: OK\n";
    EXPECT_EQ(os.str(), expected);
}

TEST(ExclusiveMonitor, DebugRegistersAndTheMonitorCap) {
    Rig rig;
    const auto regs = rig.monitor.debugRegisters();
    // Eight monitors with five registers each. The id is 5 * monitor + field, so id 7 is field 2,
    // the address, of monitor 1, and id 9 is its extent.
    ASSERT_EQ(regs.size(), 40u);
    EXPECT_EQ(regs[7].group, "GLOBAL_MONITOR_1");
    EXPECT_STREQ(regs[7].name, "GLOBAL_MONITOR_ADDRESS");
    EXPECT_EQ(regs[7].id, 7u);
    EXPECT_EQ(regs[9].bits, 11u);
    rig.run({LDEX, 3, 0x1F0, 2, true});
    struct Case {
        uint32_t id;
        uint64_t value;
    } cases[] = {{0, 3}, {1, 1}, {2, 0x1F0}, {3, 1}, {4, 1}, {5, 0} /* past the in-use count */, {6, 0}};
    for (const Case& c : cases) {
        // A start value that none of the rows expects, so a read that reports success without
        // writing v is caught.
        uint64_t v = 99;
        ASSERT_TRUE(rig.monitor.readDebugRegister(c.id, v));
        EXPECT_EQ(v, c.value) << c.id;
    }
    uint64_t v;
    // The ids run from 0 to 39, so 40 is the first one past the end and must be refused.
    EXPECT_FALSE(rig.monitor.readDebugRegister(40, v));
    // The same registers through the debug view.
    veyapi::DexamRegValue_t values[2] = {};
    // The registers are asked for out of order, 2 and then 0, to check that each value comes back
    // in the slot that named it.
    values[0].regNumber = 2;
    values[1].regNumber = 0;
    uint32_t actual = 0;
    ASSERT_EQ(rig.monitor.debugView().DexamRegRead(2, values, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(actual, 2u);
    uint64_t address = 0, master = 0;
    std::memcpy(&address, values[0].bytes, 8);
    std::memcpy(&master, values[1].bytes, 8);
    EXPECT_EQ(address, 0x1F0u);
    EXPECT_EQ(master, 3u);

    kestel::Params huge;
    // The largest 32-bit unsigned value; the table must be held to kMaxMonitors and not sized from
    // the request.
    huge.set("number_of_monitors", "4294967295");
    // Capture has to begin before the rig is built, because the message about the parameter is
    // printed during construction. Both streams are taken, so the check does not depend on which
    // one carries it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Rig capped(huge);
    const std::string err = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(capped.monitor.engine().table().size(), kMaxMonitors);
    EXPECT_EQ(capped.monitor.debugRegisters().size(), 5u * kMaxMonitors);
    EXPECT_NE(err.find("number_of_monitors"), std::string::npos) << err;
}

namespace {

// Guards against a null name or description, from which a std::string must not be built.
std::string text(const char* s) { return s ? s : ""; }

std::vector<std::string> symbolsOf(const veyapi::DexamRegInfo_t& r) {
    std::vector<std::string> out;
    for (uint32_t k = 0; k < r.symbols.numSymbols; ++k) out.push_back(r.symbols.symbols[k]);
    return out;
}

// Uses EXPECT and not ASSERT because gtest's fatal assertions can only be used in functions that
// return void. After a failed read it therefore goes on and returns whatever the buffer holds,
// zero if it was not written.
uint64_t readRegister(vanta::DexamTraceStub& view, uint32_t regNumber) {
    veyapi::DexamRegValue_t v{};
    v.regNumber = regNumber;
    uint32_t actual = 0;
    EXPECT_EQ(view.DexamRegRead(1, &v, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(actual, 1u) << regNumber;
    uint64_t value = 0;
    std::memcpy(&value, v.bytes, 8);
    return value;
}

} // namespace

TEST(ExclusiveMonitor, StateAndSecureStateNameTheirValuesInSymbolicFields) {
    Rig rig;
    vanta::DexamTraceStub& view = rig.monitor.debugView();
    // Monitor 1's group: its five registers, each symbolic field after its register.
    veyapi::DexamRegInfo_t infos[10] = {};
    // The buffer has ten slots for the seven rows expected, so a surplus register shows up as a
    // wrong n and is not cut off unnoticed.
    uint32_t n = 0;
    ASSERT_EQ(view.DexamRegGetMap(1, 0, 10, &n, infos), veyapi::DEXAM_STATUS_OK);
    struct Row {
        const char* name;
        uint32_t regNumber, bits, display;
        const char* description;
        std::vector<std::string> symbols;
    };
    // The symbolic fields are numbered after the 40 plain registers, two per monitor: 40 + 2 *
    // monitor for STATE and one more for NS. Monitor 1 therefore has 42 and 43.
    const Row rows[] = {
        {"GLOBAL_MONITOR_MASTER_ID", 5, 64, veyapi::DEXAM_REGTYPE_HEX, "Global monitor master id", {}},
        {"GLOBAL_MONITOR_STATE", 6, 1, veyapi::DEXAM_REGTYPE_HEX, "Global monitor state", {}},
        {"STATE", 42, 1, veyapi::DEXAM_REGTYPE_SYMBOL, "Global monitor state", {"Open", "Exclusive"}},
        {"GLOBAL_MONITOR_ADDRESS", 7, 64, veyapi::DEXAM_REGTYPE_HEX, "Global monitor address", {}},
        {"GLOBAL_MONITOR_SECURE_STATE", 8, 1, veyapi::DEXAM_REGTYPE_HEX, "Global monitor Secure state", {}},
        {"NS", 43, 1, veyapi::DEXAM_REGTYPE_SYMBOL, "Global monitor secure state", {"Secure", "Non Secure"}},
        {"GLOBAL_MONITOR_EXTENT", 9, 11, veyapi::DEXAM_REGTYPE_HEX, "Global monitor extent in bytes", {}},
    };
    // Must be fatal: the loop below pairs infos with rows by index and would otherwise compare
    // unrelated or empty entries.
    ASSERT_EQ(n, std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const Row& want = rows[k];
        const veyapi::DexamRegInfo_t& got = infos[k];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(text(got.name), want.name);
        EXPECT_EQ(got.regNumber, want.regNumber);
        EXPECT_EQ(got.bitsWide, want.bits);
        EXPECT_EQ(got.display, want.display);
        EXPECT_EQ(text(got.description), want.description);
        EXPECT_EQ(symbolsOf(got), want.symbols);
        EXPECT_EQ(got.attribute, static_cast<uint32_t>(veyapi::DEXAM_REG_READ_ONLY));
        const bool compound = want.regNumber == 6 || want.regNumber == 8;
        EXPECT_EQ(got.details.type, compound ? veyapi::DEXAM_REGTYPE_Compound : veyapi::DEXAM_REGTYPE_Simple);
    }
    // Each compound register names exactly one member, its symbolic field: 6 leads to 42 and 8 to
    // 43.
    for (const auto& [compound, field] : {std::pair{6u, 42u}, std::pair{8u, 43u}}) {
        uint32_t members[2] = {}, count = 0;
        ASSERT_EQ(view.DexamRegGetCompound(compound, 0, 2, &count, members), veyapi::DEXAM_STATUS_OK);
        ASSERT_EQ(count, 1u) << compound;
        EXPECT_EQ(members[0], field);
    }

    // The fields read what their registers read, per monitor.
    rig.run({LDEX, 3, 0x1F0, 2, true});
    // Secure, where the first load was non-secure, so the NS fields of monitors 0 and 1 must
    // differ: 41 reads 1 and 43 reads 0. Monitor 2 is not in use, so its registers 11 and 44 read
    // 0.
    rig.run({LDEX, 4, 0x200, 2, false});
    struct Value {
        uint32_t regNumber;
        uint64_t value;
    };
    const Value values[] = {{1, 1}, {40, 1}, {3, 1}, {41, 1}, {6, 1}, {42, 1}, {8, 0}, {43, 0}, {11, 0}, {44, 0}};
    for (const Value& v : values) EXPECT_EQ(readRegister(view, v.regNumber), v.value) << v.regNumber;
    rig.monitor.reset(0);
    EXPECT_EQ(readRegister(view, 40), 0u);
    EXPECT_EQ(readRegister(view, 42), 0u);
}

TEST(ExclusiveMonitor, DebugViewShowsTheNineParametersWithTheValuesInUse) {
    kestel::Params params;
    params.set("enable_component", "false");
    // Above the cap on purpose, so the value shown can be told apart from the value asked for.
    params.set("number_of_monitors", "5000");
    params.set("log2_granule_size", "6");
    params.set("match_access_width", "true");
    params.set("match_secure_state", "false");
    params.set("shareability_domain", "1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Rig rig(params);
    // Ends the captures and discards the text; here they only keep the message about the capped
    // count out of the test output.
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    vanta::DexamTraceStub& view = rig.monitor.debugView();

    veyapi::DexamTargetInfo_t target{};
    ASSERT_EQ(view.DexamGetTargetInfo(&target), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(target.numberOfParameters, 9u);
    // Room for twelve, so a tenth parameter would be counted in n and fail the size check.
    std::vector<veyapi::DexamParameterInfo_t> infos(12);
    uint32_t n = 0;
    ASSERT_EQ(view.DexamGetParameters(0, 12, &n, infos.data()), veyapi::DEXAM_STATUS_OK);
    struct Row {
        const char* name;
        uint32_t type;
        int64_t minValue, maxValue, defaultValue, value;
    };
    // Integers: the value in use, so the capped monitor count and not the one asked for.
    const Row rows[] = {
        {"enable_component", veyapi::DEXAM_PARAM_BOOL, 0, 0, 1, 0},
        {"number_of_monitors", veyapi::DEXAM_PARAM_INT, 1, kMaxMonitors, 8, kMaxMonitors},
        {"log2_granule_size", veyapi::DEXAM_PARAM_INT, 0, 11, 0, 6},
        {"match_access_width", veyapi::DEXAM_PARAM_BOOL, 0, 0, 0, 1},
        {"monitor_non_excl_stores", veyapi::DEXAM_PARAM_BOOL, 0, 0, 0, 0},
        {"match_secure_state", veyapi::DEXAM_PARAM_BOOL, 0, 0, 1, 0},
        {"shareability_domain", veyapi::DEXAM_PARAM_INT, 0, 3, 3, 1},
        {"apply_access_width_criteria_to_non_excl_stores", veyapi::DEXAM_PARAM_BOOL, 0, 0, 1, 1},
        {"clear_on_strex_address_mismatch", veyapi::DEXAM_PARAM_BOOL, 0, 0, 1, 1},
    };
    ASSERT_EQ(n, std::size(rows));
    std::vector<uint32_t> ids;
    for (uint32_t k = 0; k < n; ++k) {
        const Row& want = rows[k];
        const veyapi::DexamParameterInfo_t& got = infos[k];
        SCOPED_TRACE(want.name);
        // Ids equal positions, which the later steps rely on when they use ids[2] for
        // log2_granule_size.
        EXPECT_EQ(got.id, k);
        EXPECT_STREQ(got.name, want.name);
        EXPECT_EQ(got.dataType, want.type);
        EXPECT_EQ(got.defaultValue, want.defaultValue);
        EXPECT_EQ(got.isRunTime, 0u);
        // The bounds in the boolean rows are only placeholders, so they are compared for integers
        // alone.
        if (want.type == veyapi::DEXAM_PARAM_INT) {
            EXPECT_EQ(got.minValue, want.minValue);
            EXPECT_EQ(got.maxValue, want.maxValue);
        }
        ids.push_back(got.id);
    }
    EXPECT_STREQ(infos[6].description,
                 "Maximum shareability domain of interest, transactions outside of the domain will pass through "
                 "un-monitored (0-non-shared, 1-inner, 2-outer, 3-system)");
    std::vector<veyapi::DexamParameterValue_t> values(n);
    uint32_t got = 0;
    ASSERT_EQ(view.DexamGetParameterValues(n, &got, ids.data(), values.data()), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(got, n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(values[k].intValue, rows[k].value) << rows[k].name;

    // Read once at construction: a debugger cannot change them.
    veyapi::DexamParameterValue_t write{};
    // Parameter 2 is log2_granule_size. After the refused write it must still read 6, and the
    // engine must still use 1 << 6 = 64 bytes.
    write.parameterID = 2;
    write.dataType = veyapi::DEXAM_PARAM_INT;
    write.intValue = 3;
    EXPECT_NE(view.DexamSetParameters(1, &write, nullptr), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(view.DexamGetParameterValues(1, &got, &ids[2], values.data()), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(values[0].intValue, 6);
    EXPECT_EQ(rig.monitor.engine().granule(), 64u);
}

namespace {

// Returns the text unchanged when the pattern is not found. The checkpoint test compares the
// result with the undamaged text to notice that case, for instance after a change of spacing in
// the written file.
std::string replaceFirst(std::string s, const std::string& what, const std::string& with) {
    const std::size_t at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

} // namespace

// What a checkpoint save of the platform finds on the monitor's debug view.
cp::CheckpointInterface* checkpointOfView(PVBusExclusiveMonitor& monitor) {
    // The cast is unchecked, so the type named here has to match what the view hands out under
    // this interface name. A null result stays null, and the test asserts on it.
    return static_cast<cp::CheckpointInterface*>(monitor.debugView().ObtainInterface("CheckpointInterface0", 0, nullptr));
}

TEST(ExclusiveMonitorCheckpoint, RoundTripReArmsAndDamagedFilesAreRefused) {
    cptest::TempDir dir;
    {
        Rig rig;
        // The widths 3 and 1 are log2 values; the checkpoint stores them in bytes, as 8 and 2. The
        // damage below looks for the 8, so this load has to stay in the first entry.
        rig.run({LDEX, 4, 0x240, 3, true});
        rig.run({LDEX, 5, 0x300, 1});
        cptest::DirectoryStreams out(dir.path(), "good");
        cp::CheckpointInterface* cpi = checkpointOfView(rig.monitor);
        ASSERT_NE(cpi, nullptr) << "made at the first request";
        EXPECT_EQ(cpi, checkpointOfView(rig.monitor));
        EXPECT_EQ(rig.monitor.dexamMap().size(), 1u) << "the checkpoint is no debug target";
        ASSERT_TRUE(cpi->save(&out));
    }
    const std::string good = cptest::readFile(dir.path() + "/good-root");
    ASSERT_NE(good.find("\"next_evict_id\""), std::string::npos) << good;
    {
        Rig fresh;
        Triggers triggers(fresh.monitor.engine().global_monitor);
        cptest::DirectoryStreams in(dir.path(), "good");
        ASSERT_NE(checkpointOfView(fresh.monitor), nullptr);
        ASSERT_TRUE(checkpointOfView(fresh.monitor)->restore(&in));
        // Restoring announces each reservation with an ExclusiveLoad trigger, as if the load had
        // just been made.
        EXPECT_EQ(triggers.values, (std::vector<int>{ExclusiveLoad, ExclusiveLoad}));
        const auto& t = fresh.monitor.engine().table();
        EXPECT_EQ(t[0].master_id, 4u);
        EXPECT_TRUE(t[0].non_secure);
        EXPECT_EQ(t[0].width, 3);
        EXPECT_EQ(t[1].width, 1);
        // Shows that the restored entries really work and are not just filled in: both masters can
        // complete the exclusive pair they began before the save.
        EXPECT_EQ(fresh.run({STEX, 5, 0x300, 1}), tx::Success);
        EXPECT_EQ(fresh.run({STEX, 4, 0x240, 3, true}), tx::Success);
    }
    // With eight monitors the last valid next_evict_id is 7, so 8 tests the exact edge and
    // 4294967295 the far end. The width 3 is a small number but no permitted byte count, so a
    // plain range check would let it through.
    struct Case {
        const char* name;
        std::string root;
        const char* message;
    } cases[] = {
        {"next evict id past the table", replaceFirst(good, "\"next_evict_id\" : 0", "\"next_evict_id\" : 8"),
         "field \"impl.next_evict_id\" holds 8, outside 0 to 7"},
        {"next evict id huge", replaceFirst(good, "\"next_evict_id\" : 0", "\"next_evict_id\" : 4294967295"),
         "field \"impl.next_evict_id\" holds 4294967295, outside 0 to 7"},
        {"a width no access has", replaceFirst(good, "\"access_width\" : 8", "\"access_width\" : 3"),
         "field \"impl.monitors[0].access_width\" holds 3, not an access width of 0, 1, 2, 4, 8 or 16 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.root, good) << "the damage applies";
        cptest::writeFile(dir.path() + "/bad-root", c.root);
        Rig rig;
        std::ostringstream os;
        auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
        // The call comes first because it creates the checkpoint object; the lookup of
        // CHECKPOINT_MESSAGE in the next line depends on it.
        rig.monitor.checkpointInterface(); // its message source joins the trace
        kestel::EventSourceBase* messages = rig.monitor.componentTrace().traceSourceByName("CHECKPOINT_MESSAGE");
        ASSERT_NE(messages, nullptr);
        printer->attachSource(messages);
        cptest::DirectoryStreams in(dir.path(), "bad");
        EXPECT_FALSE(rig.monitor.checkpointInterface().restore(&in));
        EXPECT_NE(os.str().find(c.message), std::string::npos) << os.str();
        // A refused file must leave the monitor as it was built, even though the damaged field is
        // just one among otherwise valid ones.
        EXPECT_EQ(rig.monitor.engine().inUse(), 0u) << "nothing was restored";
        EXPECT_EQ(rig.monitor.engine().nextEvictId(), 0u);
    }
    // A checkpoint of another table size restores the common prefix with a warning.
    kestel::Params two;
    // Both saved reservations sit in entries 0 and 1, so they fit into a table of two and the
    // count in use ends at 2. Dropping the other six entries is a warning, and restore still
    // returns true.
    two.set("number_of_monitors", "2");
    Rig small(two);
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
    small.monitor.checkpointInterface();
    printer->attachSource(small.monitor.componentTrace().traceSourceByName("CHECKPOINT_MESSAGE"));
    cptest::DirectoryStreams in(dir.path(), "good");
    ASSERT_TRUE(small.monitor.checkpointInterface().restore(&in));
    EXPECT_NE(os.str().find("Warning: Monitor configured for 2 monitors, but 8 found in checkpoint. Restoring first 2 "
                            "monitors."),
              std::string::npos)
        << os.str();
    EXPECT_EQ(small.monitor.engine().inUse(), 2u);
}
