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

// Registers whose accessors move raw bytes of a 32-byte store per tag.
struct RegisterBank : DexamBase {
    std::map<uint32_t, std::vector<uint8_t>> raw;
    std::map<uint32_t, std::string> texts;
    std::vector<std::string> stringWrites;

    RegisterBank() : DexamBase("bank", nullptr) {}

    void add(uint32_t regNumber, uint32_t bits, uint32_t lsb, uint32_t display = DEXAM_REGTYPE_HEX,
             uint32_t compound = 0xFFFFFFFFu, uint32_t attribute = DEXAM_REG_READ_WRITE) {
        RegisterDescription d;
        d.group = "G";
        d.name = "R" + std::to_string(regNumber);
        d.regNumber = regNumber;
        d.bitsWide = bits;
        d.lsbOffset = lsb;
        d.display = display;
        d.compoundRegNumber = compound;
        d.attribute = attribute;
        RegisterAccessor a;
        a.object = this;
        a.tag = regNumber;
        a.read = [](void* o, uint32_t tag, uint8_t* b, std::size_t n, bool) {
            auto& store = static_cast<RegisterBank*>(o)->raw[tag];
            store.resize(32);
            std::memcpy(b, store.data(), std::min(n, store.size()));
            return 0;
        };
        a.write = [](void* o, uint32_t tag, const uint8_t* b, std::size_t n, bool) {
            auto& store = static_cast<RegisterBank*>(o)->raw[tag];
            store.resize(32);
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
    std::vector<uint8_t> read(uint32_t reg, uint16_t offset128 = 0) {
        DexamRegValue_t v{};
        v.regNumber = reg;
        v.offset128 = offset128;
        uint32_t n = 0;
        EXPECT_EQ(DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
        EXPECT_EQ(n, 1u);
        return std::vector<uint8_t>(v.bytes, v.bytes + 16);
    }
    DexamReturn_t write(uint32_t reg, std::vector<uint8_t> bytes, uint16_t offset128 = 0) {
        DexamRegValue_t v{};
        v.regNumber = reg;
        v.offset128 = offset128;
        bytes.resize(16);
        std::memcpy(v.bytes, bytes.data(), 16);
        uint32_t n = 0;
        return DexamRegWrite(1, &v, &n, 0);
    }
};

std::vector<uint8_t> bytes16(std::vector<uint8_t> b) {
    b.resize(16);
    return b;
}

TEST(DexamBaseRegisters, ValuesByWidthAndLsbOffset) {
    struct Case {
        const char* what;
        uint32_t bits, lsb;
        std::vector<uint8_t> raw;       // what the accessor holds
        uint16_t offset128;
        std::vector<uint8_t> read;      // what the debugger sees
        std::vector<uint8_t> written;   // the debugger writes this...
        std::vector<uint8_t> rawAfter;  // ...and the accessor then holds this
    };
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
        RegisterBank bank;
        bank.add(1, c.bits, c.lsb);
        bank.setRaw(1, c.raw);
        EXPECT_EQ(bank.read(1, c.offset128), bytes16(c.read)) << c.what;
        EXPECT_EQ(bank.write(1, c.written, c.offset128), DEXAM_STATUS_OK) << c.what;
        std::vector<uint8_t> expected = c.rawAfter;
        expected.resize(32);
        EXPECT_EQ(bank.raw[1], expected) << c.what;
    }
}

TEST(DexamBaseRegisters, StringRegistersTravelIn16ByteChunks) {
    RegisterBank bank;
    bank.add(3, 0, 0, DEXAM_REGTYPE_STRING);
    const std::string text = "0123456789abcdefGHIJKLMNOPQRSTUVwxyz!?.,";  // 40 characters
    bank.texts[3] = text;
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
    for (uint16_t k = 0; k * 16 <= next.size(); ++k) {
        std::vector<uint8_t> b(16, 0);
        std::memcpy(b.data(), next.data() + k * 16, std::min<std::size_t>(16, next.size() - k * 16));
        ASSERT_EQ(bank.write(3, b, k), DEXAM_STATUS_OK);
    }
    EXPECT_EQ(bank.stringWrites, std::vector<std::string>{next}) << "stored once, when complete";
}

TEST(DexamBaseRegisters, CompoundRegistersAccessRightsAndRefresh) {
    RegisterBank bank;
    RefreshCounter debugger;
    const std::vector<uint8_t> all(16, 1);
    bank.DexamXfaceAddCallback(&debugger, all.data());
    bank.add(10, 32, 0);
    bank.add(11, 16, 0, DEXAM_REGTYPE_HEX, 10);
    bank.add(12, 16, 16, DEXAM_REGTYPE_HEX, 10);
    testing::internal::CaptureStdout();
    bank.add(13, 8, 0, DEXAM_REGTYPE_HEX, 99);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DexamBase::construct, component 'bank':  Component register 'R13' references no existing compound "
              "register with registerId 99. The register is not added.\n");
    bank.add(14, 32, 0, DEXAM_REGTYPE_HEX, 0xFFFFFFFFu, DEXAM_REG_READ_ONLY);

    DexamRegInfo_t infos[8];
    uint32_t n = 0;
    ASSERT_EQ(bank.DexamRegGetMap(0xFFFFFFFFu, 0, 8, &n, infos), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 4u) << "the refused field is absent";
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
    v.attribute = DEXAM_REG_WRITE_ONLY;
    EXPECT_EQ(bank.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_PermissionDenied);
    EXPECT_TRUE(debugger.reasons.empty()) << "a refused write sends no refresh";
    EXPECT_EQ(bank.write(10, {1}), DEXAM_STATUS_OK);
    EXPECT_EQ(debugger.reasons, std::vector<uint32_t>{DEXAM_REFRESH_REASON_REGISTERS});
}

// One 8-bit space over 256 bytes, units of 1 and 4 bytes.
struct Memory : DexamBase {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x100, 0);
    Memory() : DexamBase("mem", nullptr) {
        AddMemorySpace("ram", "ram", 0, 8, 0xFF, 0, false, false, false);
        MemoryBlock* b = AddMemoryBlock(0, "ram", "ram", 0xFFFF, 0, 0xFF, 0, DEXAM_MEM_ReadWrite);
        b->info.supportedMultiplesOfMAU[1] = 4;
        b->accessor.object = this;
        b->accessor.read = [](void* o, uint32_t, uint32_t, uint64_t off, uint32_t units, uint32_t size, uint8_t* d,
                              bool) {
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
    for (int i = 0; i < 0x100; ++i) m.ram[i] = static_cast<uint8_t>(i);
    DexamAddress_t at{};
    at.location.addr = 0xFB;
    uint8_t data[8] = {};
    uint32_t n = 99;
    ASSERT_EQ(m.DexamMemRead(at, 8, 1, data, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 5u) << "units beyond the block are not read";
    EXPECT_EQ(data[4], 0xFF);

    const uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(m.DexamMemWrite(at, 8, 1, out, &n, 0), DEXAM_STATUS_GeneralError);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(m.ram[0xFF], 5) << "what fitted is written";
    EXPECT_TRUE(debugger.reasons.empty());
    at.location.addr = 0x10;
    EXPECT_EQ(m.DexamMemWrite(at, 2, 4, out, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m.ram[0x17], 8);
    EXPECT_EQ(debugger.reasons, std::vector<uint32_t>{DEXAM_REFRESH_REASON_MEMORY});

    struct Case {
        uint32_t unitSize;
        uint8_t sideEffects;
        DexamReturn_t status;
    };
    const Case cases[] = {{3, 0, DEXAM_STATUS_ArgNotSupported}, {2, 0, DEXAM_STATUS_ArgNotSupported},
                          {4, 0, DEXAM_STATUS_OK}, {0, 0, DEXAM_STATUS_IllegalArgument}};
    for (const Case& c : cases) EXPECT_EQ(m.DexamMemRead(at, 1, c.unitSize, data, &n, c.sideEffects), c.status) << c.unitSize;
    at.location.spaceId = 5;
    EXPECT_EQ(m.DexamMemRead(at, 1, 1, data, &n, 0), DEXAM_STATUS_ArgNotSupported);
}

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
    at.location.spaceId = 1;
    at.location.addr = 3;
    uint8_t byte = 0;
    ASSERT_EQ(top.DexamMemRead(at, 1, 1, &byte, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(byte, 0x77);
}

}  // namespace
