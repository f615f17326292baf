// The adders' checks: name claims by scope, encodings, CPU types; look-ups; end-of-file sorts.
#include "cpi_test_support.h"

using namespace CPIPerClass::Utils;
using cpitest::StderrCapture;

namespace {

// Adds records straight to a CPIPerClassDefinitions object, with no CPI file involved, and
// compares return values, list lengths and captured stderr text. The classes come from cls, which
// gives them size 4 and takes the prohibited pairs last, although the record holds them before the
// instruction set. Order matters: a CPU type has to be added before a record names it, and the
// sorted order of defaults and values holds only after FinishDefinitions has run.
InstructionClass cls(std::string name, std::uint32_t mask, std::uint32_t value, EnumInstructSet iset,
                     std::string cpuType = "*", ProhibitedList prohibited = {}) {
    return {std::move(name), mask, value, std::move(prohibited), iset, std::move(cpuType), 4};
}

// Definitions that know the CPU types X and Y.
CPIPerClassDefinitions withTypes() {
    // X and Y are registered first because a class naming an unknown CPU type is refused with a
    // message of its own, which would hide the check under test.
    CPIPerClassDefinitions d;
    d.AddCpuType("X", {"K32"});
    d.AddCpuType("Y", {"*"});
    return d;
}

TEST(NameClaims, ClashOnlyInCompatibleScopes) {
    const std::string sameName = "ERROR: The same name \"A\" is used within the same instruction set and CPU type.\n";
    struct Case {
        const char* what;
        InstructionClass first, second;
        bool accepted;
    } cases[] = {
        {"other set", cls("A", 0xF0, 0x10, K32), cls("A", 0xF0, 0x20, K64), true},
        {"any set", cls("A", 0xF0, 0x10, K32), cls("A", 0xF0, 0x20, AnyInstructSet), false},
        {"other CPU type", cls("A", 0xF0, 0x10, K32, "X"), cls("A", 0xF0, 0x20, K32, "Y"), true},
        {"any CPU type", cls("A", 0xF0, 0x10, K32, "X"), cls("A", 0xF0, 0x20, K32, "*"), false},
        {"same scope", cls("A", 0xF0, 0x10, K32, "X"), cls("A", 0xF0, 0x20, K32, "X"), false},
    };
    for (const Case& c : cases) {
        CPIPerClassDefinitions d = withTypes();
        StderrCapture err;
        ASSERT_TRUE(d.AddClass(c.first)) << c.what;
        EXPECT_EQ(d.AddClass(c.second), c.accepted) << c.what;
        EXPECT_EQ(err.str(), c.accepted ? "" : sameName) << c.what;
        EXPECT_EQ(d.classes.size(), c.accepted ? 2u : 1u) << c.what;
        // A refused class must leave no claim behind, or its name would stay blocked without a
        // record: 2 and 2 after success, 1 and 1 after a refusal.
        EXPECT_EQ(d.nameClaims.size(), d.classes.size()) << c.what;
    }
}

TEST(NameClaims, GroupsAndMixInsShareTheRegister) {
    CPIPerClassDefinitions d;
    StderrCapture err;
    ASSERT_TRUE(d.AddClass(cls("A", 0xF0, 0x10, K32)));
    EXPECT_FALSE(d.AddGroup({"A", {"A"}, {}, AnyInstructSet, "*"}));
    EXPECT_TRUE(d.AddGroup({"A", {"A"}, {}, K64, "*"}));
    // A mix-in has no instruction set or CPU type, so a name already taken in some scope is enough
    // to refuse it.
    EXPECT_FALSE(d.AddMixIn({"A", "s", 1, 1}));
    EXPECT_TRUE(d.AddMixIn({"M", "s", 1, 1}));
    // The reverse holds too: the mix-in's claim on M covers Q2XE, although no other record here
    // uses that set.
    EXPECT_FALSE(d.AddClass(cls("M", 0xF0, 0x20, Q2XE)));
    EXPECT_EQ(err.str(),
              "ERROR: The same name \"A\" is used within the same instruction set and CPU type.\n"
              "ERROR: The same name \"A\" is used for a Mix-In as already exists.\n"
              "ERROR: The same name \"M\" is used within the same instruction set and CPU type.\n");
}

// Some rows break several rules at once to fix the order of the checks. In the first, 0x1F has
// bits outside 0xF0, the prohibited value 0x40 lies outside 0x30, and 0x30 overlaps 0xF0, yet only
// the first problem is reported. In the third, the pair {0x0F, 0x01} is valid, so the error must
// come from the second pair.
TEST(ClassChecks, MasksThenNameThenEncoding) {
    struct Case {
        const char* what;
        InstructionClass c;
        const char* message;
    } cases[] = {
        {"value outside mask", cls("B", 0xF0, 0x1F, K32, "*", {{0x30, 0x40}}), "ERROR: The Value isn't masked by the Mask\n"},
        {"prohibited value outside its mask", cls("B", 0xF0, 0x10, K32, "*", {{0x0F, 0x10}}),
         "ERROR: The prohibited value isn't masked by the prohibited mask\n"},
        {"masks share bits", cls("B", 0xF0, 0x10, K32, "*", {{0x0F, 0x01}, {0x30, 0x10}}),
         "ERROR: The Value Mask and Prohibited Mask have bits in common.\n"},
        {"unknown CPU type first", cls("B", 0xF0, 0x1F, K32, "Nope"),
         "Unknown Cpu Type: 'Nope' (Any user defined CPU Types must be defined before use)\n"},
        {"same encoding, pairs reordered", cls("B", 0xF00, 0x100, AnyInstructSet, "*", {{2, 0}, {1, 1}}),
         "Error: Instruction class \"B\" has the same encoding as \"A\" for the same instruction set and cpu type.\n"},
    };
    for (const Case& c : cases) {
        CPIPerClassDefinitions d;
        ASSERT_TRUE(d.AddClass(cls("A", 0xF00, 0x100, K32, "*", {{1, 1}, {2, 0}})));
        // Capturing starts after the setup class is in, so the compared text belongs to the
        // refused class alone.
        StderrCapture err;
        EXPECT_FALSE(d.AddClass(c.c)) << c.what;
        EXPECT_EQ(err.str(), c.message) << c.what;
        EXPECT_EQ(d.classes.size(), 1u) << c.what;
    }
    CPIPerClassDefinitions d;
    ASSERT_TRUE(d.AddClass(cls("A", 0xF00, 0x100, K32)));
    EXPECT_TRUE(d.AddClass(cls("B", 0xF00, 0x100, K64)));  // other set: same encoding allowed
}

TEST(CpuTypes, BuiltinUserDefinedAndMappings) {
    CPIPerClassDefinitions d;
    StderrCapture err;
    EXPECT_TRUE(d.IsKnownCpuType("*"));
    for (const std::string& builtin : CPIPerClassDefinitions::BuiltinCpuTypes()) EXPECT_TRUE(d.IsKnownCpuType(builtin));
    // The same mapping is refused here and accepted once Mine exists; the final count of 1 shows
    // that the refused attempt stored nothing.
    EXPECT_FALSE(d.AddCpuMapping("cpu0", "Mine"));
    EXPECT_TRUE(d.AddCpuType("Mine", {"K32", "*"}));
    EXPECT_TRUE(d.AddCpuType("Mine", {"Q2XE"}));  // defined twice: both kept
    EXPECT_TRUE(d.AddCpuMapping("cpu0", "Mine"));
    // The any type counts as known, as checked above, but is still refused as the target of a
    // mapping.
    EXPECT_FALSE(d.AddCpuMapping("cpu*", "*"));
    // Set names are case-sensitive, and one bad name discards the whole type: the two entries
    // counted next are both Mine.
    EXPECT_FALSE(d.AddCpuType("Bad", {"K32", "k64", "K32"}));
    EXPECT_EQ(d.cpuTypes.size(), 2u);
    EXPECT_EQ(d.cpuTypes[0].isets, (std::vector<EnumInstructSet>{K32, AnyInstructSet}));
    EXPECT_EQ(d.cpuMappings.size(), 1u);
    EXPECT_EQ(err.str(),
              "Unknown Cpu Type: 'Mine' (Any user defined CPU Types must be defined before use)\n"
              "ERROR: Nonsense to MapCPU to * (any) CPU\n"
              "Unknown Instruction Set : 'k64'\n");
}

TEST(FindRecords, FirstCompatibleInListOrder) {
    CPIPerClassDefinitions d = withTypes();
    ASSERT_TRUE(d.AddClass(cls("A", 0xF0, 0x10, K32, "X")));
    ASSERT_TRUE(d.AddClass(cls("A", 0xF0, 0x20, K64)));
    ASSERT_TRUE(d.AddGroup({"G", {"A"}, {}, AnyInstructSet, "Y"}));
    EXPECT_EQ(d.FindClass("A", K32, "X")->value, 0x10u);
    // Both classes named A fit a search for any set and any CPU type, so the one added first wins.
    EXPECT_EQ(d.FindClass("A", AnyInstructSet, "*")->value, 0x10u);
    // The first A is limited to K32, so the search moves on to the second, whose any CPU type also
    // covers X.
    EXPECT_EQ(d.FindClass("A", K64, "X")->value, 0x20u);
    EXPECT_FALSE(d.FindClass("A", K32, "Y"));
    EXPECT_FALSE(d.FindClass("a", K32, "X"));
    EXPECT_TRUE(d.FindGroup("G", Quibb, "Y"));
    EXPECT_FALSE(d.FindGroup("G", Quibb, "X"));
    EXPECT_FALSE(d.FindGroup("A", K32, "X"));
}

TEST(FinishDefinitions, SortsThenChecks) {
    CPIPerClassDefinitions d = withTypes();
    // The most specific default goes in first, so the sort has to move it behind the two any/any
    // entries, to index 2. Those two agree on 1 and therefore cause no error.
    ASSERT_TRUE(d.AddDefault("K32", "X", 4));
    ASSERT_TRUE(d.AddDefault("*", "*", 1));
    ASSERT_TRUE(d.AddDefault("*", "*", 1.0));
    ASSERT_TRUE(d.AddCpi("N", "K32", "X", 3));
    ASSERT_TRUE(d.AddCpi("N", "*", "*", 2));
    StderrCapture err;
    EXPECT_TRUE(d.FinishDefinitions());
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(d.defaults[2].cpi, 4);
    EXPECT_EQ(d.cpiValues[0].cpi, 2);

    // A differing any/any default fails before the ambiguity checks, the sort stays done.
    ASSERT_TRUE(d.AddDefault("*", "X", 5));
    // Together with the any/X default this leaves Q2XE on X with two equally good matches, but the
    // conflicting any/any values 1 and 2 are reported first and alone.
    ASSERT_TRUE(d.AddDefault("Q2XE", "*", 6));
    ASSERT_TRUE(d.AddDefault("*", "*", 2));
    EXPECT_FALSE(d.FinishDefinitions());
    EXPECT_EQ(err.str(), "Error: More than one default CPI matching any ISet with any CPU Typename.\n");
    // The any/any entries 1, 1 and 2 now come first, so index 2 holds 2 where it held 4 before.
    EXPECT_EQ(d.defaults[2].cpi, 2);
}

} // namespace
