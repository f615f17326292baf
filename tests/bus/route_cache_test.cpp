// A generator's cached routes and bursts that run across route edges: every
// beat reaches the slave and offset its own address maps to, whichever
// page, attribute set or route the generator used before.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bus/bus_decoder.h"
#include "bus/bus_mapper.h"
#include "bus/bus_slave.h"
#include "mapper_fixture.h"
#include "slave_fixture.h"

using namespace slavetest;
using bustest::CountingIntermediary;
using bustest::TestController;

namespace {

constexpr uint64_t kSlaveSize = 0x100000;

// One row of an address map: [base, last] to slave `slave`, whose window
// [remapBase, remapLast] repeats over the range (remapLast 0: no window).
struct Mapping {
    uint64_t base, last;
    int slave;
    uint64_t remapBase = 0, remapLast = 0;
    bool throughIntermediary = false; // via a mapper whose intermediary asks for no window
};

// Where an address lands according to the map alone: the last mapping that
// covers it wins. Slave -1: nothing answers.
struct Place {
    int slave = -1;
    uint64_t offset = 0;
};
Place place(const std::vector<Mapping>& map, uint64_t a) {
    for (std::size_t i = map.size(); i-- > 0;) {
        const Mapping& m = map[i];
        if (a < m.base || a > m.last) continue;
        if (m.remapLast == 0) return {m.slave, (m.remapBase + (a - m.base)) % kSlaveSize};
        const uint64_t window = m.remapLast - m.remapBase + 1;
        return {m.slave, (m.remapBase + (a - m.base) % window) % kSlaveSize};
    }
    return {};
}

// A master, a decoder built from a map, and RAM slaves; mappings marked so
// reach their slave through a bus mapper whose intermediary sees every access.
struct MapRig {
    explicit MapRig(const std::vector<Mapping>& map, int slaveCount) : map(map) {
        BusMapSingleton::instance().forgetTopology();
        for (int i = 0; i < slaveCount; ++i) {
            // Slaves of both widths: 16-byte beats are served whole or in halves.
            slaves.push_back(std::make_unique<BusSlave>("top.ram" + std::to_string(i), nullptr, kSlaveSize, 3 + (i & 1)));
            slaves.back()->setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
        }
        master.pvbus_m().connectTo(&decoder.pvbus_s());
        controller.decide = [this](RemapRequest& r) {
            r.setNoWindow();
            r.setIntermediary(&intermediary);
            return 0u;
        };
        for (const Mapping& m : map) {
            kestel::Port* port = decoder.mapRange(m.base, m.last, m.remapBase, m.remapLast);
            if (!m.throughIntermediary) {
                port->connectTo(&slaves[m.slave]->pvbus_s());
                continue;
            }
            mappers.push_back(std::make_unique<PVBusMapper<1, 1>>("top.mapper" + std::to_string(mappers.size()), nullptr));
            PVBusMapper<1, 1>& mapper = *mappers.back();
            port->connectTo(&mapper.pvbus_s());
            mapper.pvbus_m().connectTo(&slaves[m.slave]->pvbus_s());
            mapper.control().connectTo(&controller);
            mapper.setResetLevel(false);
        }
        gen = master.createTransactionGenerator();
        rc = master.createRandomContextTransactionGenerator();
    }

    std::vector<Mapping> map;
    BusMaster master{"top.cpu.pvbusmaster"};
    BusDecoder decoder{"top.bus"};
    std::vector<std::unique_ptr<BusSlave>> slaves;
    std::vector<std::unique_ptr<PVBusMapper<1, 1>>> mappers;
    TestController controller;
    CountingIntermediary intermediary;
    TransactionGeneratorImpl* gen;
    RandomContextTransactionGenerator* rc;
};

// The slaves' bytes as the map says they must be; bytes never written are unknown.
struct ByteModel {
    explicit ByteModel(int slaves) : bytes(slaves, std::vector<uint8_t>(kSlaveSize)), known(slaves, std::vector<bool>(kSlaveSize)) {}
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<bool>> known;
};

} // namespace

// The fault this guards against: a burst routed by its first beat kept that
// beat's translation past the route's edge.
TEST(BurstAcrossRouteEdges, EachBeatReachesTheSlaveAndOffsetOfItsOwnAddress) {
    struct Case {
        const char* name;
        std::vector<Mapping> map;
        uint64_t start;
    };
    const Case cases[] = {
        {"two adjacent ranges", {{0x0, 0xFFF, 0}, {0x1000, 0x1FFF, 1}}, 0xFC0},
        {"a window repeated over the range", {{0x0, 0x1FFF, 0, 0x400, 0x4FF}, {0x2000, 0x2FFF, 1}}, 0x1F80},
        {"a later range inside a page", {{0x0, 0xFFFF, 0}, {0x3040, 0x307F, 1}}, 0x3000},
        {"through an intermediary with no window", {{0x0, 0xFFF, 0, 0, 0, true}, {0x1000, 0x1FFF, 1}}, 0xFC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool write : {true, false}) {
            MapRig rig(c.map, 2);
            uint8_t data[16 * 8], back[16 * 8] = {};
            for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i + 1);
            uint8_t responses[16] = {};
            if (write) {
                ASSERT_TRUE(rig.gen->burstWrite(c.start, data, 3, 16, false, responses));
            } else {
                // Lay the bytes down one by one, then read them back as one burst.
                for (unsigned i = 0; i < sizeof data; ++i) ASSERT_TRUE(rig.gen->write8(c.start + i, data[i]));
                ASSERT_TRUE(rig.gen->burstRead(c.start, back, 3, 16, false, responses));
                EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
            }
            for (uint8_t r : responses) EXPECT_EQ(r, tx::Success);
            // Each byte, read by a second master straight from the slave the
            // map puts it in, is where it belongs.
            std::vector<std::unique_ptr<BusMaster>> direct;
            for (auto& slave : rig.slaves) {
                direct.push_back(std::make_unique<BusMaster>("top.direct" + std::to_string(direct.size())));
                direct.back()->pvbus_m().connectTo(&slave->pvbus_s());
            }
            for (unsigned i = 0; i < sizeof data; ++i) {
                const Place p = place(c.map, c.start + i);
                uint8_t v = 0;
                ASSERT_TRUE(direct[p.slave]->createTransactionGenerator()->read8(p.offset, &v));
                EXPECT_EQ(v, data[i]) << "byte " << i << " at 0x" << std::hex << c.start + i
                                      << (write ? " written" : " read");
            }
        }
    }
}

TEST(BurstAcrossRouteEdges, BeatsNoSlaveAnswersAbortAndTheOthersStillArrive) {
    MapRig rig({{0x0, 0xFFF, 0}, {0x1100, 0x1FFF, 1}}, 2);
    uint8_t data[64 * 8];
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    uint8_t responses[64] = {};
    EXPECT_FALSE(rig.gen->burstWrite(0xF80, data, 3, 64, false, responses));
    for (unsigned b = 0; b < 64; ++b) {
        const uint64_t a = 0xF80 + 8 * b;
        const bool mapped = a < 0x1000 || a >= 0x1100;
        EXPECT_EQ(responses[b], mapped ? tx::Success : tx::Error) << b;
    }
    uint64_t v = 0;
    ASSERT_TRUE(rig.gen->read(0x1100, 3, reinterpret_cast<uint8_t*>(&v), false, nullptr));
    uint64_t want;
    std::memcpy(&want, data + (0x1100 - 0xF80), 8);
    EXPECT_EQ(v, want) << "the beats after the hole reach the second slave";
}

// Random reads, writes and bursts of 1- to 16-byte beats over several
// slaves, repeated windows, a precedence hole inside a page and a path
// through an intermediary, on both generator kinds, checked against a byte
// model of the address map.
TEST(BurstAcrossRouteEdges, RandomTrafficMatchesAByteModelOfTheAddressMap) {
    const std::vector<Mapping> map = {
        {0x0000, 0x0FFF, 0},
        {0x1000, 0x1FFF, 1},
        {0x2000, 0x5FFF, 2, 0x800, 0xBFF},     // a 1 KiB window, sixteen times
        {0x3A00, 0x3AFF, 3},                   // takes precedence inside the window's range
        {0x6000, 0x9FFF, 4, 0x40000, 0x41FFF}, // an 8 KiB window, twice
        {0xA000, 0xBFFF, 5, 0, 0, true},       // through an intermediary with no window
        {0xC000, 0xC7FF, 0, 0x2000, 0},        // the first slave again, elsewhere
        {0xD000, 0xDFFF, 3},                   // an unmapped hole before it
    };
    const int slaveCount = 6;
    MapRig rig(map, slaveCount);
    ByteModel model(slaveCount);
    std::mt19937_64 random(20261231);
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(random() % n); };

    std::vector<uint8_t> data(16 * 16), responses(16);
    int mismatches = 0;
    for (int op = 0; op < 6000 && mismatches < 10; ++op) {
        const int32_t log2 = static_cast<int32_t>(pick(5));
        const uint64_t bytes = uint64_t(1) << log2;
        const uint32_t beats = pick(3) == 0 ? 1 : static_cast<uint32_t>(1 + pick(16));
        const uint64_t start = pick(0xE000) & ~(bytes - 1);
        const bool write = pick(2) == 0;
        const bool debug = pick(8) == 0;
        const bool randomContext = pick(3) == 0;
        if (write)
            for (uint64_t i = 0; i < bytes * beats; ++i) data[i] = static_cast<uint8_t>(random());
        else
            std::fill(data.begin(), data.end(), 0xEE);
        std::fill(responses.begin(), responses.end(), 0);

        if (randomContext) {
            TransactionAttributes a;
            if (debug) a.flags |= attr::Debug;
            AccessDescriptor d;
            d.log2_beat_size = log2;
            d.beats = beats;
            d.data = data.data();
            d.beat_responses = responses.data();
            write ? rig.rc->write(a, nullptr, start, &d) : rig.rc->read(a, nullptr, start, &d);
        } else if (write) {
            rig.gen->burstWrite(start, data.data(), log2, beats, debug, responses.data());
        } else {
            rig.gen->burstRead(start, data.data(), log2, beats, debug, responses.data());
        }

        for (uint32_t b = 0; b < beats; ++b) {
            const uint64_t beatAddress = start + b * bytes;
            const Place p = place(map, beatAddress);
            const uint8_t want = p.slave < 0 ? tx::Error : tx::Success;
            if (responses[b] != want) {
                ADD_FAILURE() << "op " << op << " beat " << b << " at 0x" << std::hex << beatAddress << ": response "
                              << int(responses[b]);
                ++mismatches;
                continue;
            }
            if (p.slave < 0) continue;
            for (uint64_t i = 0; i < bytes; ++i) {
                const Place q = place(map, beatAddress + i);
                uint8_t& modelByte = model.bytes[q.slave][q.offset];
                const uint8_t seen = data[b * bytes + i];
                if (write) {
                    modelByte = seen;
                    model.known[q.slave][q.offset] = true;
                } else if (model.known[q.slave][q.offset] && seen != modelByte) {
                    ADD_FAILURE() << "op " << op << " read 0x" << std::hex << beatAddress + i << ": got " << int(seen)
                                  << ", slave " << q.slave << " holds " << int(modelByte) << " at 0x" << q.offset;
                    ++mismatches;
                }
            }
        }
    }
    EXPECT_GT(rig.intermediary.reads + rig.intermediary.writes, 0) << "the intermediary path was exercised";
}

namespace {

// A master, a mapper whose controller picks a port from the attributes, and
// one RAM per port, each filled with its own pattern so that a read tells
// which one answered.
struct AttributeRig {
    static constexpr int kTargets = 5;
    AttributeRig() : mapper("top.gate", nullptr) {
        BusMapSingleton::instance().forgetTopology();
        for (int i = 0; i < kTargets; ++i) {
            rams.push_back(std::make_unique<BusSlave>("top.ram" + std::to_string(i), nullptr, 0x100000, 3));
            rams.back()->setFillPattern(0x1000u * (i + 1), 0x1000u * (i + 1));
            rams.back()->setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
            mapper.pvbus_m(i).connectTo(&rams.back()->pvbus_s());
        }
        master.pvbus_m().connectTo(&mapper.pvbus_s());
        mapper.control().connectTo(&controller);
        mapper.setResetLevel(false);
        controller.decide = [this](RemapRequest& r) { return decide(r.getAttributes(), r.getAddress()); };
        gen = master.createTransactionGenerator();
    }
    // Reads only the attributes the route is cached under, the page, and its
    // own state.
    uint32_t decide(const TransactionAttributes& a, uint64_t address) const {
        if (a.isDebug()) return 3;
        if (a.master_id == 7) return 4;
        uint32_t port = a.isNonSecure() ? 1 : 0;
        if (a.flags & attr::Privileged) port = 2;
        return static_cast<uint32_t>((port + (swapped ? 1 : 0) + (address >> 12)) % 3);
    }
    // Which RAM a read answers from, -1 for a failed read.
    int who(uint64_t address, bool debug = false) {
        uint32_t v = 0;
        if (!gen->read32(address, &v, debug)) return -1;
        return static_cast<int>(v / 0x1000u) - 1;
    }

    BusMaster master{"top.cpu.pvbusmaster"};
    PVBusMapper<1, 64> mapper;
    std::vector<std::unique_ptr<BusSlave>> rams;
    TestController controller;
    TransactionGeneratorImpl* gen;
    bool swapped = false;
};

} // namespace

TEST(RouteCacheSoundness, EachAccessReachesTheTargetItsPageAndAttributesSelect) {
    enum Step { Secure, NonSecure, Privileged, MasterId7, Debug, Swap };
    struct Case {
        const char* name;
        std::vector<std::pair<Step, uint64_t>> steps;
    };
    // Pages 0x1000 and 0x21000 share an entry of the generator's table.
    const Case cases[] = {
        {"secure and non-secure alternating on one page",
         {{Secure, 0x1000}, {NonSecure, 0x1000}, {Secure, 0x1004}, {NonSecure, 0x1008}, {Secure, 0x1000}}},
        {"every attribute the decider reads, in turn",
         {{Secure, 0x1000}, {Privileged, 0x1000}, {MasterId7, 0x1000}, {Debug, 0x1000}, {NonSecure, 0x1000},
          {Debug, 0x1000}, {Secure, 0x1000}}},
        {"four pages alternating", {{Secure, 0x1000}, {Secure, 0x2000}, {Secure, 0x3000}, {Secure, 0x4000},
                                    {NonSecure, 0x1000}, {Secure, 0x2000}, {NonSecure, 0x3000}, {Secure, 0x1000}}},
        {"pages sharing a table entry",
         {{Secure, 0x1000}, {Secure, 0x21000}, {Secure, 0x1000}, {NonSecure, 0x21000}, {Secure, 0x21000}}},
        {"a withdrawn decision is never used, under the current attributes or others",
         {{Secure, 0x1000}, {NonSecure, 0x1000}, {Privileged, 0x2000}, {Swap, 0}, {Secure, 0x1000},
          {NonSecure, 0x1000}, {Privileged, 0x2000}, {Swap, 0}, {NonSecure, 0x1000}}},
        {"a withdrawal after every attribute set was used",
         {{Secure, 0x1000}, {NonSecure, 0x1000}, {Privileged, 0x1000}, {MasterId7, 0x1000}, {Debug, 0x1000},
          {Swap, 0}, {Secure, 0x1000}, {NonSecure, 0x1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeRig rig;
        int step = 0;
        for (auto [kind, address] : c.steps) {
            SCOPED_TRACE(step++);
            if (kind == Swap) {
                rig.swapped = !rig.swapped;
                rig.controller.allBusMapChanging();
                continue;
            }
            TransactionAttributes a;
            if (kind == NonSecure) a.flags |= attr::NonSecure;
            if (kind == Privileged) a.flags |= attr::Privileged;
            if (kind == MasterId7) a.master_id = 7;
            rig.gen->setAttributes(a);
            const int want =
                static_cast<int>(rig.decide(kind == Debug ? TransactionAttributes{attr::Debug} : a, address));
            EXPECT_EQ(rig.who(address, kind == Debug), want);
            // Served from the table the second time, with the same answer.
            EXPECT_EQ(rig.who(address, kind == Debug), want);
        }
    }
    // More attribute sets and pages than the table holds, in random order,
    // with a decision that depends on both: the table stays right and bounded.
    AttributeRig rig;
    rig.controller.decide = [](RemapRequest& r) {
        return static_cast<uint32_t>((r.getAttributes().master_id + (r.getAddress() >> 12)) % 3);
    };
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        TransactionAttributes a;
        a.master_id = random() % 12;
        const uint64_t page = random() % 48;
        rig.gen->setAttributes(a);
        ASSERT_EQ(rig.who(page << 12 | 0x10), static_cast<int>((a.master_id + page) % 3)) << i;
    }
    EXPECT_LE(rig.gen->readRoutes().cachedRoutes(), TransactionGeneratorImpl::kRouteEntries);
}

// Each direction's table adopts an attribute change when it is next used: a write after
// reads under other attributes, and reads after writes, reach the RAM the attributes select.
TEST(RouteCacheSoundness, WritesAndReadsFollowAttributeChangesMadeBetweenThem) {
    AttributeRig rig;
    TransactionAttributes secure, nonSecure;
    nonSecure.flags |= attr::NonSecure;
    const uint64_t address = 0x1010;
    const struct {
        const TransactionAttributes* attributes;
        bool write;
        uint32_t value;  // written, or expected (0: the selected RAM's own pattern)
    } steps[] = {
        {&secure, false, 0},      {&nonSecure, true, 0xA1},  {&secure, false, 0},     {&nonSecure, false, 0xA1},
        {&secure, true, 0xB2},    {&secure, false, 0xB2},    {&nonSecure, false, 0xA1}, {&nonSecure, true, 0xC3},
        {&secure, false, 0xB2},   {&nonSecure, false, 0xC3},
    };
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i++);
        rig.gen->setAttributes(*step.attributes);
        if (step.write) {
            ASSERT_TRUE(rig.gen->write32(address, step.value));
            continue;
        }
        uint32_t v = 0;
        ASSERT_TRUE(rig.gen->read32(address, &v));
        const uint32_t ram = rig.decide(*step.attributes, address);
        EXPECT_EQ(v, step.value != 0 ? step.value : 0x1000u * (ram + 1));
    }
}

// A mapper right behind the master whose intermediary asks for no window:
// nothing upstream narrows the master's route, so the route it keeps must
// still end where the slaves' routes downstream do.
TEST(BurstAcrossRouteEdges, AnIntermediaryWithNoWindowKeepsEveryPageOnItsOwnRoute) {
    BusMapSingleton::instance().forgetTopology();
    BusMaster master("top.cpu.pvbusmaster");
    PVBusMapper<1, 1> mapper("top.logger", nullptr);
    BusDecoder decoder("top.bus");
    BusSlave a("top.a", nullptr, 0x10000, 3), b("top.b", nullptr, 0x10000, 3);
    for (BusSlave* s : {&a, &b}) s->setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    TestController controller;
    CountingIntermediary intermediary;
    controller.decide = [&](RemapRequest& r) {
        r.setNoWindow();
        r.setIntermediary(&intermediary);
        return 0u;
    };
    master.pvbus_m().connectTo(&mapper.pvbus_s());
    mapper.pvbus_m().connectTo(&decoder.pvbus_s());
    mapper.control().connectTo(&controller);
    mapper.setResetLevel(false);
    decoder.mapRange(0x0, 0xFFF, 0, 0)->connectTo(&a.pvbus_s());
    decoder.mapRange(0x1000, 0x1FFF, 0, 0)->connectTo(&b.pvbus_s());
    decoder.mapRange(0x2000, 0xFFFF, 0x2000, 0)->connectTo(&a.pvbus_s());
    TransactionGeneratorImpl* gen = master.createTransactionGenerator();

    ASSERT_TRUE(gen->write32(0x100, 0x11111111));
    ASSERT_TRUE(gen->write32(0x5100, 0x55555555));
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x100, &v));
    EXPECT_EQ(v, 0x11111111u) << "the second page's write went to the first page";
    ASSERT_TRUE(gen->read32(0x5100, &v));
    EXPECT_EQ(v, 0x55555555u);

    uint64_t data[16];
    for (unsigned i = 0; i < 16; ++i) data[i] = 0x0101010101010101ull * (i + 1);
    ASSERT_TRUE(gen->burstWrite(0xFC0, reinterpret_cast<uint8_t*>(data), 3, 16, false, nullptr));
    for (unsigned i = 0; i < 16; ++i) {
        uint64_t word = 0;
        ASSERT_TRUE(gen->read(0xFC0 + 8 * i, 3, reinterpret_cast<uint8_t*>(&word), false, nullptr));
        EXPECT_EQ(word, data[i]) << "beat " << i;
    }
    EXPECT_GT(intermediary.writes, 0);
}
