// What the model device does not show: broken tables are refused at construction, and the
// fast read agrees with the full routine.
#include "framework/register_bank.h"
#include "trace/checkpoint_serialization.h"
#include "trace/json_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using kestel::BankResult;
using kestel::RegAccess;
using kestel::RegisterBank;
using kestel::RegisterDef;

namespace {

struct Dev {
    uint32_t hooked(uint32_t) { return 0xF00D; }
    uint32_t reads = 0;
    uint32_t counted(uint32_t stored) { return stored + ++reads; }
    uint32_t peeked(uint32_t stored) const { return stored | 0x80000000u; }
};

constexpr kestel::FieldDef kWideField[] = {{"TOP", 30, 4}};

} // namespace

TEST(RegisterBankTable, BrokenTablesAreRefusedNamingTheRegister) {
    struct Case {
        const char* what;
        std::vector<RegisterDef<Dev>> table;
        const char* names;
    };
    const Case cases[] = {
        {"width", {{.name = "ODD", .offset = 0, .bits = 24}}, "ODD"},
        {"alignment", {{.name = "MIS", .offset = 2}}, "MIS"},
        {"overlap", {{.name = "A", .offset = 0}, {.name = "B", .offset = 2, .bits = 16}}, "A and B"},
        {"field", {{.name = "F", .offset = 0, .fields = kWideField}}, "TOP"},
    };
    Dev d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            RegisterBank<Dev> bank(&d, c.table);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST(RegisterBankTable, FastReadAgreesWithTheFullRoutine) {
    Dev d;
    const RegisterDef<Dev> table[] = {
        {.name = "PLAIN", .offset = 0, .reset = 0x1234},
        {.name = "HOOK", .offset = 4, .read = &Dev::hooked},
        {.name = "RC", .offset = 8, .access = RegAccess::RC, .reset = 7},
        {.name = "FAR", .offset = 0x40000, .reset = 9},  // beyond the direct look-up
    };
    RegisterBank<Dev> bank(&d, table);
    struct Case {
        uint64_t offset;
        uint32_t value;
        BankResult result;
    };
    for (const Case& c : {Case{0, 0x1234, BankResult::Ok}, Case{4, 0xF00D, BankResult::Ok},
                          Case{8, 7, BankResult::Ok}, Case{8, 0, BankResult::Ok}, Case{0x40000, 9, BankResult::Ok},
                          Case{0x10, 0, BankResult::Unmapped}, Case{2, 0, BankResult::Refused}}) {
        SCOPED_TRACE(c.offset);
        BankResult r;
        EXPECT_EQ(bank.read32(c.offset, r), c.value);
        EXPECT_EQ(r, c.result);
    }
}

// Word reads of registers that are not plain stored values, bus and debugger alike, as the
// full routine answers them: the hook runs for the bus only, the debugger sees the peek.
TEST(RegisterBankTable, FastReadOfComputedWordsAgreesWithTheFullRoutine) {
    const RegisterDef<Dev> table[] = {
        {.name = "COUNT", .offset = 0, .reset = 0x100, .read = &Dev::counted, .peek = &Dev::peeked,
         .sideEffects = true},
        {.name = "WO", .offset = 4, .access = RegAccess::WO, .reset = 5},
        {.name = "RC", .offset = 8, .access = RegAccess::RC, .reset = 7},
        {.name = "HALF", .offset = 0xC, .bits = 16, .reset = 0xBEEF},
    };
    struct Case {
        uint64_t offset;
        bool debug;
        uint32_t value;
        BankResult result;
        uint32_t hookCalls; // after the read
    };
    const Case cases[] = {
        {0, false, 0x101, BankResult::Ok, 1}, {0, false, 0x102, BankResult::Ok, 2},
        {0, true, 0x80000100u, BankResult::Ok, 2}, {4, false, 0, BankResult::Ok, 2},
        {8, true, 7, BankResult::Ok, 2},        {8, false, 7, BankResult::Ok, 2},
        {8, false, 0, BankResult::Ok, 2},       {0xC, false, 0, BankResult::Refused, 2},
    };
    Dev fast, full;
    RegisterBank<Dev> fastBank(&fast, table), fullBank(&full, table);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.debug ? " debug" : ""));
        BankResult r;
        EXPECT_EQ(fastBank.read32(c.offset, r, c.debug), c.value);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(fast.reads, c.hookCalls);
        uint64_t data = 0;
        EXPECT_EQ(c.debug ? fullBank.debugRead(c.offset, 4, data) : fullBank.read(c.offset, 4, data), c.result);
        EXPECT_EQ(data, c.value);
        EXPECT_EQ(full.reads, c.hookCalls);
    }
}

TEST(RegisterBankTable, AccessSizeSetsAbortOtherSizesMappedOrNot) {
    Dev d;
    const RegisterDef<Dev> table[] = {{.name = "R", .offset = 0, .reset = 0x44332211}};
    // Reads of 1, 2 or 4 bytes, writes of whole words only.
    RegisterBank<Dev> bank(&d, table,
                           {.readSizes = kestel::kAccess8 | kestel::kAccess16 | kestel::kAccess32,
                            .writeSizes = kestel::kAccess32});
    struct Case {
        bool write;
        uint64_t offset;
        unsigned bytes;
        BankResult result;
        uint64_t data;  // read back, or written
    };
    const Case cases[] = {
        {false, 1, 1, BankResult::Ok, 0x22},
        {false, 2, 2, BankResult::Ok, 0x4433},
        {false, 0, 8, BankResult::Refused, 0},
        {false, 0x100, 8, BankResult::Refused, 0},  // unmapped, but the size decides first
        {false, 0x100, 4, BankResult::Unmapped, 0},
        {true, 0, 1, BankResult::Refused, 0xFF},
        {true, 0x100, 2, BankResult::Refused, 0xFF},
        {true, 0, 4, BankResult::Ok, 0xCAFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << c.bytes << " at " << c.offset);
        uint64_t data = 0xEE;
        if (c.write) {
            EXPECT_EQ(bank.write(c.offset, c.bytes, c.data), c.result);
        } else {
            EXPECT_EQ(bank.read(c.offset, c.bytes, data), c.result);
            EXPECT_EQ(data, c.data);
            EXPECT_EQ(bank.debugRead(c.offset, c.bytes, data), c.result);
        }
    }
    EXPECT_EQ(bank.get(0), 0xCAFEu) << "only the word write landed";
}

TEST(RegisterBankTable, IdentificationRowsAreNamedReadOnlyConstants) {
    Dev d;
    constexpr RegisterDef<Dev> own[] = {{.name = "CTRL", .offset = 0}};
    constexpr auto table =
        kestel::joinRegisters(own, kestel::identificationBlock<Dev>({0x04, 0x22, 0xB8, 0x1B, 0, 0x0D, 0xF0, 0x05, 0xB1}));
    RegisterBank<Dev> bank(&d, table);
    ASSERT_EQ(bank.size(), 10u);
    EXPECT_STREQ(bank.info(0).name, "CTRL");
    EXPECT_STREQ(bank.info(1).name, "PERIPHID4");
    EXPECT_STREQ(bank.info(bank.indexOf(0xFE0)).name, "PERIPHID0");
    EXPECT_STREQ(bank.info(9).name, "COMPONENTID3");
    ASSERT_EQ(bank.write(0xFFC, 4, 0), BankResult::Ok);
    EXPECT_EQ(bank.get(0xFFC), 0xB1u);
    EXPECT_EQ(bank.get(0xFE0), 0x22u);
    EXPECT_EQ(kestel::identificationRegisterName(0xF00), nullptr);
}

namespace {

// A device that reports its accesses and computes the words of a window at 0x100..0x1FC.
struct Reporting {
    struct Heard {
        uint64_t offset;
        bool write;
        uint32_t value;
        bool mapped;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> heard;
    uint32_t windowWritten = 0;
    void accessed(uint64_t offset, bool write, uint32_t value, bool mapped) {
        heard.push_back({offset, write, value, mapped});
    }
    bool word(uint64_t offset, bool write, uint32_t& value) {
        if (offset < 0x100 || offset >= 0x200) return false;
        if (write) windowWritten = value;
        else value = 0xAB000000u | static_cast<uint32_t>(offset);
        return true;
    }
};

} // namespace

TEST(RegisterBankOptions, DecodeRulesOfEachOption) {
    Reporting d;
    const RegisterDef<Reporting> table[] = {
        {.name = "A", .offset = 0, .reset = 0x44332211},
        {.name = "B", .offset = 4, .reset = 0x88776655},
    };
    struct Case {
        const char* what;
        kestel::BankOptions options;
        bool write;
        uint64_t offset;
        unsigned bytes;
        BankResult result;
        uint64_t data;  // read back, or written
    };
    const Case cases[] = {
        {"natural: a byte read in its lane", {}, false, 1, 1, BankResult::Ok, 0x22},
        {"natural: misaligned aborts", {}, false, 2, 4, BankResult::Refused, 0},
        {"natural: a byte write anywhere", {}, true, 5, 1, BankResult::Ok, 0x99},
        {"word-aligned writes: at a multiple of 4", {.wordAlignedWrites = true}, true, 4, 1, BankResult::Ok, 0x99},
        {"word-aligned writes: elsewhere aborts", {.wordAlignedWrites = true}, true, 5, 1, BankResult::Refused, 0x99},
        {"word-aligned writes: reads keep their lanes", {.wordAlignedWrites = true}, false, 6, 2, BankResult::Ok, 0x8877},
        {"any access: a misaligned word read is the whole word", {.anyAccess = true}, false, 2, 4, BankResult::Ok,
         0x44332211},
        {"any access: a halfword at byte 3 runs off the word", {.anyAccess = true}, false, 3, 2, BankResult::Ok, 0x44},
        {"any access: 8 bytes give the word and zeros", {.anyAccess = true}, false, 4, 8, BankResult::Ok, 0x88776655},
        {"any access: a write inside a register is unmapped", {.anyAccess = true}, true, 1, 1, BankResult::Unmapped,
         0x99},
        {"any access: a wide write takes the low bytes", {.anyAccess = true}, true, 4, 8, BankResult::Ok,
         0xFFFFFFFF00000001ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegisterBank<Reporting> bank(&d, table, c.options);
        uint64_t data = c.data;
        const BankResult r = c.write ? bank.write(c.offset, c.bytes, data) : bank.read(c.offset, c.bytes, data);
        EXPECT_EQ(r, c.result);
        if (!c.write && r == BankResult::Ok) {
            EXPECT_EQ(data, c.data);
        }
    }
    RegisterBank<Reporting> bank(&d, table, {.anyAccess = true});
    bank.write(4, 8, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(bank.get(4), 1u) << "only the register's 32 bits";
}

TEST(RegisterBankOptions, HooksHearBusAccessesAndServeComputedWords) {
    Reporting d;
    const RegisterDef<Reporting> table[] = {{.name = "A", .offset = 0, .reset = 5}};
    RegisterBank<Reporting> bank(&d, table, {}, {.accessed = &Reporting::accessed, .word = &Reporting::word});
    uint64_t data = 0;
    EXPECT_EQ(bank.read(0, 4, data), BankResult::Ok);
    EXPECT_EQ(bank.write(0, 4, 7), BankResult::Ok);
    EXPECT_EQ(bank.read(0x300, 4, data), BankResult::Unmapped);
    EXPECT_EQ(bank.write(0x304, 2, 0x1234), BankResult::Unmapped);
    EXPECT_EQ(bank.debugRead(0, 4, data), BankResult::Ok);
    EXPECT_EQ(d.heard, (std::vector<Reporting::Heard>{{0, false, 5, true}, {0, true, 7, true},
                                                       {0x300, false, 0, false}, {0x304, true, 0x1234, false}}))
        << "debugger reads are not reported";

    EXPECT_EQ(bank.read(0x104, 4, data), BankResult::Ok);
    EXPECT_EQ(data, 0xAB000104u);
    EXPECT_EQ(bank.read(0x107, 1, data), BankResult::Ok);
    EXPECT_EQ(data, 0xABu) << "the lane of the computed word";
    EXPECT_EQ(bank.debugRead(0x106, 2, data), BankResult::Ok);
    EXPECT_EQ(data, 0xAB00u);
    EXPECT_EQ(bank.read(0x102, 4, data), BankResult::Refused) << "the bank's alignment rules hold";
    EXPECT_EQ(bank.write(0x108, 2, 0xBEEF), BankResult::Ok);
    EXPECT_EQ(d.windowWritten, 0xBEEFu);
}

// A restored register value the register cannot hold (wider than it, setting bits it does
// not hold, another than its constant) is refused, naming the file and the register; one that
// fits is stored.
TEST(RegisterBankTable, ARestoredValueTheRegisterCannotHoldIsRefused) {
    Dev d;
    const RegisterDef<Dev> table[] = {{.name = "WORD", .offset = 0},
                                      {.name = "HALF", .offset = 4, .bits = 16},
                                      {.name = "FLAGS", .offset = 8, .held = 0xB},
                                      kestel::identificationRegister<Dev>(0xFE0, 0x21)};
    struct Case {
        const char* name;
        uint32_t offset;
        unsigned long long value;
        const char* refusal;  // empty: restored
    };
    const Case cases[] = {
        {"HALF", 4, 0xFFFF, ""},
        {"HALF", 4, 0x10000, "ck/dev-state: field \"registers.HALF\" holds 65536, wider than its 16-bit register"},
        {"FLAGS", 8, 0xB, ""},
        {"FLAGS", 8, 0x4, "ck/dev-state: field \"registers.FLAGS\" holds 0x4, setting bits outside the register's 0xb"},
        {"PERIPHID0", 0xFE0, 0x21, ""},
        {"PERIPHID0", 0xFE0, 0x22, "ck/dev-state: field \"registers.PERIPHID0\" holds 0x22, not its constant 0x21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        RegisterBank<Dev> bank(&d, table);
        const uint32_t before = bank.get(c.offset);
        kestel::JSONValue registers = kestel::JSONValue::makeObject();
        registers["WORD"] = kestel::JSONValue(0xFFFFFFFFull);
        registers["HALF"] = kestel::JSONValue(0ull);
        registers["FLAGS"] = kestel::JSONValue(0ull);
        registers["PERIPHID0"] = kestel::JSONValue(0x21ull);
        registers[c.name] = kestel::JSONValue(c.value);
        kestel::JSONValue document = kestel::JSONValue::makeObject();
        document["registers"] = registers;
        cp::JSONSerialization<1> reader(nullptr, document);
        reader.setLocation("ck/dev-state");
        reader.start_object("registers");
        if (*c.refusal == '\0') {
            bank.serialize(reader);
            EXPECT_EQ(bank.get(c.offset), c.value);
            continue;
        }
        try {
            bank.serialize(reader);
            ADD_FAILURE() << "restored " << c.value;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
        EXPECT_EQ(bank.get(c.offset), before) << "the refused value is not stored";
    }
}
