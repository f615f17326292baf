// The kit's two register kinds on a bank: how writes merge or replace and what reset gives.
#include "platform/register_kit/register_kit.h"

#include <gtest/gtest.h>

#include <span>

namespace {

using namespace KitsNS;

// Records what the callback register hands over: the number of calls and the last value.
struct Owner {
    int calls = 0;
    uint32_t seen = 0;
    void written(uint32_t value, uint32_t) {
        ++calls;
        seen = value;
    }
};

// Masked: one with mask 0, one whose reset value has bits outside its mask. Fields: one with
// constant bits and a reset value outside its fields, one that calls back.
constexpr BitFieldType kFields{0x00FF00F0, 0x0000C000};
// A masked write gives (old AND NOT mask) OR (value AND mask); a field write gives (value AND
// fields) OR constant, whatever was stored before. CALLS names no constant bits, so they are zero.
constexpr kestel::RegisterDef<Owner> kRows[] = {
    masked<Owner>("FROZEN", 0x0, ACCESS_READ_WRITE, 0x12345678, 0),
    masked<Owner>("MERGED", 0x4, ACCESS_READ_WRITE, 0xAB0000CD, 0x0000FF00),
    field<Owner>("FIELDS", 0x8, ACCESS_READ_WRITE, 0xFFFFFFFF, kFields),
    field<Owner>("CALLS", 0xC, ACCESS_READ_WRITE, 0, {0xF}, &Owner::written),
};

// One row of the sequence. Rows share one bank and run in order, so a row may build on the state
// left by the one before. A reset covers the whole bank: its offset just picks the register to
// check, and its value is unused.
struct Step {
    const char* what;
    uint32_t offset;
    bool write;  // else reset
    uint32_t value;
    uint32_t expected;
};

} // namespace

TEST(RegisterKit, MaskedRegistersMergeAndFieldRegistersReplaceWithinTheirMasks) {
    Owner owner;
    kestel::RegisterBank<Owner> bank{&owner, std::span<const kestel::RegisterDef<Owner>>(kRows)};
    EXPECT_EQ(bank.get(0x4), 0xAB0000CDu) << "a masked register starts at its reset value, unmasked";
    EXPECT_EQ(bank.get(0x8), 0x00FFC0F0u) << "a field register starts at (reset AND fields) OR constant";
    // For example, 0x0F0F0F0F within the fields 0x00FF00F0 leaves 0x000F0000, and the constant
    // 0xC000 makes it 0x000FC000.
    const Step steps[] = {
        {"mask 0 keeps the reset value", 0x0, true, 0xFFFFFFFF, 0x12345678},
        {"mask 0, written 0", 0x0, true, 0, 0x12345678},
        {"merge: only the mask bits change", 0x4, true, 0xFFFFFFFF, 0xAB00FFCD},
        {"merge: the others keep their state", 0x4, true, 0, 0xAB0000CD},
        {"all ones: fields and constant bits", 0x8, true, 0xFFFFFFFF, 0x00FFC0F0},
        {"zero: the constant bits alone", 0x8, true, 0, 0x0000C000},
        {"bits outside the fields are dropped", 0x8, true, 0x0F0F0F0F, 0x000FC000},
        {"reset: masked back to its reset value", 0x4, false, 0, 0xAB0000CD},
        {"reset: fields back to (reset AND fields) OR constant", 0x8, false, 0, 0x00FFC0F0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Writes go by table index, so the offset is translated first; each offset used here has a
        // row in kRows.
        if (s.write)
            bank.writeRegister(static_cast<std::size_t>(bank.indexOf(s.offset)), s.value);
        else
            bank.reset();
        EXPECT_EQ(bank.get(s.offset), s.expected);
        uint64_t twice[2] = {};
        bank.read(s.offset, 4, twice[0]);
        bank.read(s.offset, 4, twice[1]);
        EXPECT_EQ(twice[0], twice[1]) << "reads change nothing";
    }
}

TEST(RegisterKit, ACallbackRegisterStoresBeforeItCallsItsOwner) {
    Owner owner;
    kestel::RegisterBank<Owner> bank{&owner, std::span<const kestel::RegisterDef<Owner>>(kRows)};
    bank.writeRegister(static_cast<std::size_t>(bank.indexOf(0xC)), 0x1234);
    // Exactly one call also shows that building the bank with its reset values did not reach the
    // owner. Of 0x1234 the mask 0xF keeps 4.
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(owner.seen, 0x4u) << "the owner sees the masked, stored value";
    EXPECT_EQ(bank.get(0xC), 0x4u);
}

TEST(RegisterKit, ConstantBitsInsideTheWritableMaskAreRefused) {
    // The constant bit 0x01 lies inside the fields 0xFF. Here the throw happens at run time; in a
    // constexpr table such as kRows it would stop the build, because a constant expression cannot
    // throw.
    EXPECT_THROW((void)field<Owner>("BAD", 0, ACCESS_READ_WRITE, 0, {0xFF, 0x01}), std::logic_error);
}
