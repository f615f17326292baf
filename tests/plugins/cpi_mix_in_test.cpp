// Mix-in expansion: variant classes and groups, prohibited bits, re-use of existing
// variants, included files, and groups that reach themselves.
#include "cpi_test_support.h"

using namespace CPIPerClass::Utils;
using cpitest::ParseResult;
using cpitest::StderrCapture;
using cpitest::TempDir;

namespace {

// Expands mix-ins over classes and groups and checks the variants, which are named after the
// original plus an underscore and the suffix. A group naming a mix-in starts the expansion, which
// goes down through its members, adds or reuses a variant for each class, and adds variant groups
// that list the variant members. The tests look up results by name; the returned pointers refer
// into the definitions, so these have to stay alive and unchanged while a pointer is in use.
const InstructionClass* findClass(const CPIPerClassDefinitions& d, const std::string& name) {
    for (const InstructionClass& c : d.classes)
        if (c.name == name) return &c;
    return nullptr;
}

// Compares the name alone and returns the first hit, so tests that use it should not give one name
// to groups in different scopes.
const InstructionGroup* findGroup(const CPIPerClassDefinitions& d, const std::string& name) {
    for (const InstructionGroup& g : d.groups)
        if (g.name == name) return &g;
    return nullptr;
}

TEST(MixIn, VariantOfAClassAndOfItsGroup) {
    const ParseResult r = cpitest::parseText("DefineClass A Mask=0xF0 Value=0x10 ISet=Quibb CpuType=Orvel-Q5\n"
                                             "DefineMixIn M Mask=0x0F Value=0x03 Suffix=S\n"
                                             "DefineGroup G ISet=Quibb Classes=A CpuType=Orvel-Q5 Mix=M\n");
    ASSERT_EQ(r.rc, 0) << r.messages;
    const InstructionClass* v = findClass(r.definitions, "A_S");
    ASSERT_TRUE(v);
    // Masks and values are combined bit by bit: 0xF0 with 0x0F gives 0xFF, and 0x10 with 0x03
    // gives 0x13.
    EXPECT_EQ(v->mask, 0xFFu);
    EXPECT_EQ(v->value, 0x13u);
    EXPECT_EQ(v->iset, Quibb);
    EXPECT_EQ(v->cpuType, "Orvel-Q5");
    EXPECT_EQ(v->size, 2);
    const InstructionGroup* g = findGroup(r.definitions, "G_S");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->members, (std::vector<std::string>{"A_S"}));
    // The variant group carries no mix-ins of its own; otherwise it would ask to be expanded
    // again.
    EXPECT_TRUE(g->mixIns.empty());
    EXPECT_EQ(g->cpuType, "Orvel-Q5");
}

// The mix-in fixes some bits of the variant, so a prohibited pattern needs to test only the
// remaining ones. With mix 0x04/0x04 the pattern 0x0C/0x04 already agrees on bit 0x04 and shrinks
// to 0x08/0x00. With mix 0x04/0x00 that bit is always 0 where the pattern wants 1, so the pattern
// goes. A pattern of 0x00/0x00 matches any encoding.
TEST(MixIn, ProhibitedPatternsLoseTheMixedBits) {
    struct Case {
        const char* what;
        std::uint32_t mixMask, mixValue;
        // The pair {0x300, 0x100} shares no bit with the mix masks used here, so it has to survive
        // unchanged in each row.
        ProhibitedList expected;
    } cases[] = {
        {"shared bit agrees: cleared", 0x04, 0x04, {{0x08, 0x00}, {0x300, 0x100}}},
        {"shared bit disagrees: the pattern can never match, dropped", 0x04, 0x00, {{0x300, 0x100}}},
        {"wholly inside and agreeing: excludes every encoding", 0x0C, 0x04, {{0x00, 0x00}, {0x300, 0x100}}},
        {"wholly inside and disagreeing: dropped", 0x0C, 0x08, {{0x300, 0x100}}},
        {"no shared bit: unchanged", 0x1000, 0x1000, {{0x0C, 0x04}, {0x300, 0x100}}},
    };
    for (const Case& c : cases) {
        CPIPerClassDefinitions d;
        // This is an object of its own and not a reference into d.classes, the list to which
        // MixClass adds the variant.
        const InstructionClass a{"A", 0xF0, 0x10, {{0x0C, 0x04}, {0x300, 0x100}}, K32, "*", 4};
        ASSERT_TRUE(d.AddClass(a));
        ASSERT_TRUE(MixClass(a, {"M", "S", c.mixMask, c.mixValue}, d)) << c.what;
        const InstructionClass* v = findClass(d, "A_S");
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->prohibited, c.expected) << c.what;
    }
}

TEST(MixIn, SharedMembersAndExistingVariantsAreReused) {
    const ParseResult r = cpitest::parse(VP_CPI_CORPUS_DIR "/ok_mix_shared_member.cpi");
    ASSERT_EQ(r.rc, 0) << r.messages;
    int variants = 0;
    // Adds 1 for each class named A_S, so a second copy made for the other group would show up as
    // 2.
    for (const InstructionClass& c : r.definitions.classes) variants += c.name == "A_S";
    EXPECT_EQ(variants, 1);
    EXPECT_TRUE(findGroup(r.definitions, "G1_S"));
    EXPECT_TRUE(findGroup(r.definitions, "G2_S"));

    // A variant already written in the file with the same pattern is taken as it is.
    const ParseResult written = cpitest::parseText("DefineClass A Mask=0xF0 Value=0x10 ISet=K32\n"
                                                   "DefineClass A_S Mask=0xFF Value=0x13 ISet=K32\n"
                                                   "DefineMixIn M Mask=0x0F Value=0x03 Suffix=S\n"
                                                   "DefineGroup G ISet=K32 Classes=A Mix=M\n");
    EXPECT_EQ(written.rc, 0) << written.messages;
    // Just A and the written A_S: its 0xFF/0x13 is what mixing A with M gives, so no third class
    // is added and no name clash is reported.
    EXPECT_EQ(written.definitions.classes.size(), 2u);
}

// M is expanded completely before N, and both start from the original classes, so no A_m_n
// appears. Members come before the group that holds them, which puts Inner_m ahead of Outer_m.
// Inner names no mix-in itself and gets its variants only through Outer.
TEST(MixIn, NestedGroupsDepthFirstAndSeveralMixIns) {
    const ParseResult r = cpitest::parseText("DefineClass A Mask=0xF0 Value=0x10 ISet=K32\n"
                                             "DefineClass B Mask=0xF0 Value=0x20 ISet=K32\n"
                                             "DefineGroup Inner ISet=K32 Classes=B\n"
                                             "DefineMixIn M Mask=0x0F Value=0x03 Suffix=m\n"
                                             "DefineMixIn N Mask=0xF00 Value=0x100 Suffix=n\n"
                                             "DefineGroup Outer ISet=K32 Classes=A,Inner Mix=M,N\n");
    ASSERT_EQ(r.rc, 0) << r.messages;
    std::vector<std::string> classes, groups;
    for (const InstructionClass& c : r.definitions.classes) classes.push_back(c.name);
    for (const InstructionGroup& g : r.definitions.groups) groups.push_back(g.name);
    EXPECT_EQ(classes, (std::vector<std::string>{"A", "B", "A_m", "B_m", "A_n", "B_n"}));
    EXPECT_EQ(groups, (std::vector<std::string>{"Inner", "Outer", "Inner_m", "Outer_m", "Inner_n", "Outer_n"}));
    EXPECT_EQ(findGroup(r.definitions, "Outer_n")->members, (std::vector<std::string>{"A_n", "Inner_n"}));
}

TEST(MixIn, IncludedFileMixesAClassOfTheIncludingFile) {
    TempDir dir;
    // This file uses class A without defining it, so its expansion depends on what the including
    // file has defined before the Include line.
    dir.write("part.cpi", "DefineMixIn M Mask=0x0F Value=0x03 Suffix=S\nDefineGroup G ISet=K32 Classes=A Mix=M\n");
    const ParseResult r = cpitest::parse(dir.write("t.cpi", "DefineClass A Mask=0xF0 Value=0x10 ISet=K32\n"
                                                            "Include FilePath=part.cpi\n"));
    ASSERT_EQ(r.rc, 0) << r.messages;
    const InstructionClass* v = findClass(r.definitions, "A_S");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value, 0x13u);
    ASSERT_TRUE(findGroup(r.definitions, "G_S"));
    // The including file's own expansion finds the merged variant group and adds nothing.
    EXPECT_EQ(r.definitions.groups.size(), 2u);
    EXPECT_EQ(r.definitions.classes.size(), 2u);
}

// The expansion follows members downwards and would not end on a cycle, so the message lists the
// path up to the repeated group. In the second case G names H before H is defined, which works
// because mixing waits until the file has been read.
TEST(MixIn, GroupsThatReachThemselvesAreRefused) {
    struct Case {
        const char* what;
        const char* groups;
        const char* message;
    } cases[] = {
        {"directly", "DefineGroup G ISet=K32 Classes=A,G Mix=M\n",
         "ERROR: Unable to Mix \"M\" with the Group \"G\" as it contains itself: G contains G\n"},
        {"through two others",
         "DefineGroup G ISet=K32 Classes=H Mix=M\nDefineGroup H ISet=K32 Classes=I\nDefineGroup I ISet=K32 Classes=A,G\n",
         "ERROR: Unable to Mix \"M\" with the Group \"G\" as it contains itself: G contains H contains I contains G\n"},
    };
    for (const Case& c : cases) {
        const ParseResult r = cpitest::parseText(std::string("DefineClass A Mask=0xF0 Value=0x10 ISet=K32\n"
                                                             "DefineMixIn M Mask=0x0F Value=0x03 Suffix=S\n") +
                                                 c.groups);
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_EQ(r.messages, c.message) << c.what;
    }
}

// The chain has no cycle, so only a limit on depth can stop it. G0 is the start, and G1024, 1024
// levels below it, is the group named in the message, long before the end of the chain at G5000.
TEST(MixIn, DeepChainsEndWithAMessageInsteadOfTheStack) {
    std::string text = "DefineClass A Mask=0xF0 Value=0x10 ISet=K32\nDefineMixIn M Mask=0x0F Value=0x03 Suffix=S\n";
    const int depth = 5000;
    // G0 alone names the mix-in, so there is a single expansion and it starts at the top of the
    // chain.
    text += "DefineGroup G0 ISet=K32 Classes=G1 Mix=M\n";
    for (int i = 1; i < depth; ++i)
        text += "DefineGroup G" + std::to_string(i) + " ISet=K32 Classes=G" + std::to_string(i + 1) + "\n";
    // The last group holds a real class, which makes depth the one reason to refuse this input.
    text += "DefineGroup G" + std::to_string(depth) + " ISet=K32 Classes=A\n";
    const ParseResult r = cpitest::parseText(text);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.messages, "ERROR: Unable to Mix \"M\" with the Group \"G1024\" as its groups are nested more than "
                          "1024 levels deep\n");
}

} // namespace
