// Building CPI tables from definitions and answering the core's CPI queries.
#include "cpi_test_support.h"

#include "plugins/cpi/cpi_plugin_interface.h"
#include "plugins/cpi/cpi_profiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace CPIPerClass;
using cpitest::StderrCapture;
using cpitest::StdoutCapture;

namespace {

// Checks the way from CPI text to a cost per instruction: the text is parsed into definitions,
// BuildProfiles turns these into a default profile and one for each CPU type with its own tables,
// and a handler chosen by instance and type name answers ComputeCpi from them. The two helpers
// below cover that path for most tests, while others call group expansion, the opcode search or
// the pattern match directly. Profiles must outlive the plug-in object and its handlers, which
// work on them by reference. Messages are compared as text, so their wording is part of the
// contract.
struct Built {
    bool ok = false;
    std::string messages;
    // On the heap, so the profiles keep their address when a Built is moved, and references taken
    // to them stay good.
    std::unique_ptr<CPIPerClassProfiles> profiles = std::make_unique<CPIPerClassProfiles>();
};

// Parses first and records a failed parse as a test failure, yet still goes on to build. The
// capture begins after parsing, so messages holds what BuildProfiles wrote and nothing from the
// parser.
Built build(const std::string& text) {
    Built b;
    auto parsed = cpitest::parseText(text);
    EXPECT_EQ(parsed.rc, 0) << parsed.messages;
    StderrCapture capture;
    b.ok = BuildProfiles(*b.profiles, parsed.definitions);
    b.messages = capture.str();
    return b;
}

// Goes through a new plug-in object and handler for each query, so one query can't affect the
// next. Standard output is swallowed because choosing a profile prints a line; standard error is
// left alone for callers that compare it. The handler is destroyed before the plug-in goes out of
// scope.
double cpiOf(CPIPerClassProfiles& profiles, const char* instance, const char* type, std::uint32_t opcode,
             std::int32_t codeType) {
    PluginImplementation plugin(profiles);
    StdoutCapture quiet;
    kestel::CpiPluginHandlerInterface* h = plugin.CreateCpiHandler(instance, type);
    double cpi = h->ComputeCpi(opcode, codeType);
    plugin.DestroyCpiHandler(h);
    return cpi;
}

// The order of the MapCpu lines matters: board.mcu1 fits both patterns and must reach the narrower
// one first. LoadByte's mask 0x707F includes Load's 0x7F with the same low bits, so it nests
// inside Load. CAdd and Wide are defined once per set so that Quibb and Q2XE can give them
// different values.
const char* kFile = R"(DefineCpuType Big ISets=K32,K64,Quibb,Q2XE
DefineCpuType Small ISets=K32
MapCpu board.mcu* ToCpuType=Small
MapCpu board.* ToCpuType=Big
Defaults ISet=* Cpi=1.25
Defaults ISet=K64 Cpi=4 CpuType=Big
DefineClass Load Mask=0x7F Value=0x03 ISet=*
DefineClass LoadByte Mask=0x707F Value=0x0003 ISet=*
DefineClass Mul Mask=0xFE00007F Value=0x02000033 ISet=*
DefineClass CAdd Mask=0xE003 Value=0x8002 ISet=Quibb
DefineClass CAdd Mask=0xE003 Value=0x8002 ISet=Q2XE
DefineClass Wide Mask=0xF8000000 Value=0xF0000000 ISet=Quibb
DefineClass Wide Mask=0xF8000000 Value=0xF0000000 ISet=Q2XE
DefineGroup Memory ISet=* Classes=Load,LoadByte
DefineGroup Narrow ISet=Quibb Classes=CAdd,Wide
DefineGroup Narrow ISet=Q2XE Classes=CAdd,Wide
DefineCpi Memory ISet=* Cpi=3
DefineCpi LoadByte ISet=K32 Cpi=5 CpuType=Small
DefineCpi Mul ISet=* Cpi=7
DefineCpi Mul ISet=K64 Cpi=9 CpuType=Big
DefineCpi Narrow ISet=Quibb Cpi=0.5
DefineCpi Narrow ISet=Q2XE Cpi=0.75
)";

} // namespace

TEST(BuildProfiles, EmptyFileCostsOneForEveryInstruction) {
    Built b = build("# nothing\n");
    ASSERT_TRUE(b.ok) << b.messages;
    // In the two sets with mixed sizes, 0x8002 is a 2-byte instruction and 0xF0001234 a 4-byte
    // one, so both lookups have to fall through to the default.
    for (std::int32_t code : {CodeK32, CodeQuibb, CodeQ2XE, CodeK64})
        for (std::uint32_t op : {0x00000013u, 0x8002u, 0xF0001234u})
            EXPECT_EQ(cpiOf(*b.profiles, "cpu0", "Orvel-Q5", op, code), 1.0) << code << " " << op;
}

TEST(BuildProfiles, ComputeCpiTableForEachCodeType) {
    Built b = build(kFile);
    ASSERT_TRUE(b.ok) << b.messages;
    // Two rows traced: 0x00002003 & 0x7F is 0x03, so Load fits, but & 0x707F leaves 0x2003, so
    // LoadByte doesn't and the group's 3 applies. 0xF8000000 & 0xF8000000 stays 0xF8000000, which
    // isn't Wide's 0xF0000000, so the default 1.25 is returned.
    struct Case {
        const char* instance;
        std::uint32_t opcode;
        std::int32_t code;
        double cpi;
    } cases[] = {
        // Default profile: group values, class values, defaults.
        {"other", 0x00002003, CodeK32, 3},     // lw: Load via group
        {"other", 0x00000003, CodeK32, 3},     // lb: LoadByte via group, nested in Load
        {"other", 0x02000033, CodeK32, 7},     // mul
        {"other", 0x00000013, CodeK32, 1.25},  // no class: the default
        {"other", 0x02000033, CodeK64, 7},
        {"other", 0x00008002, CodeQuibb, 0.5},  // 2-byte root
        {"other", 0xF0000000, CodeQuibb, 0.5},  // 4-byte root
        {"other", 0xF8000000, CodeQuibb, 1.25},
        {"other", 0x00008002, CodeQ2XE, 0.75},
        // Big: copied from the default profile with its own K64 default and Mul value.
        {"board.cpu0", 0x02000033, CodeK64, 9},
        {"board.cpu0", 0x00000013, CodeK64, 4},
        {"board.cpu0", 0x00000013, CodeK32, 1.25},
        {"board.cpu0", 0x00002003, CodeK64, 3},
        // Small: its class value beats the group value for the same class.
        {"board.mcu1", 0x00000003, CodeK32, 5},
        {"board.mcu1", 0x00002003, CodeK32, 3},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(cpiOf(*b.profiles, c.instance, "Orvel-Q5", c.opcode, c.code), c.cpi)
            << c.instance << " 0x" << std::hex << c.opcode << " code " << c.code;
    // The default profile is a member of its own and not counted here: two CPU types give two
    // entries.
    ASSERT_EQ(b.profiles->cpuProfiles.size(), 2u);
    EXPECT_EQ(b.profiles->cpuProfiles[0].name, "Big");
    EXPECT_EQ(b.profiles->cpuMappings.size(), 2u);
}

TEST(ComputeCpi, UnsupportedCodeTypesReportAndReturnZero) {
    // The opcode used below is Mul, worth 7 in this file, so a result of 0 shows that an
    // unsupported code type gets neither a class value nor the 1.25 default.
    Built b = build(kFile);
    ASSERT_TRUE(b.ok) << b.messages;
    struct Case {
        std::int32_t code;
        const char* message;
    } cases[] = {{2, "CPIPerClas plugin doesn't support Vorkel Code\n"},
                 {5, "Unknown code type passed to ComputeCpi\n"},
                 {-1, "Unknown code type passed to ComputeCpi\n"}};
    for (const Case& c : cases) {
        // Works together with cpiOf, which captures standard output only; the complaint goes to
        // standard error and ends up here.
        StderrCapture capture;
        EXPECT_EQ(cpiOf(*b.profiles, "x", "y", 0x02000033, c.code), 0.0);
        EXPECT_EQ(capture.str(), c.message);
    }
}

TEST(BuildProfiles, GroupValueForAnyTypeOutweighsTheTypesOwnGroupValue) {
    // Type C has a group value of 2 of its own, yet the query gives 6, the value for any type. A
    // class value behaves the other way: in kFile, Small's own 5 for LoadByte beats the general 3.
    Built b = build(R"(DefineCpuType C ISets=K32
DefineClass A Mask=0xFF Value=0x01 ISet=*
DefineGroup G ISet=* Classes=A
DefineCpi G ISet=K32 Cpi=2 CpuType=C
DefineCpi G ISet=* Cpi=6
)");
    ASSERT_TRUE(b.ok) << b.messages;
    EXPECT_EQ(cpiOf(*b.profiles, "i", "C", 0x01, CodeK32), 6.0);
    // Orvel-Q5 has no profile here, so the default one answers, and ISet=* has put the value into
    // the K64 table as well.
    EXPECT_EQ(cpiOf(*b.profiles, "i", "Orvel-Q5", 0x01, CodeK64), 6.0);
    ASSERT_EQ(b.profiles->cpuProfiles.size(), 1u);
    EXPECT_EQ(b.profiles->cpuProfiles[0].name, "C");
}

TEST(BuildProfiles, FailuresNameTheirCause) {
    // The message is searched for as a substring, so a row can give the whole text or just its
    // telling part. In the last row 0x10 belongs to both classes: 0x10 & 0xF0 is 0x10 and 0x10 &
    // 0x0F is 0. The circular row expects two lines in succession, first the cycle and then the
    // group that could not be expanded.
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"any set needs a class per set",
         "DefineClass A Mask=0xFF Value=0x01 ISet=K32\nDefineCpi A ISet=* Cpi=2\n",
         "ERROR: Instruction Class or Group 'A' has no definition, when Instruction Set is 'K64' and the CPU "
         "Type is 'Default Veyra Core'.\n"},
        {"group member without a class",
         "DefineClass A Mask=0xFF Value=0x01 ISet=K32\nDefineGroup G ISet=K32 Classes=A,B\nDefineCpi G ISet=K32 "
         "Cpi=2\n",
         "ERROR: Instruction Class 'B' has no definition, when Instruction Set is 'K32' and the CPU Type is "
         "'Default Veyra Core'.\n"},
        {"circular groups",
         "DefineClass A Mask=0xFF Value=0x01 ISet=K32\nDefineGroup G ISet=K32 Classes=H,A\nDefineGroup H "
         "ISet=K32 Classes=G\nDefineCpi G ISet=K32 Cpi=2\n",
         "ERROR: Circular dependency detected: G contains H contains G\nERROR: Instruction Group 'G' could not be "
         "expanded, Instruction Set is 'K32' and the CPU Type is 'Default Veyra Core'.\n"},
        {"two classes for one opcode",
         "DefineClass A Mask=0xF0 Value=0x10 ISet=K32\nDefineClass B Mask=0x0F Value=0x00 ISet=K32\n"
         "DefineCpi A ISet=K32 Cpi=2\nDefineCpi B ISet=K32 Cpi=3\n",
         "maps to multiple instruction classes"},
    };
    for (const Case& c : cases) {
        Built b = build(c.text);
        EXPECT_FALSE(b.ok) << c.name;
        EXPECT_NE(b.messages.find(c.message), std::string::npos) << c.name << ": " << b.messages;
        EXPECT_TRUE(b.profiles->cpuMappings.empty()) << c.name;
    }
}

TEST(BuildProfiles, NestedClassDoesNotConflictAndMappingsOfAFailedBuildStayOut) {
    // B's mask covers all bits of A's and 0x12 & 0xF0 is 0x10, so B is a special case of A and no
    // conflict. 0x12 gets B's 3; 0x13 & 0xFF differs from 0x12 and falls back to A's 2.
    Built ok = build("DefineClass A Mask=0xF0 Value=0x10 ISet=K32\nDefineClass B Mask=0xFF Value=0x12 ISet=K32\n"
                     "DefineCpi A ISet=K32 Cpi=2\nDefineCpi B ISet=K32 Cpi=3\n");
    ASSERT_TRUE(ok.ok) << ok.messages;
    EXPECT_EQ(cpiOf(*ok.profiles, "i", "t", 0x12, CodeK32), 3.0);
    EXPECT_EQ(cpiOf(*ok.profiles, "i", "t", 0x13, CodeK32), 2.0);

    // The mapping itself is valid and comes first in the text; the build then fails since 0x10
    // fits both A and B. A failed build must leave cpuMappings as it was, here empty.
    Built bad = build("MapCpu x ToCpuType=Orvel-Q5\nDefineClass A Mask=0xF0 Value=0x10 ISet=K32\n"
                      "DefineClass B Mask=0x0F Value=0x00 ISet=K32\nDefineCpi A ISet=K32 Cpi=2\n"
                      "DefineCpi B ISet=K32 Cpi=3\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.profiles->cpuMappings.empty());
}

TEST(ExpandGroup, DepthSixtyFourExpandsSixtyFiveFails) {
    // With G1 at level 0, the class A sits at level 64 for depth 64, the last level accepted, and
    // at level 65 for depth 65.
    for (int depth : {64, 65}) {
        std::string text = "DefineClass A Mask=0xFF Value=0x01 ISet=K32\n";
        // G0 holds G1 ... G<depth> holds A; the members of G0 are level 0.
        for (int i = depth; i >= 0; --i)
            text += "DefineGroup G" + std::to_string(i) + " ISet=K32 Classes=" +
                    (i == depth ? std::string("A") : "G" + std::to_string(i + 1)) + "\n";
        auto parsed = cpitest::parseText(text);
        ASSERT_EQ(parsed.rc, 0) << parsed.messages;
        StderrCapture capture;
        auto names = ExpandGroup(parsed.definitions, "G0", Utils::K32, "*");
        if (depth == 64) {
            ASSERT_TRUE(names);
            EXPECT_EQ(*names, std::vector<std::string>{"A"});
        } else {
            EXPECT_FALSE(names);
            // The message spells out the whole path, from G0 through the 65 groups below it, so a
            // reader can see where the chain runs on.
            std::string expected = "ERROR: Aparently endless group indirection detected: G0";
            for (int i = 1; i <= 65; ++i) expected += " contains G" + std::to_string(i);
            EXPECT_EQ(capture.str(), expected + "\n");
        }
    }
}

// The members are walked in the order listed: A from G itself, then B and A from inside H, then
// G's own B. Repeated names stay in the result, so callers can't take it for a set.
TEST(ExpandGroup, ClassesReachedTwiceAreListedTwiceDepthFirst) {
    auto parsed = cpitest::parseText("DefineClass A Mask=0xFF Value=0x01 ISet=K32\n"
                                     "DefineClass B Mask=0xFF Value=0x02 ISet=K32\n"
                                     "DefineGroup H ISet=K32 Classes=B,A\nDefineGroup G ISet=K32 Classes=A,H,B\n");
    ASSERT_EQ(parsed.rc, 0) << parsed.messages;
    auto names = ExpandGroup(parsed.definitions, "G", Utils::K32, "*");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"A", "B", "A", "B"}));
}

// Groups that list one group twice, level upon level, reach 2^40 paths to one class: each
// group is expanded once, so the table is built at once and is the one a full walk gives.
TEST(ExpandGroup, AGroupReachedAgainIsExpandedOnce) {
    std::string text = "DefineClass A Mask=0x7F Value=0x13 ISet=K32\n"
                       "DefineClass B Mask=0x7F Value=0x33 ISet=K32\n"
                       "DefineGroup G0 ISet=K32 Classes=A,B\n";
    for (int i = 1; i <= 40; ++i)
        text += "DefineGroup G" + std::to_string(i) + " ISet=K32 Classes=G" + std::to_string(i - 1) + ",G" +
                std::to_string(i - 1) + "\n";
    // The group gives 2.5 to both classes, and the line for B then sets its own value, so the
    // build has to apply a class value over one that came through a group.
    text += "DefineCpi G40 ISet=K32 Cpi=2.5\nDefineCpi B ISet=K32 Cpi=4\n";
    auto parsed = cpitest::parseText(text);
    ASSERT_EQ(parsed.rc, 0) << parsed.messages;
    auto names = ExpandGroup(parsed.definitions, "G40", Utils::K32, "*");
    ASSERT_TRUE(names);
    // The second mention of a group already expanded adds nothing, so each class appears once
    // here, unlike a class that is listed directly and again in another group.
    EXPECT_EQ(*names, (std::vector<std::string>{"A", "B"}));

    Built b = build(text);
    ASSERT_TRUE(b.ok) << b.messages;
    EXPECT_EQ(cpiOf(*b.profiles, "cpu", "Orvel-Q5", 0x00000013, 0), 2.5);
    EXPECT_EQ(cpiOf(*b.profiles, "cpu", "Orvel-Q5", 0x00000033, 0), 4.0) << "the class value outweighs the group's";
    // A and B differ under the same mask and can't nest, so each is a root of its own; a root per
    // path would show up as a larger count.
    EXPECT_EQ(b.profiles->defaultProfile.tables[Utils::K32].roots.size(), 2u);
}

// A group expanded once is entered again where its levels, below a deeper point of reach,
// go past the limit: the file fails as a full walk would.
TEST(ExpandGroup, AGroupReachedAgainDeeperStillMeetsTheDepthLimit) {
    // C0 holds C1 ... C63 holds A: 63 levels below C0's members.
    std::string text = "DefineClass A Mask=0xFF Value=0x01 ISet=K32\n";
    for (int i = 63; i >= 0; --i)
        text += "DefineGroup C" + std::to_string(i) + " ISet=K32 Classes=" +
                (i == 63 ? std::string("A") : "C" + std::to_string(i + 1)) + "\n";
    text += "DefineGroup D ISet=K32 Classes=C0\n";
    // As a member of T, C0 is at level 0 and its class at level 64, which still passes. Through D
    // everything lies one level deeper, so the class reaches 65 and fails. With C0,D the group has
    // already been expanded successfully when D leads to it again, so remembering that it was done
    // isn't enough: the depth has to be looked at too.
    for (const auto& [members, fails] : {std::pair{"C0", false}, {"C0,D", true}, {"D,C0", true}}) {
        auto parsed = cpitest::parseText(text + "DefineGroup T ISet=K32 Classes=" + members + "\n");
        ASSERT_EQ(parsed.rc, 0) << parsed.messages;
        StderrCapture capture;
        auto names = ExpandGroup(parsed.definitions, "T", Utils::K32, "*");
        EXPECT_EQ(!names, fails) << members;
        if (fails) {
            // rfind with position 0 can match at the start only, so this tests for a prefix; the
            // rest of the long path is left unchecked.
            EXPECT_EQ(capture.str().rfind("ERROR: Aparently endless group indirection detected: T contains D contains "
                                          "C0 contains C1",
                                          0),
                      0u)
                << capture.str();
        }
    }
}

TEST(RepresentativeOpcode, AvoidsEveryProhibitedPattern) {
    // A pattern that shares no bits is avoided by inverting its value within its mask: {0xF, 0x3}
    // gives 0xC and {0xF0, 0x10} gives 0xE0. Two patterns that prohibit both values of bit 0 leave
    // no opcode. In the last row bits 1 and 2 belong to one pattern each and take the opposite of
    // its value, while shared bit 0 stays 0: 6 & 3 is 2, not 1, and 6 & 5 is 4, not 0.
    struct Case {
        std::uint32_t mask, value;
        ProhibitedList prohibited;
        std::optional<std::uint32_t> opcode;
    } cases[] = {
        {0xFF00, 0x1200, {}, 0x1200},
        {0xFF00, 0x1200, {{0xF, 0x3}, {0xF0, 0x10}}, 0x1200 | 0xC | 0xE0},
        {0xFF00, 0x1200, {{0x1, 0x0}, {0x1, 0x1}}, std::nullopt},
        // Overlapping masks: bit 0 shared, the search finds a value none of them matches.
        {0xF000, 0x1000, {{0x3, 0x1}, {0x5, 0x0}, {0x100, 0x0}}, 0x1000 | 0x100 | 0x6},
    };
    for (const Case& c : cases) {
        InstructionClass k;
        k.mask = c.mask;
        k.value = c.value;
        k.prohibited = c.prohibited;
        StderrCapture capture;
        auto op = RepresentativeOpcode(k);
        EXPECT_EQ(op, c.opcode) << std::hex << (op ? *op : 0);
        if (op) {
            // Checks the property itself besides the exact number, so a wrongly computed
            // expectation in the table would be noticed as well.
            for (const auto& p : c.prohibited) EXPECT_NE(*op & p.mask, p.value);
        } else {
            EXPECT_EQ(capture.str(), "ERROR: Couldn't find an opcode which could match this instruction.\n");
        }
    }
}

// Shared bits far beyond what could be counted through: the value is found all the same, the
// first one the count over the shared bits would reach, and none is found only where none exists.
TEST(RepresentativeOpcode, ManySharedBitsStillFindTheFirstAvoidingValue) {
    ProhibitedList counted;  // every word from 0 to 999 over the whole word
    for (std::uint32_t v = 0; v < 1000; ++v) counted.push_back({0xFFFFFFFF, v});
    // Both halves must be nonzero, which makes 0x00010001 the lowest candidate; the third pattern
    // prohibits exactly that word, so 0x00010002 is next.
    ProhibitedList halves{{0xFFFF0000, 0x00000000}, {0x0000FFFF, 0x00000000}, {0xFFFFFFFF, 0x00010001}};
    // Bits 0 and 31 have four combinations and each is prohibited, so the search has to end with
    // no value instead of running on.
    ProhibitedList allFour{{0x80000001, 0x0}, {0x80000001, 0x1}, {0x80000001, 0x80000000}, {0x80000001, 0x80000001}};
    struct Case {
        const char* what;
        ProhibitedList cluster;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"two full words", {{0xFFFFFFFF, 0x0}, {0xFFFFFFFF, 0x1}}, 0x2u},
        {"a thousand full words", counted, 1000u},
        {"both halves and their lowest ones", halves, 0x00010002u},
        {"every value of the shared bits", allFour, std::nullopt},
        {"a low byte", {{0xFF, 0x0}, {0xFF, 0x1}}, 0x2u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvoidingValue(c.cluster), c.value) << c.what;
        if (auto v = AvoidingValue(c.cluster)) {
            for (const auto& p : c.cluster) EXPECT_NE(*v & p.mask, p.value) << c.what;
        }
    }

    // A whole file whose class prohibits two values of its 25 other bits builds.
    Built b = build("DefineClass Op Mask=0x7F Value=0x13 ISet=K32 ProhibitedMask=0xFFFFFF80 ProhibitedValue=0x0 "
                    "ProhibitedMask=0xFFFFFF80 ProhibitedValue=0x80\nDefineCpi Op ISet=K32 Cpi=2\n");
    EXPECT_TRUE(b.ok) << b.messages;
    EXPECT_EQ(b.messages, "");
    // The upper 25 bits may be neither 0 nor 1, which excludes 0x13 and 0x93. 0x113 & 0xFFFFFF80
    // is 0x100, so the class still applies and gives 2.
    EXPECT_EQ(cpiOf(*b.profiles, "cpu", "Orvel-Q5", 0x113, 0), 2.0);
}

TEST(MatchInstancePattern, StarsMatchRunsWithoutBacktracking) {
    // A star ends at the first place where the text after it fits, and that choice is not revised.
    // For a*b against abab it ends at the first b, ab is left over and the match fails, although a
    // later b would fit. A star at the end takes whatever remains, even nothing.
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"cpu0", "cpu0", true},  {"cpu0", "cpu1", false},         {"cpu*", "cpu0", true},
        {"cpu*", "cpu", true},   {"cpu*", "cp", false},           {"*.core", "x.core", true},
        {"*.core", "a.core.b.core", false}, {"a*b", "ab", true},  {"a*b", "axb", true},
        {"a*b", "abab", false},  {"*", "", true},                 {"*", "anything", true},
        {"a**c", "abc", true},   {"*b*", "abc", true},            {"*x*", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchInstancePattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(CreateCpiHandler, ProfileChoiceAndMessages) {
    Built b = build(kFile);
    ASSERT_TRUE(b.ok) << b.messages;
    PluginImplementation plugin(*b.profiles);
    // The instance name is tried against the mappings first, in file order, then the type name
    // against the profiles, and otherwise the default is used. board.mcu0 fits both patterns and
    // gets Small from the first. Type names are case-sensitive, so big isn't Big. A second line is
    // printed only where a mapping has matched.
    struct Case {
        const char* instance;
        const char* type;
        const CorePerformanceProfile* profile;
        const char* output;
    } cases[] = {
        {"board.mcu0", "Orvel-Q5", &b.profiles->cpuProfiles[1],
         "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"board.mcu0\" of Type:\"Orvel-Q5\"\n"
         "CPIPerClassPlugin:board.mcu0 matched board.mcu* (mapped to Small)\n"},
        {"board.cpu", "X", &b.profiles->cpuProfiles[0],
         "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"board.cpu\" of Type:\"X\"\n"
         "CPIPerClassPlugin:board.cpu matched board.* (mapped to Big)\n"},
        {"cpu", "Big", &b.profiles->cpuProfiles[0],
         "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"cpu\" of Type:\"Big\"\n"},
        {"cpu", "big", &b.profiles->defaultProfile,
         "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"cpu\" of Type:\"big\"\n"},
    };
    for (const Case& c : cases) {
        StdoutCapture out;
        auto* h = plugin.CreateCpiHandler(c.instance, c.type);
        ASSERT_NE(h, nullptr);
        // Compares addresses, not contents: the handler has to refer to the stored profile itself
        // and not to a copy. The cast relies on the plug-in creating HandlerImplementation
        // objects.
        EXPECT_EQ(&static_cast<HandlerImplementation*>(h)->profile(), c.profile) << c.instance;
        EXPECT_EQ(out.str(), c.output);
        plugin.DestroyCpiHandler(h);
    }
    // A null handler must be accepted without a crash.
    plugin.DestroyCpiHandler(nullptr);
}

TEST(LoadCpiFile, LaterLoadsAddProfilesWithoutMovingHandlersProfiles) {
    cpitest::TempDir dir;
    CPIPerClassProfiles profiles;
    PluginImplementation plugin(profiles);
    ASSERT_TRUE(plugin.LoadCpiFile(dir.write("a.cpi", "DefineCpuType T0 ISets=K32\nDefaults ISet=K32 Cpi=2 "
                                                      "CpuType=T0\n").c_str()));
    StdoutCapture quiet;
    // Taken before the second load and kept across it; its profile must not move when the number
    // of profiles grows from 1 to 200.
    auto* h = plugin.CreateCpiHandler("i", "T0");
    std::string text = "Defaults ISet=K32 Cpi=8\n";
    // Adds T1 to T199, which with T0 from the first file makes the 200 profiles counted below.
    // That many additions would force a container with contiguous storage to relocate unless it
    // had reserved the room.
    for (int i = 1; i < 200; ++i)
        text += "DefineCpuType T" + std::to_string(i) + " ISets=K32\nDefaults ISet=K32 Cpi=3 CpuType=T" +
                std::to_string(i) + "\n";
    ASSERT_TRUE(plugin.LoadCpiFile(dir.write("b.cpi", text).c_str()));
    // T0 had its own default of 2 from the first file; the 8 proves both that the later general
    // default replaces it and that the old handler reads the updated profile.
    EXPECT_EQ(h->ComputeCpi(0x13, CodeK32), 8.0);  // the any-type default reaches the existing profile too
    plugin.DestroyCpiHandler(h);
    EXPECT_EQ(profiles.cpuProfiles.size(), 200u);

    StderrCapture capture;
    // A file that doesn't parse and a null path both return false, and the profiles already loaded
    // stay in place.
    EXPECT_FALSE(plugin.LoadCpiFile(dir.write("c.cpi", "Bogus\n").c_str()));
    EXPECT_FALSE(plugin.LoadCpiFile(nullptr));
    EXPECT_EQ(profiles.cpuProfiles.size(), 200u);
}
