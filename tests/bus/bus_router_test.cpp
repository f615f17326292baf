// The router hands each page's route to its control peer; the squasher
// strips the exclusive attribute. Both are generated components around a
// mapper.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "bus/bus_router.h"
#include "bus/bus_slave.h"
#include "bus_fixture.h"

using namespace pv;
using namespace bustest;
using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

// The peer of the router's "control": a route per page.
struct Filter : Tolv_Brisa_Orvel_Q5__PVBusRouterControl {
    // Keys must be page starts, because onFilter looks up the exact value it is given: an entry
    // for 0x12345 would never match.
    std::map<uint64_t, uint32_t> routes; // page -> port; others go to 0
    std::vector<std::pair<uint64_t, bool>> asked;
    Filter() { filter.bindMember<&Filter::onFilter>(this); }
    uint32_t onFilter(const TransactionAttributes*, uint64_t page, bool isRead) {
        // Logged before the lookup, so pages without an entry are recorded as well and the list
        // shows how often the router asked.
        asked.emplace_back(page, isRead);
        auto it = routes.find(page);
        return it == routes.end() ? 0 : it->second;
    }
};

} // namespace

TEST(BusRouter, FilterDecidesEachPageOnceAndSeesThePageStart) {
    BusMapSingleton::instance().forgetTopology();
    BusMaster master("top.cpu.pvbusmaster");
    Component__PVBusRouter router("top.router", nullptr, {});
    std::vector<std::unique_ptr<FakeTerminal>> t;
    for (int i = 0; i < 4; ++i) {
        t.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i), 0x20000));
        router.pvbus_m[i].connectTo(&t[i]->pvbus_s);
    }
    Filter filter;
    router.control.connectTo(&filter);
    master.pvbus_m().connectTo(&router.pvbus_s);
    // Besides port numbers the filter may answer with two special values: RemapAbort makes the
    // access fail and RemapIgnore lets it succeed, and neither reaches a terminal.
    filter.routes = {{0x12000, 3}, {0x13000, 1}, {0x14000, RemapAbort}, {0x15000, RemapIgnore}};
    TransactionGenerator* gen = master.createTransactionGenerator();

    struct Case {
        uint64_t address;
        bool ok;
        int terminal; // -1: none
    } cases[] = {
        {0x12345, true, 3}, {0x12FFF, true, 3}, {0x13010, true, 1}, {0x10000, true, 0},
        {0x14000, false, -1}, {0x15000, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        int before[4];
        // A terminal counts an access either as a build or as cached, so the sum grows by one for
        // each access that reaches it, whichever way it came.
        for (int i = 0; i < 4; ++i) before[i] = t[i]->builds + t[i]->cached;
        uint8_t b = 0xEE;
        EXPECT_EQ(gen->read8(c.address, &b), c.ok);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i]->builds + t[i]->cached - before[i], i == c.terminal ? 1 : 0);
        if (c.terminal >= 0) {
            EXPECT_EQ(b, t[c.terminal]->mem[c.address]) << "addresses pass unchanged";
        }
    }
    ASSERT_GE(filter.asked.size(), 1u);
    EXPECT_EQ(filter.asked[0], std::make_pair(uint64_t(0x12000), true)) << "the page start, not 0x12345";
    // Counted before the write below, which asks about page 0x12000 again. 0x12345 and 0x12FFF lie
    // in that page, so two reads lead to one question.
    int asked12 = 0;
    for (auto& [page, read] : filter.asked) asked12 += page == 0x12000;
    EXPECT_EQ(asked12, 1) << "the second access of the page took the cached route";
    ASSERT_TRUE(gen->write8(0x12001, 5));
    // Writes have routes of their own, so the cached read route does not spare the router this
    // question.
    EXPECT_EQ(filter.asked.back(), std::make_pair(uint64_t(0x12000), false));
    EXPECT_EQ(t[3]->mem[0x12001], 5);
}

TEST(BusRouter, ParametersAddressedToTheChildReachItAndOwnOnesAreRefused) {
    kestel::Params p;
    // The part before the dot names the child, so the mapper receives the rest as its own
    // parameter.
    p.set("mapper.handling_of_upstream_snoop_requests", "terminate");
    Component__PVBusRouter router("top.router", nullptr, p);
    ASSERT_NE(router.mapper(), nullptr);
    EXPECT_EQ(router.mapper()->snoopHandling(), HandlingTerminate);
    EXPECT_EQ(router.mapper()->getHierarchicalName(), "top.router.mapper");

    Component__PVBusExclusiveSquasher squasher("top.squasher", nullptr, {});
    // The refusal is printed to stdout as well as returned as a status, so both calls run under
    // the capture and the text is checked for each class name.
    testing::internal::CaptureStdout();
    int64_t v = 1;
    EXPECT_NE(router.parameter_write_func(0, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_NE(squasher.parameter_write_func(0, &v), veyapi::DEXAM_STATUS_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error: Component__PVBusRouter::parameter_write_func: undefined parameter id '0x00000000'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("error: Component__PVBusExclusiveSquasher::parameter_write_func"), std::string::npos) << out;
}

TEST(BusExclusiveSquasher, SlavesBehindItNeverSeeExclusiveAccesses) {
    BusMapSingleton::instance().forgetTopology();
    BusMaster master("top.cpu.pvbusmaster");
    Component__PVBusExclusiveSquasher squasher("top.squasher", nullptr, {});
    BusSlave ram("top.ram", nullptr, 0x10000, 3);
    ram.setAccess(0, 0xFFFF, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    FakeTerminal probe;
    master.pvbus_m().connectTo(&squasher.pvbus_s);
    squasher.pvbus_m.connectTo(&ram.pvbus_s());
    TransactionGenerator* gen = master.createTransactionGenerator();
    // The flag stays set on the generator, so each read and write below starts out exclusive and
    // succeeds only because the squasher removes the bit.
    gen->setExclusive(true);
    uint32_t v = 0;
    // Straight to the RAM an exclusive access fails (no monitor); through the
    // squasher it is a plain access and succeeds.
    EXPECT_TRUE(gen->read32(0x100, &v));
    EXPECT_TRUE(gen->write32(0x100, 0x1234));
    EXPECT_TRUE(gen->read32(0x100, &v));
    EXPECT_EQ(v, 0x1234u);

    // The counter-check: a second master on the same RAM port without a squasher. Its failing read
    // shows that the successes above do not come from a RAM that accepts exclusive accesses.
    BusMaster direct("top.cpu1.pvbusmaster");
    direct.pvbus_m().connectTo(&ram.pvbus_s());
    TransactionGenerator* d = direct.createTransactionGenerator();
    d->setExclusive(true);
    EXPECT_FALSE(d->read32(0x100, &v)) << "the RAM itself refuses exclusive accesses";

    // What arrives behind the squasher has no exclusive bit.
    BusMaster third("top.cpu2.pvbusmaster");
    Component__PVBusExclusiveSquasher second("top.squasher2", nullptr, {});
    third.pvbus_m().connectTo(&second.pvbus_s);
    second.pvbus_m.connectTo(&probe.pvbus_s);
    TransactionGenerator* g3 = third.createTransactionGenerator();
    g3->setExclusive(true);
    // Asserted rather than expected, because last_attributes says something about this access only
    // if the access reached the terminal.
    ASSERT_TRUE(g3->read32(0x200, &v));
    EXPECT_FALSE(probe.last_attributes.isExclusive());
}
