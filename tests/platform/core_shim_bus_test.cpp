// The core's bus traffic: each access a transaction with the hart's attributes and the core's
// master id; direct-memory grants taken from the bus and dropped when the bus revokes them; a
// debugger's accesses as one word at a time would make them, plain memory copied.
#include "standins/krunmodel/component/bus_memory.h"

#include "bus/bus_decoder.h"
#include "bus/bus_mapper.h"
#include "bus/bus_slave.h"
#include "tests/bus/bus_fixture.h"
#include "tests/bus/mapper_fixture.h"
#include "tests/krunmodel/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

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

namespace {

using pv::Tx_Result;

// One access a device saw: its kind (r, w; R, W for a debugger's), its address at the device,
// its width and, for a write, its data.
struct Seen {
    char kind;
    uint64_t address;
    int32_t log2;
    uint64_t data;
    bool operator==(const Seen&) const = default;
};

// Registers that answer each read with a word made from its address and record every access.
struct Registers {
    Registers() {
        port.read.bindMember<&Registers::read>(this);
        port.write.bindMember<&Registers::write>(this);
        port.debugRead.bindMember<&Registers::debugRead>(this);
        port.debugWrite.bindMember<&Registers::debugWrite>(this);
    }
    static uint32_t valueAt(uint64_t a) { return static_cast<uint32_t>(a * 0x9E3779B1u) ^ 0x5A5A5A5Au; }
    Tx_Result answer(char kind, const pv::ReadTransaction& t) {
        seen.push_back({kind, t.address, t.payload->log2_beat_size, 0});
        return t.storeTransactionData32(valueAt(t.address));
    }
    Tx_Result take(char kind, const pv::WriteTransaction& t) {
        uint64_t data = 0;
        std::memcpy(&data, t.payload->data, std::min<uint32_t>(8, t.payload->beatBytes()));
        seen.push_back({kind, t.address, t.payload->log2_beat_size, data});
        return Tx_Result(pv::tx::Success);
    }
    Tx_Result read(pv::ReadTransaction t) { return answer('r', t); }
    Tx_Result debugRead(pv::ReadTransaction t) { return answer('R', t); }
    Tx_Result write(pv::WriteTransaction t) { return take('w', t); }
    Tx_Result debugWrite(pv::WriteTransaction t) { return take('W', t); }

    pv::Device port;
    std::vector<Seen> seen;
};

// A gate in front of memory that lets debug accesses, and the others, through as told, passing
// addresses unchanged (as the board's gates and protection controllers do), and withdraws its
// routes whenever it is told otherwise.
struct DebugGate : bustest::TestController {
    bool debugPasses = true, othersPass = true;
    DebugGate() {
        decide = [this](pv::RemapRequest& r) {
            r.setIdentityTranslation();
            return (r.getAttributes().isDebug() ? debugPasses : othersPass) ? 0u : pv::RemapAbort;
        };
    }
    void set(bool debug, bool others) {
        debugPasses = debug;
        othersPass = others;
        allBusMapChanging();
    }
};

// Through a decoder: four pages of RAM whose second holds a window of registers at
// 0x1800-0x18FF, a register block at 0x4000, a hole at 0x5000, two pages of RAM behind the gate
// at 0x6000, and nothing from 0x8000 on. The debugger's accesses go through the core's memory;
// the same accesses one word at a time (the core's own way before it copied plain memory)
// through a generator of the same master with the same attributes.
struct DebugRig {
    DebugRig() {
        pv::BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&decoder.pvbus_s());
        decoder.mapRange(0x0000, 0x3FFF, 0, 0x3FFF)->connectTo(&ram.pvbus_s());
        decoder.mapRange(0x4000, 0x4FFF, 0, 0xFFF)->connectTo(&block.pvbus_s());
        decoder.mapRange(0x6000, 0x7FFF, 0, 0x1FFF)->connectTo(&gate.pvbus_s());
        gate.pvbus_m().connectTo(&gated.pvbus_s());
        gate.control().connectTo(&gateControl);
        ram.setAccess(0, 0x4000, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
        ram.setAccess(0x1800, 0x1900, pv::ACCESSTYPE_RW, pv::ACCESSMODE_DEVICE);
        ram.device().connectTo(&window.port);
        block.setAccess(0, 0x1000, pv::ACCESSTYPE_RW, pv::ACCESSMODE_DEVICE);
        block.device().connectTo(&registers.port);
        gated.setAccess(0, 0x2000, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
        memory.attach(master, nullptr, 5);
        perWord = static_cast<pv::TransactionGeneratorImpl*>(master.createTransactionGenerator());
        perWord->setAttributes(memory.attributesOf({}));
        // Bytes of their own in both memories, the window left alone.
        for (uint64_t a : {uint64_t(0), uint64_t(0x6000)})
            for (uint64_t i = 0; i < (a ? 0x2000 : 0x4000); ++i) {
                if (a + i >= 0x1800 && a + i < 0x1900) continue;
                const uint8_t b = static_cast<uint8_t>((a + i) * 7 + 3);
                perWord->write(a + i, 0, &b, true, nullptr);
            }
    }
    ~DebugRig() { memory.detach(); }

    bool perWordAccess(bool isWrite, uint64_t address, uint8_t* data, uint32_t size) {
        for (uint32_t i = 0; i < size;) {
            const bool word = ((address + i) & 3) == 0 && size - i >= 4;
            const bool ok = isWrite ? perWord->write(address + i, word ? 2 : 0, data + i, true, nullptr)
                                    : perWord->read(address + i, word ? 2 : 0, data + i, true, nullptr);
            if (!ok) return false;
            i += word ? 4 : 1;
        }
        return true;
    }
    // What the devices saw since last asked.
    std::vector<Seen> seen() {
        std::vector<Seen> all = window.seen;
        all.insert(all.end(), registers.seen.begin(), registers.seen.end());
        window.seen.clear();
        registers.seen.clear();
        return all;
    }
    // The route the per-word generator keeps for a read of the address.
    pv::Channel<pv::AccessRead>* route(uint64_t address) { return perWord->readRoutes().channelFor(address); }

    pv::BusMaster master{"top.cpu.pvbus"};
    pv::BusDecoder decoder{"top.bus"};
    pv::BusSlave ram{"top.ram", nullptr, 0x4000, 3}, block{"top.block", nullptr, 0x1000, 3},
        gated{"top.gated", nullptr, 0x2000, 3};
    pv::PVBusMapper<1, 1> gate{"top.gate", nullptr};
    DebugGate gateControl;
    Registers window, registers;
    krunmodel::BusMemory memory;
    pv::TransactionGeneratorImpl* perWord = nullptr;
};

struct Span {
    const char* what;
    uint64_t address;
    uint32_t size;
    bool ok;
};
const Span kSpans[] = {
    {"one byte", 0x0001, 1, true},
    {"a half word", 0x0102, 2, true},
    {"RAM across a page edge, unaligned at both ends", 0x0FFD, 0x0B, true},
    {"the window inside a page of RAM, entered and left unaligned", 0x17FE, 0x105, true},
    {"all the RAM, the window in it", 0x0003, 0x3FFD, true},
    {"RAM into the register block", 0x3FFA, 0x0C, true},
    {"the register block", 0x4000, 0x40, true},
    {"the register block, unaligned", 0x4003, 0x0A, true},
    {"the register block into the hole", 0x4FF8, 0x10, false},
    {"RAM behind the gate across its page edge", 0x6FFB, 0x0A, true},
    {"RAM behind the gate into nothing", 0x7FFC, 0x08, false},
};

} // namespace

// A debugger's read returns what one word at a time returns, and the devices see the same
// accesses (widths and order): only plain memory is copied, page by page once its route is known.
TEST(CoreShimBus, ADebuggerReadGivesWhatTheWordByWordPathGives) {
    DebugRig rig;
    for (const Span& s : kSpans) {
        SCOPED_TRACE(s.what);
        std::vector<uint8_t> expected(s.size, 0xEE);
        ASSERT_EQ(rig.perWordAccess(false, s.address, expected.data(), s.size), s.ok);
        const std::vector<Seen> seen = rig.seen();
        for (const char* pass : {"its routes not yet kept", "its routes kept"}) {
            SCOPED_TRACE(pass);
            std::vector<uint8_t> data(s.size, 0xEE);
            EXPECT_EQ(rig.memory.debugRead(s.address, data.data(), s.size), s.ok);
            if (s.ok) {
                EXPECT_EQ(data, expected);
            }
            EXPECT_EQ(rig.seen(), seen);
        }
    }
    // The bus says where plain memory is: RAM routes, behind the gate too, copy as far as their
    // memory goes; registers are never copied.
    uint8_t b[8];
    for (uint64_t a : {0x0000, 0x1000, 0x3000, 0x6000, 0x7000}) EXPECT_EQ(rig.route(a)->tryDebugBytes(a, b, 8), 8u) << a;
    EXPECT_EQ(rig.route(0x17FC)->tryDebugBytes(0x17FC, b, 8), 4u) << "up to the window";
    EXPECT_EQ(rig.route(0x1800)->tryDebugBytes(0x1800, b, 8), 0u) << "the window";
    EXPECT_EQ(rig.route(0x4000)->tryDebugBytes(0x4000, b, 8), 0u) << "the register block";
    EXPECT_EQ(rig.seen(), std::vector<Seen>{});
    EXPECT_FALSE(rig.memory.debugRead(0x5000, b, 4)) << "the hole";
}

// A debugger's write leaves the memories as one word at a time leaves them, and the devices see
// the same accesses.
TEST(CoreShimBus, ADebuggerWriteLeavesWhatTheWordByWordPathLeaves) {
    DebugRig byWords, rig;
    for (const Span& s : kSpans) {
        SCOPED_TRACE(s.what);
        std::vector<uint8_t> data(s.size);
        for (uint32_t i = 0; i < s.size; ++i) data[i] = static_cast<uint8_t>(0xA0 ^ (i * 13));
        EXPECT_EQ(byWords.perWordAccess(true, s.address, data.data(), s.size), s.ok);
        EXPECT_EQ(rig.memory.debugWrite(s.address, data.data(), s.size), s.ok);
        EXPECT_EQ(rig.seen(), byWords.seen());
        for (uint64_t a : {uint64_t(0), uint64_t(0x6000)}) {
            const uint32_t n = a ? 0x2000 : 0x4000;
            std::vector<uint8_t> want(n), got(n);
            byWords.perWordAccess(false, a, want.data(), n);
            rig.perWordAccess(false, a, got.data(), n);
            EXPECT_EQ(got, want) << "the memory from " << a;
        }
        byWords.seen();
        rig.seen();
    }
}

// Copies follow the bus's decisions: a route kept for debug accesses serves no other access, a
// route the bus withdraws is not used, and memory that becomes registers or another memory is
// read as it now is.
TEST(CoreShimBus, ADebuggerReadsWhatTheBusNowDecides) {
    const krun::Attributes data{};
    struct Case {
        const char* what;
        std::function<void(DebugRig&)> change;
        uint64_t address;
        bool debugOk, loadOk;
    };
    const Case cases[] = {
        {"the gate passes debug accesses only", [](DebugRig& r) { r.gateControl.set(true, false); }, 0x6010, true,
         false},
        {"the gate passes the others only", [](DebugRig& r) { r.gateControl.set(false, true); }, 0x6010, false,
         true},
        {"the gate withdraws and passes both again",
         [](DebugRig& r) {
             r.gateControl.set(false, false);
             r.gateControl.set(true, true);
         },
         0x6010, true, true},
        {"RAM becomes registers", [](DebugRig& r) { r.ram.setAccess(0x2000, 0x3000, pv::ACCESSTYPE_RW,
                                                                     pv::ACCESSMODE_DEVICE); },
         0x2010, true, true},
        {"RAM becomes an abort", [](DebugRig& r) { r.ram.setAccess(0x2000, 0x3000, pv::ACCESSTYPE_RW,
                                                                    pv::ACCESSMODE_ABORT); },
         0x2010, false, false},
        {"the decoder maps the register block over RAM",
         [](DebugRig& r) { r.decoder.mapRange(0x2000, 0x2FFF, 0, 0xFFF)->connectTo(&r.block.pvbus_s()); }, 0x2010,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugRig rig;
        uint8_t warm[16];
        // Both kinds of access have their routes kept, and the debug one copies.
        ASSERT_TRUE(rig.memory.debugRead(c.address, warm, 16));
        ASSERT_TRUE(rig.memory.debugRead(c.address, warm, 16));
        uint32_t v = 0;
        ASSERT_EQ(rig.memory.load(static_cast<uint32_t>(c.address), 4, v, data), krun::BusResult::Ok);
        c.change(rig);
        rig.seen();
        uint8_t expected[16], got[16];
        for (const char* pass : {"once", "again"}) {
            SCOPED_TRACE(pass);
            std::memset(expected, 0xEE, 16);
            std::memset(got, 0xEE, 16);
            EXPECT_EQ(rig.perWordAccess(false, c.address, expected, 16), c.debugOk);
            const std::vector<Seen> seen = rig.seen();
            EXPECT_EQ(rig.memory.debugRead(c.address, got, 16), c.debugOk);
            if (c.debugOk) {
                EXPECT_EQ(std::memcmp(got, expected, 16), 0);
            }
            EXPECT_EQ(rig.seen(), seen);
            EXPECT_EQ(rig.memory.load(static_cast<uint32_t>(c.address), 4, v, data) == krun::BusResult::Ok,
                      c.loadOk);
            rig.seen();
        }
    }
}
