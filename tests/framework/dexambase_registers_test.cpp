// Register values (widths, lsb offsets, compound and string registers),
// memory block ends and unit sizes, and the child view of a composite.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/dexam_base.h"

using namespace kestel;
using namespace veyapi;

namespace {

// Counts the refreshes the view sends.
struct RefreshCounter : DexamCallbackObj {
    // Holds one entry per refresh call in order of arrival, so a test can check the reason, the
    // number of calls, and that a refused access sent none.
    std::vector<uint32_t> reasons;
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    DexamReturn_t appliClose(uint32_t) override { return DEXAM_STATUS_OK; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    DexamReturn_t bypass(uint32_t, const char*, uint32_t, char*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return DEXAM_STATUS_OK; }
    void refresh(uint32_t r) override { reasons.push_back(r); }
};

// Fills the fields that vary between these tests. The rest, such as the compound number and the
// attribute, keep the defaults of RegisterDescription, and add() in RegisterBank overwrites those
// two on the returned copy.
RegisterDescription describe(const std::string& group, const std::string& name, uint32_t regNumber, uint32_t bits,
                             uint32_t lsb, uint32_t display) {
    RegisterDescription d;
    d.group = group;
    d.name = name;
    d.regNumber = regNumber;
    d.bitsWide = bits;
    d.lsbOffset = lsb;
    d.display = display;
    return d;
}

// Registers whose accessors move raw bytes of a 32-byte store per tag.
struct RegisterBank : DexamBase {
    // Keyed by the accessor's tag, which add() sets to the register number, so raw[1] is what
    // register 1 holds.
    std::map<uint32_t, std::vector<uint8_t>> raw;
    std::map<uint32_t, std::string> texts;
    // Gets a new entry for each writeString call, while texts keeps just the latest text. A string
    // stored piece by piece would show up here as several entries.
    std::vector<std::string> stringWrites;

    RegisterBank() : DexamBase("bank", nullptr) {}

    // The default compound number 0xFFFFFFFF means the register has no parent. Another value has
    // to name a register that was added before, or the new register is refused with a message.
    void add(uint32_t regNumber, uint32_t bits, uint32_t lsb, uint32_t display = DEXAM_REGTYPE_HEX,
             uint32_t compound = 0xFFFFFFFFu, uint32_t attribute = DEXAM_REG_READ_WRITE) {
        RegisterDescription d = describe("G", "R" + std::to_string(regNumber), regNumber, bits, lsb, display);
        d.compoundRegNumber = compound;
        d.attribute = attribute;
        RegisterAccessor a;
        a.object = this;
        a.tag = regNumber;
        a.read = [](void* o, uint32_t tag, uint8_t* b, std::size_t n, bool) {
            // A tag not used so far gets an empty vector here, and the resize turns it into 32
            // zero bytes. A register that was not prepared with setRaw therefore reads as zero.
            auto& store = static_cast<RegisterBank*>(o)->raw[tag];
            store.resize(32);
            std::memcpy(b, store.data(), std::min(n, store.size()));
            return 0;
        };
        a.write = [](void* o, uint32_t tag, const uint8_t* b, std::size_t n, bool) {
            auto& store = static_cast<RegisterBank*>(o)->raw[tag];
            store.resize(32);
            // Overwrites whole bytes and leaves those from n on as they were. It does no masking
            // of its own, so bits next to a narrow register survive only when the caller has
            // already merged them into b.
            std::memcpy(store.data(), b, std::min(n, store.size()));
            return 0;
        };
        a.readString = [](void* o, uint32_t tag, std::string& t, bool) {
            t = static_cast<RegisterBank*>(o)->texts[tag];
            return 0;
        };
        a.writeString = [](void* o, uint32_t tag, const std::string& t, bool) {
            static_cast<RegisterBank*>(o)->texts[tag] = t;
            static_cast<RegisterBank*>(o)->stringWrites.push_back(t);
            return 0;
        };
        AddRegister(d, a);
    }
    void setRaw(uint32_t reg, std::vector<uint8_t> bytes) {
        bytes.resize(32);
        raw[reg] = bytes;
    }
    // Returns the full 16-byte value whatever the register's width, so a comparison also covers
    // the bytes above the register, which must be zero. offset128 picks the 16-byte chunk of a
    // wider register or a string.
    std::vector<uint8_t> read(uint32_t reg, uint16_t offset128 = 0) {
        DexamRegValue_t v{};
        v.regNumber = reg;
        v.offset128 = offset128;
        uint32_t n = 0;
        EXPECT_EQ(DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
        EXPECT_EQ(n, 1u);
        return std::vector<uint8_t>(v.bytes, v.bytes + 16);
    }
    // Returns the status instead of checking it, because some tests expect the write to be
    // refused.
    DexamReturn_t write(uint32_t reg, std::vector<uint8_t> bytes, uint16_t offset128 = 0) {
        DexamRegValue_t v{};
        v.regNumber = reg;
        v.offset128 = offset128;
        // The memcpy below reads 16 bytes, so a short list such as {1} has to be padded with zeros
        // first. The vector is taken by value for this reason.
        bytes.resize(16);
        std::memcpy(v.bytes, bytes.data(), 16);
        uint32_t n = 0;
        return DexamRegWrite(1, &v, &n, 0);
    }
};

// Pads an expected value with zeros to the 16 bytes that read() and readReg() deliver, so the
// vectors compare equal in length too.
std::vector<uint8_t> bytes16(std::vector<uint8_t> b) {
    b.resize(16);
    return b;
}

TEST(DexamBaseRegisters, ValuesByWidthAndLsbOffset) {
    // Each case runs in the order of its fields: raw is put in place, read is compared, then
    // written is sent to the same bank, so rawAfter results from raw and written together.
    struct Case {
        const char* what;
        uint32_t bits, lsb;
        std::vector<uint8_t> raw;       // what the accessor holds
        uint16_t offset128;
        std::vector<uint8_t> read;      // what the debugger sees
        std::vector<uint8_t> written;   // the debugger writes this...
        std::vector<uint8_t> rawAfter;  // ...and the accessor then holds this
    };
    // Bytes are little-endian. For 8 bits at lsb 4, raw 0F F0 is 0xF00F; shifted right by 4 and
    // cut to 8 bits it reads 0x00. Writing 0x3C replaces bits 4 to 11, giving 0xF3CF, stored as CF
    // F3, with both outer nibbles kept. In the 192-bit case chunk 1 starts at byte 16 and ends
    // with byte 23, so 0x33 in byte 24 is neither read nor changed.
    const Case cases[] = {
        {"1 bit", 1, 0, {0xFF}, 0, {0x01}, {0x00}, {0xFE}},
        {"8 bits at lsb 4", 8, 4, {0xA5}, 0, {0x0A}, {0x3C}, {0xC5, 0x03}},
        {"8 bits at lsb 4 keep their neighbours", 8, 4, {0x0F, 0xF0}, 0, {0x00}, {0x3C}, {0xCF, 0xF3}},
        {"12 bits", 12, 0, {0xFF, 0xFF}, 0, {0xFF, 0x0F}, {0x00, 0x00}, {0x00, 0xF0}},
        {"16 bits", 16, 0, {0x34, 0x12}, 0, {0x34, 0x12}, {0x78, 0x56}, {0x78, 0x56}},
        {"64 bits", 64, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1},
         {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {"128 bits", 128, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {0xEE}, {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 17}},
        {"128 bits at lsb 8", 128, 8, {0xAA, 1, 2, 3}, 0, {1, 2, 3}, {9}, {0xAA, 9}},
        {"192 bits, second chunk", 192, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0, 0, 0, 0, 0,
                                           0, 0x33},
         1, {0x11, 0x22}, {0x44}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0, 0, 0, 0, 0, 0x33}},
    };
    for (const Case& c : cases) {
        // A fresh bank for each case lets every case use register number 1 and keeps bytes of an
        // earlier case out of the store.
        RegisterBank bank;
        bank.add(1, c.bits, c.lsb);
        bank.setRaw(1, c.raw);
        EXPECT_EQ(bank.read(1, c.offset128), bytes16(c.read)) << c.what;
        EXPECT_EQ(bank.write(1, c.written, c.offset128), DEXAM_STATUS_OK) << c.what;
        // The case is const and lists just the leading bytes. The copy is padded to the store's 32
        // bytes, so the comparison also catches a write that strays beyond the listed ones.
        std::vector<uint8_t> expected = c.rawAfter;
        expected.resize(32);
        EXPECT_EQ(bank.raw[1], expected) << c.what;
    }
}

// A string longer than 16 characters is read and written through offset128, one chunk per access.
// Reading cuts the text into chunks, while writing has to gather the chunks and hand the accessor
// one whole text.
TEST(DexamBaseRegisters, StringRegistersTravelIn16ByteChunks) {
    RegisterBank bank;
    // A string register needs no width here: 0 bits are given, and the length comes from the text
    // itself.
    bank.add(3, 0, 0, DEXAM_REGTYPE_STRING);
    const std::string text = "0123456789abcdefGHIJKLMNOPQRSTUVwxyz!?.,";  // 40 characters
    bank.texts[3] = text;
    // Builds the expected chunk with a zero-filled tail. From 32, 40 - 32 = 8 characters remain,
    // so bytes 8 to 15 are zero. from must not exceed the text size, as the unsigned subtraction
    // would wrap, which is why chunk 3 is compared with plain zeros below.
    auto chunk = [&](std::size_t from) {
        std::vector<uint8_t> b(16, 0);
        std::memcpy(b.data(), text.data() + from, std::min<std::size_t>(16, text.size() - from));
        return b;
    };
    EXPECT_EQ(bank.read(3, 0), chunk(0));
    EXPECT_EQ(bank.read(3, 1), chunk(16));
    EXPECT_EQ(bank.read(3, 2), chunk(32));
    EXPECT_EQ(bank.read(3, 3), std::vector<uint8_t>(16, 0)) << "past the text: zeros";

    const std::string next = "A new value that spans three chunks";
    // The text has 35 characters, so k runs over 0, 1 and 2, and the last chunk carries 3
    // characters followed by 13 zeros. With <=, a text of exactly 16 or 32 characters would still
    // be followed by one chunk of zeros, which marks its end.
    for (uint16_t k = 0; k * 16 <= next.size(); ++k) {
        std::vector<uint8_t> b(16, 0);
        std::memcpy(b.data(), next.data() + k * 16, std::min<std::size_t>(16, next.size() - k * 16));
        ASSERT_EQ(bank.write(3, b, k), DEXAM_STATUS_OK);
    }
    // Three writes must lead to a single call of writeString with the joined text. Passing each
    // chunk on would leave three entries here.
    EXPECT_EQ(bank.stringWrites, std::vector<std::string>{next}) << "stored once, when complete";
}

TEST(DexamBaseRegisters, CompoundRegistersAccessRightsAndRefresh) {
    RegisterBank bank;
    RefreshCounter debugger;
    const std::vector<uint8_t> all(16, 1);
    bank.DexamXfaceAddCallback(&debugger, all.data());
    // The parent has to come first, since a field is checked against the registers already added.
    // Fields 11 and 12 describe the low and the high 16 bits of register 10. The bank still keeps
    // a separate store per number, so this test looks at the structure and not at field values.
    bank.add(10, 32, 0);
    bank.add(11, 16, 0, DEXAM_REGTYPE_HEX, 10);
    bank.add(12, 16, 16, DEXAM_REGTYPE_HEX, 10);
    // The refusal is reported on stdout while the register is being added, so the capture has to
    // enclose this one call.
    testing::internal::CaptureStdout();
    bank.add(13, 8, 0, DEXAM_REGTYPE_HEX, 99);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DexamBase::construct, component 'bank':  Component register 'R13' references no existing compound "
              "register with registerId 99. The register is not added.\n");
    bank.add(14, 32, 0, DEXAM_REGTYPE_HEX, 0xFFFFFFFFu, DEXAM_REG_READ_ONLY);

    DexamRegInfo_t infos[8];
    uint32_t n = 0;
    // Group 0xFFFFFFFF asks for the registers of every group. The array has room for 8, so a
    // wrongly kept register 13 would raise n from 4 to 5 instead of being cut off.
    ASSERT_EQ(bank.DexamRegGetMap(0xFFFFFFFFu, 0, 8, &n, infos), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 4u) << "the refused field is absent";
    // Register 10 was added with the hex type. Taking in fields is what makes it report itself as
    // compound, with the number of its fields as count.
    EXPECT_EQ(infos[0].details.type, uint32_t{DEXAM_REGTYPE_Compound});
    EXPECT_EQ(infos[0].details.count, 2u);
    uint32_t fields[4];
    ASSERT_EQ(bank.DexamRegGetCompound(10, 0, 4, &n, fields), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(fields[0], 11u);
    EXPECT_EQ(fields[1], 12u);

    EXPECT_EQ(bank.write(14, {1}), DEXAM_STATUS_PermissionDenied);
    DexamRegValue_t v{};
    v.regNumber = 10;
    // Register 10 itself may be read and written. The read is refused because of the attribute
    // carried in the request, so that attribute is checked in addition to the register's own.
    v.attribute = DEXAM_REG_WRITE_ONLY;
    EXPECT_EQ(bank.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_PermissionDenied);
    EXPECT_TRUE(debugger.reasons.empty()) << "a refused write sends no refresh";
    // The successful write comes last, so the single entry expected below can have no other
    // source. It also shows that a compound register can be written under its own number.
    EXPECT_EQ(bank.write(10, {1}), DEXAM_STATUS_OK);
    EXPECT_EQ(debugger.reasons, std::vector<uint32_t>{DEXAM_REFRESH_REASON_REGISTERS});
}

// One 8-bit space over 256 bytes, units of 1 and 4 bytes.
struct Memory : DexamBase {
    // Built with parentheses on the right of =, for 256 zero bytes. A braced list would be taken
    // as the elements themselves.
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x100, 0);
    // Kept so that a test can still change the accessor after construction, as the translation
    // test does.
    MemoryBlock* block;
    Memory() : DexamBase("mem", nullptr) {
        // Both the space and the block end at 0xFF inclusive, which gives 256 addresses of 8 bits
        // and matches the size of ram. The block refers to its space through the id 0.
        AddMemorySpace("ram", "ram", 0, 8, 0xFF, 0, false, false, false);
        MemoryBlock* b = block = AddMemoryBlock(0, "ram", "ram", 0xFFFF, 0, 0xFF, 0, DEXAM_MEM_ReadWrite);
        // Unit size 1 is accepted without an entry being made here. Adding 4 in the second slot
        // allows units of 4 bytes, while 2 and 3 stay refused.
        b->info.supportedMultiplesOfMAU[1] = 4;
        b->accessor.object = this;
        b->accessor.read = [](void* o, uint32_t, uint32_t, uint64_t off, uint32_t units, uint32_t size, uint8_t* d,
                              bool) {
            // There is no bounds check here. The copy relies on the request having been cut to the
            // block beforehand: 8 units from 0xFB would otherwise run 3 bytes past the end of ram.
            std::memcpy(d, static_cast<Memory*>(o)->ram.data() + off, std::size_t{units} * size);
            return 0;
        };
        b->accessor.write = [](void* o, uint32_t, uint32_t, uint64_t off, uint32_t units, uint32_t size,
                               const uint8_t* d, bool) {
            std::memcpy(static_cast<Memory*>(o)->ram.data() + off, d, std::size_t{units} * size);
            return 0;
        };
    }
};

TEST(DexamBaseMemory, BlockEndsAndUnitSizes) {
    Memory m;
    RefreshCounter debugger;
    const std::vector<uint8_t> all(16, 1);
    m.DexamXfaceAddCallback(&debugger, all.data());
    // Gives each byte its own address as value, so a read byte tells where it came from.
    for (int i = 0; i < 0x100; ++i) m.ram[i] = static_cast<uint8_t>(i);
    DexamAddress_t at{};
    at.location.addr = 0xFB;
    uint8_t data[8] = {};
    // Starts at a value no correct answer gives, so the check on n proves that the call set it.
    uint32_t n = 99;
    // From 0xFB to 0xFF there are 5 bytes, so 5 of the 8 units are delivered and the status is
    // still OK. A caller has to look at n to notice the short read.
    ASSERT_EQ(m.DexamMemRead(at, 8, 1, data, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 5u) << "units beyond the block are not read";
    EXPECT_EQ(data[4], 0xFF);

    const uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A write across the end is treated differently from a read: the 5 units that fit are stored
    // and counted, yet the status is an error and no refresh is sent although memory has changed.
    EXPECT_EQ(m.DexamMemWrite(at, 8, 1, out, &n, 0), DEXAM_STATUS_GeneralError);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(m.ram[0xFF], 5) << "what fitted is written";
    EXPECT_TRUE(debugger.reasons.empty());
    at.location.addr = 0x10;
    // n counts units and not bytes: 2 units of 4 bytes fill 0x10 to 0x17, so the eighth byte lands
    // in 0x17.
    EXPECT_EQ(m.DexamMemWrite(at, 2, 4, out, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m.ram[0x17], 8);
    EXPECT_EQ(debugger.reasons, std::vector<uint32_t>{DEXAM_REFRESH_REASON_MEMORY});

    struct Case {
        uint32_t unitSize;
        uint8_t sideEffects;
        DexamReturn_t status;
    };
    // Sizes 2 and 3 are valid numbers that the block does not list, which gives ArgNotSupported. A
    // size of 0 or a side effect value of 2 is no valid argument at all and gives IllegalArgument.
    const Case cases[] = {{3, 0, DEXAM_STATUS_ArgNotSupported}, {2, 0, DEXAM_STATUS_ArgNotSupported},
                          {4, 0, DEXAM_STATUS_OK}, {0, 0, DEXAM_STATUS_IllegalArgument},
                          {1, 2, DEXAM_STATUS_IllegalArgument}};
    for (const Case& c : cases) EXPECT_EQ(m.DexamMemRead(at, 1, c.unitSize, data, &n, c.sideEffects), c.status) << c.unitSize;
    at.location.spaceId = 5;
    EXPECT_EQ(m.DexamMemRead(at, 1, 1, data, &n, 0), DEXAM_STATUS_ArgNotSupported);
}

TEST(DexamBaseMemory, DebuggersNumberSpacesByPositionAccessorsSeeTheComponentsId) {
    struct TwoSpaces : DexamBase {
        std::vector<uint32_t> idsSeen;
        TwoSpaces() : DexamBase("two", nullptr) {
            // The ids are neither positions nor in ascending order, so mixing up id and position
            // cannot go unnoticed: id 7 gets position 0 and id 3 gets position 1.
            for (uint32_t id : {7u, 3u}) {
                AddMemorySpace("s" + std::to_string(id), "", id, 8, 0xF, 0, false, false, false);
                MemoryBlock* b = AddMemoryBlock(id, "b", "", 0xFFFF, 0, 0xF, 0, DEXAM_MEM_ReadWrite);
                b->accessor.object = this;
                b->accessor.read = [](void* o, uint32_t space, uint32_t, uint64_t, uint32_t units, uint32_t size,
                                      uint8_t* d, bool) {
                    static_cast<TwoSpaces*>(o)->idsSeen.push_back(space);
                    // Fills the data with the space id, so the byte read back names the space that
                    // answered.
                    std::memset(d, static_cast<int>(space), std::size_t{units} * size);
                    return 0;
                };
            }
        }
    } t;
    DexamMemSpaceInfo_t spaces[2];
    uint32_t n = 0;
    ASSERT_EQ(t.DexamMemGetSpaces(0, 2, &n, spaces), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(spaces[1].memSpaceName, "s3");
    EXPECT_EQ(spaces[1].memSpaceId, 1u);
    DexamAddress_t at{};
    // Position 1 has to be translated to the component's id 3 before the accessor is called. Both
    // the byte and idsSeen confirm it.
    at.location.spaceId = 1;
    uint8_t byte = 0;
    ASSERT_EQ(t.DexamMemRead(at, 1, 1, &byte, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(byte, 3);
    EXPECT_EQ(t.idsSeen, std::vector<uint32_t>{3});
    at.location.spaceId = 7;  // a component id is no debugger number
    EXPECT_EQ(t.DexamMemRead(at, 1, 1, &byte, &n, 0), DEXAM_STATUS_ArgNotSupported);
    DexamMemBlockInfo_t blocks[1];
    n = 99;
    // Asking for the blocks of an unknown space is no error, unlike reading from it: the status is
    // OK and n is set to 0.
    EXPECT_EQ(t.DexamMemGetBlocks(7, 0, 1, &n, blocks), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

// The composite lists its own registers first, then those of its children in the order of their
// paths, and numbers groups, registers and spaces anew. An access with such a number has to be led
// back to the child and to the child's own number.
TEST(DexamBaseChildView, ACompositeShowsItsChildrenRenamed) {
    RegisterBank a, b, top;
    a.add(0, 32, 0);
    b.add(0, 32, 0);
    b.add(1, 32, 0);
    top.add(0, 32, 0);
    a.setRaw(0, {0xA1});
    b.setRaw(1, {0xB2});
    a.AddMemorySpace("mem", "", 0, 8, 0xFF, 0, false, false, false);
    b.AddMemorySpace("mem", "", 0, 8, 0xFF, 0, false, false, false);
    Memory bm;  // stands in for b's memory: one 256-byte block
    bm.ram[3] = 0x77;
    // The map also holds top itself under its own name. That entry must not be shown a second
    // time: the 2 groups expected below are top's own and a's, and the 2 spaces are those of a and
    // bm.
    std::map<std::string, Dexam*> children{{"top.sub.a", &a}, {"top.sub.b", &bm}, {"bank", &top}};
    top.setChildMap(children);
    top.markShowsChildren();

    DexamTargetFeatures_t f{};
    ASSERT_EQ(top.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_EQ(f.nrRegisterGroups, 2u);
    EXPECT_EQ(f.nrMemSpaces, 2u);

    // Now with b's registers too.
    RegisterBank top2;
    top2.add(0, 32, 0);
    // Here the group prefix is the last part of the child's path, so "top.sub.a" gives "a.G". The
    // memory spaces of top further down keep more of the path and appear as "sub.a.mem".
    top2.setChildMap({{"top.sub.a", &a}, {"top.sub.b", &b}});
    top2.markShowsChildren();
    DexamRegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(top2.DexamRegGetGroups(0, 4, &n, groups), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(groups[0].name, "G");
    EXPECT_STREQ(groups[1].name, "a.G");
    EXPECT_STREQ(groups[2].name, "b.G");
    EXPECT_EQ(groups[2].groupID, 2u);

    DexamRegInfo_t regs[4];
    // Group 2 is b's. Numbers 0 and 1 are taken by top2's register and a's, so b's registers 0 and
    // 1 appear as 2 and 3.
    ASSERT_EQ(top2.DexamRegGetMap(2, 0, 4, &n, regs), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(regs[0].regNumber, 2u);
    EXPECT_EQ(regs[1].regNumber, 3u);
    ASSERT_EQ(top2.DexamRegGetMap(0xFFFFFFFFu, 0, 4, &n, regs), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 4u);

    DexamRegValue_t v[2]{};
    v[0].regNumber = 1;  // a's register
    v[1].regNumber = 3;  // b's second register
    ASSERT_EQ(top2.DexamRegRead(1, &v[0], &n, 0), DEXAM_STATUS_OK);
    // Number 3 reaches b's register 1, which holds 0xB2. The request must still carry 3
    // afterwards, although the child knows the register by another number.
    ASSERT_EQ(top2.DexamRegRead(1, &v[1], &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(v[0].bytes[0], 0xA1);
    EXPECT_EQ(v[1].bytes[0], 0xB2);
    EXPECT_EQ(v[1].regNumber, 3u) << "the number is given back";

    DexamMemSpaceInfo_t spaces[4];
    ASSERT_EQ(top.DexamMemGetSpaces(0, 4, &n, spaces), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(spaces[0].memSpaceName, "sub.a.mem");
    EXPECT_STREQ(spaces[1].memSpaceName, "sub.b.ram");
    EXPECT_EQ(spaces[1].memSpaceId, 1u);
    DexamAddress_t at{};
    // Space 1 of the composite is space 0 of bm, and the address passes through unchanged.
    at.location.spaceId = 1;
    at.location.addr = 3;
    uint8_t byte = 0;
    ASSERT_EQ(top.DexamMemRead(at, 1, 1, &byte, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(byte, 0x77);
}

}  // namespace

namespace {

// Registers served from the adapter's own variables.
struct Variables : DexamBase {
    bool flag = true;
    uint8_t u8 = 0xA5;
    uint16_t u16 = 0x1234;
    uint32_t u32 = 0xDEADBEEF;
    uint64_t u64 = 0x0102030405060708ull;
    // A 12-bit register backed by a 16-bit variable, for which there is no default access.
    uint16_t u12 = 0xFFF;
    std::string text = "hello";
    Variables() : DexamBase("vars", nullptr) {}
    // Sets the variable and the tag but no functions, so AddRegister has to choose the default
    // access itself. The returned number is also the table entry named in its messages.
    uint32_t add(const char* name, uint32_t bits, void* value, uint32_t lsb = 0,
                 uint32_t display = DEXAM_REGTYPE_HEX) {
        const RegisterDescription d = describe("V", name, next, bits, lsb, display);
        RegisterAccessor a;
        a.value = value;
        a.tag = next;
        AddRegister(d, a);
        return next++;
    }
    uint32_t next = 0;
};

// Reports the status and fills out with 16 bytes even when the read fails, so a caller must look
// at the status first.
DexamReturn_t readReg(DexamBase& b, uint32_t reg, std::vector<uint8_t>& out) {
    DexamRegValue_t v{};
    v.regNumber = reg;
    uint32_t n = 0;
    const DexamReturn_t st = b.DexamRegRead(1, &v, &n, 0);
    out.assign(v.bytes, v.bytes + 16);
    return st;
}

DexamReturn_t writeReg(DexamBase& b, uint32_t reg, std::vector<uint8_t> bytes) {
    DexamRegValue_t v{};
    v.regNumber = reg;
    bytes.resize(16);
    std::memcpy(v.bytes, bytes.data(), 16);
    uint32_t n = 0;
    return b.DexamRegWrite(1, &v, &n, 0);
}

}  // namespace

TEST(DexamBaseRegisters, VariablesServeRegistersWithoutFunctions) {
    Variables v;
    // The messages appear on stderr while the registers are being added, so the capture starts
    // before the first of them. Entries 5 and 6 yield two each, for reading and writing; the
    // string register yields none despite its width of 0.
    testing::internal::CaptureStderr();
    const uint32_t flag = v.add("flag", 1, &v.flag);
    const uint32_t u8 = v.add("u8", 8, &v.u8);
    const uint32_t u16 = v.add("u16", 16, &v.u16);
    const uint32_t u32 = v.add("u32", 32, &v.u32);
    const uint32_t u64 = v.add("u64", 64, &v.u64);
    const uint32_t u12 = v.add("u12", 12, &v.u12);
    // Uses the same variable as u16, but the offset of 4 rules out a default, as that would have
    // to shift and merge bits.
    const uint32_t shifted = v.add("shifted", 8, &v.u16, 4);
    const uint32_t text = v.add("text", 0, &v.text, 0, DEXAM_REGTYPE_STRING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DexamBase::AddRegister: Cannot assign default register access read function for register table "
              "entry 5, bitwidth 12\n"
              "DexamBase::AddRegister: Cannot assign default register access write function for register table "
              "entry 5, bitwidth 12\n"
              "DexamBase::AddRegister: Cannot assign default register access read function for register table "
              "entry 6, LSB offset 4\n"
              "DexamBase::AddRegister: Cannot assign default register access write function for register table "
              "entry 6, LSB offset 4\n");

    struct Case {
        uint32_t reg;
        std::vector<uint8_t> read;
        std::vector<uint8_t> written;
    };
    const Case cases[] = {
        {flag, {1}, {0}},
        {u8, {0xA5}, {0x5A}},
        {u16, {0x34, 0x12}, {0x78, 0x56}},
        {u32, {0xEF, 0xBE, 0xAD, 0xDE}, {1, 2, 3, 4}},
        {u64, {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    std::vector<uint8_t> got;
    for (const Case& c : cases) {
        ASSERT_EQ(readReg(v, c.reg, got), DEXAM_STATUS_OK) << c.reg;
        EXPECT_EQ(got, bytes16(c.read)) << c.reg;
        ASSERT_EQ(writeReg(v, c.reg, c.written), DEXAM_STATUS_OK) << c.reg;
        ASSERT_EQ(readReg(v, c.reg, got), DEXAM_STATUS_OK) << c.reg;
        EXPECT_EQ(got, bytes16(c.written)) << c.reg;
    }
    // Looks at the variables themselves, since a read back through the registers alone would not
    // show that the bytes went there. The bytes 78 56 make 0x5678.
    EXPECT_FALSE(v.flag);
    EXPECT_EQ(v.u16, 0x5678);
    EXPECT_EQ(v.u64, 0x0807060504030201ull);
    // No default could be chosen: refused, the variable untouched.
    EXPECT_EQ(readReg(v, u12, got), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(writeReg(v, shifted, {1}), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(v.u12, 0xFFF);

    ASSERT_EQ(readReg(v, text, got), DEXAM_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.data()), "hello");
    ASSERT_EQ(writeReg(v, text, {'b', 'y', 'e'}), DEXAM_STATUS_OK);
    EXPECT_EQ(v.text, "bye");
}

TEST(DexamBaseRegisters, WithoutFunctionsOrVariableTheHooksAnswer) {
    // Overrides the numeric read alone. The other hooks keep the base behaviour, which prints a
    // message on stdout and has the access answered with CmdNotSupported.
    struct Hooked : DexamBase {
        std::vector<uint32_t> tags;
        explicit Hooked(std::string name) : DexamBase(std::move(name), nullptr) {}
        int RegisterRead(uint32_t tag, uint8_t* b, std::size_t, bool) override {
            tags.push_back(tag);
            b[0] = 0x42;
            return ACCESS_FUNC_OK;
        }
    };
    Hooked h("hooked");
    RegisterDescription d;
    d.group = "G";
    d.name = "R";
    d.regNumber = 0;
    d.bitsWide = 8;
    RegisterAccessor a;
    // Differs from register number 0, so the tags recorded show that the hook receives the tag and
    // not the number.
    a.tag = 0x30;
    h.AddRegister(d, a);
    d.regNumber = 1;
    d.name = "S";
    d.display = DEXAM_REGTYPE_STRING;
    h.AddRegister(d, a);
    std::vector<uint8_t> got;
    ASSERT_EQ(readReg(h, 0, got), DEXAM_STATUS_OK);
    EXPECT_EQ(got[0], 0x42);
    EXPECT_EQ(h.tags, std::vector<uint32_t>{0x30});
    testing::internal::CaptureStdout();
    EXPECT_EQ(readReg(h, 1, got), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(writeReg(h, 0, {1}), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DexamBase::RegisterReadString not implemented for component 'hooked'\n"
              "DexamBase::RegisterWrite not implemented for component 'hooked'\n");
}

TEST(DexamBaseRegisters, ARegisterJoinsEveryGroupItsGroupsTextNames) {
    RegisterBank bank;
    RegisterDescription d;
    d.name = "SHARED";
    // The text is split at commas, blanks around a name are removed and the empty middle part is
    // dropped, which leaves Core and Debug.
    d.group = " Core , ,Debug";
    d.regNumber = 0;
    d.groupFlag = true;  // both groups it creates carry the flag
    bank.AddRegister(d, RegisterAccessor{});
    d.name = "ONLY";
    d.group = "Debug";
    d.regNumber = 1;
    d.groupFlag = false;  // joins a group: changes no flag
    bank.AddRegister(d, RegisterAccessor{});
    d.name = "PLAIN";
    d.group = "Plain";
    d.regNumber = 2;
    bank.AddRegister(d, RegisterAccessor{});
    DexamTargetFeatures_t f{};
    ASSERT_EQ(bank.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_EQ(f.nrRegisterGroups, 3u);
    DexamRegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(bank.DexamRegGetGroups(0, 4, &n, groups), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(groups[0].name, "Core");
    EXPECT_EQ(groups[0].numRegsInGroup, 1u);
    EXPECT_STREQ(groups[1].name, "Debug");
    EXPECT_EQ(groups[1].groupID, 1u);
    EXPECT_EQ(groups[1].numRegsInGroup, 2u);
    EXPECT_EQ(groups[0].isPseudo, 1);
    EXPECT_EQ(groups[1].isPseudo, 1);
    EXPECT_EQ(groups[2].isPseudo, 0);
    DexamRegInfo_t all[5];
    // Counts entries and not registers: Core has 1, Debug 2 and Plain 1, so three registers give 4
    // entries.
    ASSERT_EQ(bank.DexamRegGetMap(0xFFFFFFFFu, 0, 5, &n, all), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(all[0].name, "SHARED");
    EXPECT_STREQ(all[1].name, "SHARED");  // listed once per group
    EXPECT_STREQ(all[2].name, "ONLY");
}

TEST(DexamBaseMemory, TranslationAnswersThroughTheBlockHoldingTheAddress) {
    Memory m;
    DexamAddress_t at{};
    at.location.addr = 0x20;
    DexamAddress_t none = m.VirtualToPhysical(at);
    EXPECT_EQ(none.location.spaceId, 0xFFFFFFFFu) << "a block without translation names no space";
    // Set after a first translation has already failed, so the accessor must be consulted on each
    // call. The result 0x1020 lies outside the space's 0 to 0xFF and is still passed on.
    m.block->accessor.translate = [](void*, uint32_t, uint64_t address, uint64_t* physical) {
        *physical = address + 0x1000;
        return 0;
    };
    const DexamAddress_t p = m.VirtualToPhysical(at);
    EXPECT_EQ(p.location.spaceId, 0u);
    EXPECT_EQ(p.location.addr, 0x1020u);
    at.location.spaceId = 4;
    // An unknown space gives the same answer as a block without translation, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(m.VirtualToPhysical(at).location.spaceId, 0xFFFFFFFFu);
}
