// A generated adapter's tables: registers reached through the access table,
// the description taken once and frozen by the first query, and the record
// of the last PC write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/dexam_base.h"

using namespace kestel;
using namespace veyapi;

namespace {

// fromTable sets hasAccessTable, which makes the register take the next entry of the access table.
// The order of the flagged registers therefore decides which functions they get.
RegisterDescription describe(const std::string& name, uint32_t regNumber, uint32_t bits, bool fromTable,
                             uint32_t display = DEXAM_REGTYPE_HEX) {
    RegisterDescription d;
    d.group = "Core";
    d.name = name;
    d.regNumber = regNumber;
    d.bitsWide = bits;
    d.display = display;
    d.hasAccessTable = fromTable;
    return d;
}

// The component behind the table: what its functions saw and what they hold.
struct Component {
    // Each function appends a short mark: r or w for the direction, then w for words with the
    // register number, or v for value. The tests compare the whole text, so an extra call or a
    // changed order is noticed.
    std::string calls;
    // The first word supplies bytes 0 to 7 of the register value, the second bytes 8 to 15.
    uint64_t words[2] = {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};
    uint16_t half = 0xBEEF;
    uint32_t plain = 0x12345678;
    std::string text = "status: ok";
    // A text served through value functions, in numbered pieces.
    std::string long_text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    std::vector<std::string> pieces;

    static int readWords(void* c, uint32_t reg, uint64_t* w, bool) {
        auto* self = static_cast<Component*>(c);
        self->calls += "rw" + std::to_string(reg) + " ";
        w[0] = self->words[0];
        w[1] = self->words[1];
        return 0;
    }
    static int writeWords(void* c, uint32_t reg, const uint64_t* w, bool) {
        auto* self = static_cast<Component*>(c);
        self->calls += "ww" + std::to_string(reg) + " ";
        self->words[0] = w[0];
        self->words[1] = w[1];
        return 0;
    }
    // The value functions receive the variable behind the register.
    static int readValue(void* c, void* value, uint8_t* bytes, bool) {
        static_cast<Component*>(c)->calls += "rv ";
        // Copies 2 bytes because the variable behind this register is the 16-bit half. Using these
        // functions with another variable would need another size.
        std::memcpy(bytes, value, 2);
        return 0;
    }
    static int writeValue(void* c, void* value, const uint8_t* bytes, bool) {
        static_cast<Component*>(c)->calls += "wv ";
        std::memcpy(value, bytes, 2);
        return 0;
    }
    static int readText(void* c, uint32_t, std::string& t, bool) {
        t = static_cast<Component*>(c)->text;
        return 0;
    }
    static int writeText(void* c, uint32_t, const std::string& t, bool) {
        static_cast<Component*>(c)->text = t;
        return 0;
    }
    // Piece i of the long text in bytes 0-14, while byte 15 carries i.
    static int readPiece(void* c, void*, uint8_t* bytes, bool) {
        const std::string& t = static_cast<Component*>(c)->long_text;
        // bytes is both input and output: byte 15 holds the wanted piece number on entry, so it is
        // read before the copy. The 40 characters give pieces of 15, 15 and 10, and a number past
        // the end leaves the buffer untouched.
        const std::size_t from = std::size_t{bytes[15]} * 15;
        if (from < t.size()) std::memcpy(bytes, t.data() + from, std::min<std::size_t>(15, t.size() - from));
        return 0;
    }
    static int writePiece(void* c, void*, const uint8_t* bytes, bool) {
        // The length 16 is given explicitly, because the buffer holds zero bytes and the piece
        // number in byte 15, which a plain C string would lose.
        static_cast<Component*>(c)->pieces.emplace_back(reinterpret_cast<const char*>(bytes), 16);
        return 0;
    }
};

// The table entries point into c, a member of the same object. A copied TableView would still
// reach the component of the original.
struct TableView : DexamBase {
    Component c;
    std::vector<RegisterDescription> registers;
    std::vector<RegisterAccessFunctions> table;

    TableView() : DexamBase("board.cpu", nullptr) {
        RegisterAccessFunctions words;
        words.registerReadContext = words.registerWriteContext = &c;
        words.registerRead = Component::readWords;
        words.registerWrite = Component::writeWords;
        RegisterAccessFunctions value;
        value.value = &c.half;
        value.valueReadContext = value.valueWriteContext = &c;
        value.valueRead = Component::readValue;
        value.valueWrite = Component::writeValue;
        RegisterAccessFunctions variable;  // no functions: the variable is copied
        variable.value = &c.plain;
        RegisterAccessFunctions text;
        text.registerReadStringContext = text.registerWriteStringContext = &c;
        text.registerReadString = Component::readText;
        text.registerWriteString = Component::writeText;
        // No variable is set here; the piece functions ignore that argument and find the text
        // through the context.
        RegisterAccessFunctions pieces;
        pieces.valueReadContext = pieces.valueWriteContext = &c;
        pieces.valueRead = Component::readPiece;
        pieces.valueWrite = Component::writePiece;
        // Must follow the order of the flagged registers: WIDE, HALF, PLAIN, STATUS, BANNER. An
        // entry out of place would connect a register to the functions of another one.
        table = {words, value, variable, text, pieces};
        registers = {
            describe("WIDE", 0, 128, true),
            describe("NOTABLE", 1, 8, false),  // takes no table entry
            describe("HALF", 2, 16, true),
            describe("PLAIN", 3, 32, true),
            describe("STATUS", 4, 64, true, DEXAM_REGTYPE_STRING),
            describe("BANNER", 5, 64, true, DEXAM_REGTYPE_STRING),
            describe("PC", 6, 32, false),
        };
    }

    // The size of registers is passed, the size of the access table is not, so the table must have
    // an entry for each flagged register.
    bool take() { return construct({registers.data(), registers.size(), table.data()}); }
};

DexamRegValue_t request(uint32_t regNumber, uint16_t offset128 = 0) {
    DexamRegValue_t v{};
    v.regNumber = regNumber;
    v.offset128 = offset128;
    return v;
}

uint64_t low(const DexamRegValue_t& v) {
    uint64_t x = 0;
    // Starts with byte 7, so byte 0 ends up lowest: the bytes EF BE give 0xBEEF.
    for (int i = 7; i >= 0; --i) x = (x << 8) | v.bytes[i];
    return x;
}

std::string chunk(const DexamRegValue_t& v) {
    // A full chunk has 16 characters and no terminating zero, so the length is limited to 16.
    return std::string(reinterpret_cast<const char*>(v.bytes), strnlen(reinterpret_cast<const char*>(v.bytes), 16));
}

TEST(DexamBaseTables, RegistersReachTheFunctionsOfTheirTableEntry) {
    TableView t;
    ASSERT_TRUE(t.take());
    struct Case {
        uint32_t regNumber;
        uint16_t offset128;
        uint64_t lowWord;
        const char* calls;
    };
    // The third flagged register takes the third entry although an unflagged one sits between.
    const Case reads[] = {
        {0, 0, 0x1122334455667788ull, "rw0 "},
        {2, 0, 0xBEEF, "rv "},
        {3, 0, 0x12345678, ""},
    };
    for (const Case& k : reads) {
        // Cleared before each read, so the expected marks belong to this access alone. PLAIN
        // expects none, because its variable is copied without a function.
        t.c.calls.clear();
        DexamRegValue_t v = request(k.regNumber, k.offset128);
        uint32_t n = 0;
        ASSERT_EQ(t.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK) << k.regNumber;
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(low(v), k.lowWord) << k.regNumber;
        EXPECT_EQ(t.c.calls, k.calls) << k.regNumber;
    }
    DexamRegValue_t wide = request(0);
    uint32_t n = 0;
    ASSERT_EQ(t.DexamRegRead(1, &wide, &n, 0), DEXAM_STATUS_OK);
    uint64_t high = 0;
    for (int i = 15; i >= 8; --i) high = (high << 8) | wide.bytes[i];
    EXPECT_EQ(high, 0x99AABBCCDDEEFF00ull) << "the second word fills bytes 8-15";

    // Writes: words to the register function, bytes to the value function, the variable directly.
    DexamRegValue_t w[3] = {request(0), request(2), request(3)};
    // Bytes 1 to 16 in ascending order show both the byte order and the split: the first eight
    // form 0x0807060504030201, the others the second word.
    for (int i = 0; i < 16; ++i) w[0].bytes[i] = static_cast<uint8_t>(i + 1);
    w[1].bytes[0] = 0x34;
    w[1].bytes[1] = 0x12;
    w[2].bytes[0] = 0xEF;
    t.c.calls.clear();
    ASSERT_EQ(t.DexamRegWrite(3, w, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(t.c.words[0], 0x0807060504030201ull);
    EXPECT_EQ(t.c.words[1], 0x100F0E0D0C0B0A09ull);
    EXPECT_EQ(t.c.half, 0x1234);
    // Writing covers all 32 bits: the bytes EF 00 00 00 replace 0x12345678 completely.
    EXPECT_EQ(t.c.plain, 0xEFu);
    EXPECT_EQ(t.c.calls, "rw0 ww0 rv wv ") << "numeric writes merge into the value read first";
}

TEST(DexamBaseTables, TextRegistersThroughTextOrValueFunctions) {
    TableView t;
    ASSERT_TRUE(t.take());
    uint32_t n = 0;
    DexamRegValue_t status = request(4);
    ASSERT_EQ(t.DexamRegRead(1, &status, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(chunk(status), "status: ok");

    // A value function hands a 40-character text out in numbered pieces of 15.
    for (uint16_t k = 0; k < 3; ++k) {
        DexamRegValue_t v = request(5, k);
        ASSERT_EQ(t.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK) << k;
        // Chunks of 16 and pieces of 15 do not line up. Chunk 1 covers characters 16 to 31 and so
        // needs piece 1 (15 to 29) and piece 2 (30 to 39).
        EXPECT_EQ(chunk(v), t.c.long_text.substr(k * 16u, 16)) << k;
    }

    // Writes: a short text in one buffer; a long one in numbered pieces of 14.
    DexamRegValue_t w = request(4);
    std::memcpy(w.bytes, "halted", 6);
    ASSERT_EQ(t.DexamRegWrite(1, &w, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(t.c.text, "halted");
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    for (uint16_t k = 0; k < 2; ++k) {
        DexamRegValue_t part = request(5, k);
        // The second chunk carries 14 characters and two zeros, and these zeros end the text.
        std::memcpy(part.bytes, text.data() + k * 16, std::min<std::size_t>(16, text.size() - k * 16));
        ASSERT_EQ(t.DexamRegWrite(1, &part, &n, 0), DEXAM_STATUS_OK);
    }
    // The 30 characters are cut anew into 14, 14 and 2, independent of the two chunks in which
    // they arrived.
    ASSERT_EQ(t.c.pieces.size(), 3u);
    const char* expect[] = {"abcdefghijklmn", "opqrstuvwxyz01", "23"};
    for (uint8_t i = 0; i < 3; ++i) {
        const std::string& p = t.c.pieces[i];
        EXPECT_EQ(p.substr(0, strnlen(p.data(), 14)), expect[i]) << int{i};
        // Byte 14 stays zero and so terminates even a full piece of 14 characters, while byte 15
        // gives the piece number.
        EXPECT_EQ(p[14], '\0');
        EXPECT_EQ(static_cast<uint8_t>(p[15]), i);
    }
    t.c.pieces.clear();
    DexamRegValue_t shortPart = request(5);
    std::memcpy(shortPart.bytes, "go", 2);
    ASSERT_EQ(t.DexamRegWrite(1, &shortPart, &n, 0), DEXAM_STATUS_OK);
    ASSERT_EQ(t.c.pieces.size(), 1u);
    // A text that fits one piece has zeros in bytes 2 to 15; the last of them is also its piece
    // number 0.
    EXPECT_EQ(t.c.pieces[0], std::string("go") + std::string(14, '\0'));
}

TEST(DexamBaseTables, TheTablesAreTakenOnceAndNotAfterTheFirstQuery) {
    const DexamParameterInfo_t info = [] {
        DexamParameterInfo_t p{};
        p.id = 0x10000001;
        copyDexamText(p.name, "speed");
        p.dataType = DEXAM_PARAM_INT;
        return p;
    }();
    // Asks for the first group alone, which is enough because describe() puts every register into
    // "Core"; with no group it returns 0. The call is itself a query and freezes the view, so it
    // has to follow any construct() meant to succeed.
    auto count = [](DexamBase& v) {
        DexamRegGroup_t g{};
        uint32_t n = 0;
        v.DexamRegGetGroups(0, 1, &n, &g);
        return n == 1 ? g.numRegsInGroup : 0u;
    };
    {
        TableView t;
        EXPECT_FALSE(t.isFrozen());
        DexamTables tables{t.registers.data(), t.registers.size(), t.table.data(), nullptr, 0, &info, 1};
        ASSERT_TRUE(t.construct(tables));
        EXPECT_TRUE(t.isFrozen());
        EXPECT_FALSE(t.construct(tables)) << "a second table adds nothing";
        EXPECT_EQ(count(t), 7u);
        uint32_t n = 0;
        // Has room for two, so a parameter taken twice would show as n = 2.
        DexamParameterInfo_t out[2];
        ASSERT_EQ(t.DexamGetParameters(0, 2, &n, out), DEXAM_STATUS_OK);
        EXPECT_EQ(n, 1u) << "the parameter tables are taken once too";
    }
    {
        TableView t;
        uint32_t n = 0;
        DexamRegGroup_t g{};
        ASSERT_EQ(t.DexamRegGetGroups(0, 1, &n, &g), DEXAM_STATUS_OK);
        EXPECT_TRUE(t.isFrozen()) << "the first query freezes the description";
        // Construction is refused once the view is frozen, even though no table had been taken
        // before, and the view stays empty.
        EXPECT_FALSE(t.take());
        EXPECT_EQ(count(t), 0u);
    }
}

TEST(DexamBaseTables, TheFirstQueryFixesTheMemorySpaceCount) {
    DexamBase view("board.mem", nullptr);
    view.AddMemorySpace("a", "a", 0, 8, 0xFF, 0, true, false, false);
    DexamTargetFeatures_t f{};
    ASSERT_EQ(view.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_EQ(f.nrMemSpaces, 1u);
    // Spaces added afterwards are kept but debuggers were told the count already.
    EXPECT_TRUE(view.AddMemorySpace("b", "b", 1, 8, 0xFF, 0, false, false, false));
    // The added space is accepted, yet the count remains at the 1 reported by the first query.
    ASSERT_EQ(view.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_EQ(f.nrMemSpaces, 1u);
}

struct PcView : TableView {
    uint32_t pc = 0x400;
    uint64_t cycles = 77;

    PcView() {
        // Replaces the unflagged PC row by a flagged one. PC and PC_MEMSPACE are thus the sixth
        // and seventh flagged registers, and their entries are appended to the table in the same
        // order.
        registers.back() = describe("PC", 6, 32, true);
        registers.push_back(describe("PC_MEMSPACE", 7, 32, true));
        RegisterAccessFunctions pcEntry;
        pcEntry.value = &pc;
        RegisterAccessFunctions spaceEntry;
        spaceEntry.value = &space;
        table.push_back(pcEntry);
        table.push_back(spaceEntry);
        // Tells the view which register number is the PC; a write to it is what gets recorded.
        features().nPCRegNum = 6;
        // Supplies the cycle count stored with a PC write. The context is the member cycles, so
        // the record is expected to show 77.
        dexamProtocolPort().GetCycleCount.bind(&cycles, [](void* c, uint64_t& n, bool) {
            n = *static_cast<uint64_t*>(c);
            return DEXAM_STATUS_OK;
        });
    }
    uint32_t space = 2;
};

TEST(DexamBaseTables, PcWritesAreRecordedUntilTheNextQuery) {
    PcView t;
    ASSERT_TRUE(t.take());
    EXPECT_EQ(t.pcMemSpaceRegister(), 7);
    // Cycles of -2 and a pc of -1 mean that no write is recorded.
    EXPECT_EQ(t.lastPcWrite().cycles, -2);
    EXPECT_EQ(t.lastPcWrite().pc, -1);

    // A write of another register records nothing.
    DexamRegValue_t other = request(3);
    uint32_t n = 0;
    ASSERT_EQ(t.DexamRegWrite(1, &other, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(t.lastPcWrite().pc, -1);

    DexamRegValue_t pc = request(6);
    pc.bytes[0] = 0x20;
    pc.bytes[1] = 0x08;
    ASSERT_EQ(t.DexamRegWrite(1, &pc, &n, 0), DEXAM_STATUS_OK);
    // The bytes 20 08 make 0x820, which must reach both the variable and the record.
    EXPECT_EQ(t.pc, 0x820u);
    EXPECT_EQ(t.lastPcWrite().pc, 0x820);
    EXPECT_EQ(t.lastPcWrite().cycles, 77);

    // Any query forgets both PC records.
    DexamMemSpaceInfo_t s{};
    // A query about memory spaces, unrelated to registers, is enough to reset the record. It also
    // resets the number of the PC_MEMSPACE register from 7 to -1, so both have to be looked at
    // before such a query.
    ASSERT_EQ(t.DexamMemGetSpaces(0, 1, &n, &s), DEXAM_STATUS_OK);
    EXPECT_EQ(t.lastPcWrite().pc, -1);
    EXPECT_EQ(t.lastPcWrite().cycles, -2);
    EXPECT_EQ(t.pcMemSpaceRegister(), -1);
}

}  // namespace
