// Instruction sets, instruction sizes, opcode matching, record order and conflict
// checks, and the path helpers.
#include "cpi_test_support.h"

#include "plugins/cpi/cpi_per_class_utils.h"
#include "plugins/cpi/instruction_node.h"

#include <algorithm>
#include <stdexcept>

using namespace CPIPerClass::Utils;
using cpitest::StderrCapture;

namespace {

// Pins down the low-level rules the CPI tables rest on: how a set is named, how long an
// instruction is, which node of a tree answers for an opcode, and when two records contradict each
// other. Size comes before matching, since roots of another size than the opcode's are passed over
// in lookup and in the uniqueness check alike. Records are ranked from general to specific, and
// the conflict checks look for pairs of which neither is the more specific. Trees are built by
// hand with the node helper, so no parser or file is involved except in the path tests.
TEST(InstructSet, NamesParseAndPrint) {
    // Names must match exactly: lower case, surrounding quotes and an empty text each give
    // InvalidInstructSet and a message that quotes the input as it came.
    struct Case {
        const char* text;
        EnumInstructSet iset;
        const char* message;
    } cases[] = {
        {"K32", K32, ""},
        {"K64", K64, ""},
        {"Quibb", Quibb, ""},
        {"Q32", Quibb, ""},
        {"Q2XE", Q2XE, ""},
        {"*", AnyInstructSet, ""},
        {"quibb", InvalidInstructSet, "Unknown Instruction Set : 'quibb'\n"},
        {"\"K32\"", InvalidInstructSet, "Unknown Instruction Set : '\"K32\"'\n"},
        {"", InvalidInstructSet, "Unknown Instruction Set : ''\n"},
    };
    for (const Case& c : cases) {
        StderrCapture err;
        EXPECT_EQ(ParseInstructSet(c.text), c.iset) << c.text;
        EXPECT_EQ(err.str(), c.message) << c.text;
    }
    // Q32 is accepted as a second spelling when reading, but the value prints as Quibb, so names
    // don't always survive a round trip.
    EXPECT_EQ(InstructSetName(Quibb), "Quibb");
    // The invalid set is a proper enumerator with a printable name; only a number outside the
    // enumeration throws, as the next test shows.
    EXPECT_EQ(InstructSetName(InvalidInstructSet), "MAX Instruct Set (alias Invalid Instruct Set)");
    EXPECT_EQ(InstructSetName(AnyInstructSet), "*");
}

TEST(InstructSet, BrokenValueIsReportedAndThrows) {
    for (int broken : {6, -1}) {
        // Two different texts are involved: a short one goes to standard error, and the exception
        // carries the other.
        StderrCapture err;
        try {
            InstructSetName(static_cast<EnumInstructSet>(broken));
            ADD_FAILURE() << "no exception for " << broken;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error with broken CPIPerClass::Utils::EnumInstructSet values");
        }
        EXPECT_EQ(err.str(), "Unknown Enum Instruction Set Value\n");
    }
    // The size of an opcode names the set first, so it fails before writing anything else.
    StderrCapture err;
    EXPECT_THROW(GetInstructionSize(0u, static_cast<EnumInstructSet>(7)), std::runtime_error);
    EXPECT_EQ(err.str(), "Unknown Enum Instruction Set Value\n");
}

TEST(InstructionSize, OfAnOpcode) {
    // For Quibb and Q2XE the top five bits decide. 0xE7FFFFFF starts with 11100 and is 2 bytes
    // long, 0xE8000000 starts with 11101 and is 4. A 2-byte opcode sits in the low half, so its
    // upper bits are zero. The other sets give 4 whatever the bits are.
    struct Case {
        std::uint32_t opcode;
        EnumInstructSet iset;
        std::int32_t size;
    } cases[] = {
        {0xE7FFFFFFu, Quibb, 2}, {0x0000FFFFu, Quibb, 2}, {0xE8000000u, Quibb, 4}, {0xF0001234u, Q2XE, 4},
        {0xFFFFFFFFu, Quibb, 4}, {0x00001234u, K32, 4},   {0x00001234u, K64, 4},   {0u, AnyInstructSet, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetInstructionSize(c.opcode, c.iset), c.size) << std::hex << c.opcode << " " << c.iset;
    StderrCapture err;
    // An invalid set doesn't throw here; it is reported, and 4 is returned as the fallback.
    EXPECT_EQ(GetInstructionSize(0x1234u, InvalidInstructSet), 4);
    EXPECT_EQ(err.str(), "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction "
                         "Set:MAX Instruct Set (alias Invalid Instruct Set)\n");
}

TEST(InstructionSize, OfAClassPattern) {
    const std::string misidentified =
        "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction\n";
    // A pattern that looks at no bit above the low half counts as 2 bytes. One that does should be
    // able to start with 11101, 11110 or 11111; if it can't, a message is written and 2 is
    // returned. 0x40000000 fixes the top bits to 01000, and prohibiting 0xE0000000 rules out the
    // three prefixes together, as each begins with 111. A prohibited mask alone can make a pattern
    // wide, as 0x10000 does.
    struct Case {
        const char* what;
        std::uint32_t mask, value;
        ProhibitedList prohibited;
        const char* iset;
        std::int32_t size;
        std::string message;
    } cases[] = {
        {"low half only", 0xFFFF, 0x1234, {}, "Quibb", 2, ""},
        {"both halfwords' top bits, prefix 11110", 0xF800F800u, 0xF0008000u, {}, "Q2XE", 4, ""},
        {"top bits fixed to no prefix", 0xF8000000u, 0x40000000u, {}, "Quibb", 2, misidentified},
        {"upper prohibited mask, no top bit fixed", 0xFFFF, 0x0, {{0x10000, 0x0}}, "Quibb", 4, ""},
        {"every prefix excluded", 0x10000, 0x10000, {{0xE0000000u, 0xE0000000u}}, "Quibb", 2, misidentified},
        {"K32 always 4", 0xFF, 0x1, {}, "K32", 4, ""},
        {"any always 4", 0xFF, 0x1, {}, "*", 4, ""},
        {"unknown set", 0xFF, 0x1, {}, "k32", 4,
         "Unknown Instruction Set : 'k32'\n"
         "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:k32\n"},
    };
    for (const Case& c : cases) {
        StderrCapture err;
        EXPECT_EQ(GetInstructionSize(c.mask, c.value, c.prohibited, c.iset), c.size) << c.what;
        EXPECT_EQ(err.str(), c.message) << c.what;
    }
}

TEST(LookupCpi, FirstMatchPerLevelAndSizeOfRoots) {
    // A 2-byte root and a 4-byte root that both match the low bits of a wide opcode.
    std::vector<InstructionNode> roots;
    roots.push_back(cpitest::node(0x00F0, 0x0010, "narrow", 2, {}, 2.0));
    InstructionNode wide = cpitest::node(0x00F0, 0x0010, "wide", 4, {}, 3.0);
    wide.children.push_back(cpitest::node(0x00FF, 0x0011, "wide.a", 4, {{0x0100, 0x0100}}, 5.0));
    wide.children.push_back(cpitest::node(0x00F3, 0x0011, "wide.b", 4, {}, 7.0));
    // push_back copies the node, so its children have to be in place by now.
    roots.push_back(wide);
    // 0xF0000111 traced: & 0xF0 is 0x10, so the wide root fits; & 0xFF is 0x11, but the prohibited
    // bit 0x100 is set, so wide.a is out; & 0xF3 is 0x11, so wide.b gives 7. Without that bit both
    // children fit and the earlier one wins with 5, so the order of children matters.
    struct Case {
        std::uint32_t opcode;
        double cpi;
    } cases[] = {
        {0x00000013u, 2.0},  // 2 bytes: only the narrow root is looked at
        {0xF0000013u, 3.0},  // 4 bytes, no child matches: the root's own cpi
        {0xF0000011u, 5.0},  // first matching child
        {0xF0000111u, 7.0},  // the first child's prohibited pattern excludes it
        {0xF0000020u, 0.5},  // no root: the default
    };
    for (const Case& c : cases) EXPECT_EQ(LookupCpi(roots, 0.5, c.opcode, Quibb), c.cpi) << std::hex << c.opcode;
    // With no roots at all the default is returned.
    EXPECT_EQ(LookupCpi({}, 1.0, 0x13u, K32), 1.0);
}

TEST(CheckOpcodeUnique, CountsMostSpecificClassesOnly) {
    std::vector<InstructionNode> k32{cpitest::node(0xF0, 0x10, "A"), cpitest::node(0x0F, 0x01, "B")};
    k32[0].children.push_back(cpitest::node(0xFF, 0x11, "A1"));
    std::vector<InstructionNode> empty;
    std::vector<InstructionNode> quibb{cpitest::node(0xF0, 0x10, "N", 2), cpitest::node(0xF0, 0x10, "W", 4)};
    // The positions follow the sets K32, K64, Quibb, Q2XE. The array holds pointers, so the
    // vectors must live as long as it is used.
    const ProfileRoots roots{&k32, &empty, &quibb, &empty};
    // 0x11 fits A through 0xF0, its child A1 through 0xFF and B through 0x0F. A1 stands in for A,
    // which leaves two classes and a conflict. 0x12 & 0x0F is 2, so B drops out and A alone
    // remains.
    struct Case {
        std::uint32_t opcode;
        EnumInstructSet iset;
        bool unique;
        std::string message;
    } cases[] = {
        {0x12, K32, true, ""},  // only A
        {0x11, K32, false,
         "ERROR: Instruction with opcode:0x11 maps to multiple instruction classes in instruction set \"K32\" "
         "(\"A1\",\"B\")\n"},  // A's child is counted, not A
        {0x13, K64, true, ""},
        {0x13, Quibb, true, ""},  // sizes keep N and W apart
        {0x21, AnyInstructSet, true, ""},
        {0x11, AnyInstructSet, false,
         "ERROR: Instruction with opcode:0x11 maps to multiple instruction classes in instruction set \"K32\" "
         "(\"A1\",\"B\")\n"},
    };
    for (const Case& c : cases) {
        StderrCapture err;
        EXPECT_EQ(CheckOpcodeUnique(roots, c.opcode, c.iset), c.unique) << std::hex << c.opcode;
        EXPECT_EQ(err.str(), c.message) << std::hex << c.opcode;
    }
}

TEST(CheckOpcodeUnique, AnySetChecksEverySetAfterAFailure) {
    std::vector<InstructionNode> twice{cpitest::node(0xF0, 0x10, "A"), cpitest::node(0x0F, 0x01, "B")};
    // The same conflicting vector serves all four sets, so a check that stopped at the first
    // failure would leave out the later names.
    const ProfileRoots roots{&twice, &twice, &twice, &twice};
    StderrCapture err;
    // A wide opcode, so that the 4-byte roots are looked at for Quibb and Q2XE too.
    EXPECT_FALSE(CheckOpcodeUnique(roots, 0xF0000011u, AnyInstructSet));
    const std::string text = err.str();
    for (const char* set : {"\"K32\"", "\"K64\"", "\"Quibb\"", "\"Q2XE\""})
        EXPECT_NE(text.find(std::string("instruction set ") + set), std::string::npos) << set;
}

TEST(RecordOrder, StableSortByRank) {
    // The cpi numbers double as the expected rank: any set and any type, any set with a type, one
    // set for any type, then both given. 1.5 and 4.5 tie with 1 and 4 and must stay behind them,
    // which takes a stable sort.
    std::vector<DefaultCpi> d{
        {K32, "C", 4}, {K32, "*", 3}, {AnyInstructSet, "C", 2}, {AnyInstructSet, "*", 1},
        {K64, "C", 4.5}, {AnyInstructSet, "*", 1.5},
    };
    std::stable_sort(d.begin(), d.end(), DefaultCpiLess);
    std::vector<double> order;
    for (const DefaultCpi& x : d) order.push_back(x.cpi);
    EXPECT_EQ(order, (std::vector<double>{1, 1.5, 2, 3, 4, 4.5}));

    // The same ranking applies to CPI values; the names are no part of it, as the result b, c, a
    // shows.
    std::vector<CpiValue> v{{"a", K32, "C", 4}, {"b", AnyInstructSet, "*", 1}, {"c", Q2XE, "*", 3}};
    std::stable_sort(v.begin(), v.end(), CpiValueLess);
    EXPECT_EQ(v[0].name, "b");
    EXPECT_EQ(v[1].name, "c");
    EXPECT_EQ(v[2].name, "a");
}

TEST(ConflictChecks, DefaultsAndCpiValues) {
    {
        StderrCapture err;
        // True means a conflict was found. Both records apply to C1 in Q2XE, one naming the type
        // and the other the set, so neither is more specific.
        EXPECT_TRUE(CheckDefaultConflicts({{AnyInstructSet, "C1", 1}, {Q2XE, "*", 2}}));
        EXPECT_EQ(err.str(), "ERROR: Two defaults for CPI that could apply for CPU \"C1\" with the instruction set as Q2XE\n");
    }
    {
        StderrCapture err;
        // A record that gives both Q2XE and C1 settles the clash between the other two.
        EXPECT_FALSE(CheckDefaultConflicts({{AnyInstructSet, "C1", 1}, {Q2XE, "*", 2}, {Q2XE, "C1", 3}}));
        // The fully general record never clashes, being less specific than the others, and the
        // remaining two are for different sets.
        EXPECT_FALSE(CheckDefaultConflicts({{AnyInstructSet, "*", 1}, {Q2XE, "*", 2}, {K32, "C1", 3}}));
        EXPECT_EQ(err.str(), "");
    }
    {
        // Every pair is reported.
        StderrCapture err;
        // C1 and C2 each clash with the K32 record but not with each other, which makes two
        // messages.
        EXPECT_TRUE(CheckDefaultConflicts({{AnyInstructSet, "C1", 1}, {AnyInstructSet, "C2", 1}, {K32, "*", 2}}));
        EXPECT_EQ(err.str(),
                  "ERROR: Two defaults for CPI that could apply for CPU \"C1\" with the instruction set as K32\n"
                  "ERROR: Two defaults for CPI that could apply for CPU \"C2\" with the instruction set as K32\n");
    }
    {
        StderrCapture err;
        EXPECT_TRUE(CheckCpiValueConflicts({{"N", AnyInstructSet, "C1", 1}, {"N", K32, "*", 2}}));
        EXPECT_EQ(err.str(), "ERROR: Two CPI values for Class \"N\" that could apply for CPU \"C1\" with the "
                             "instruction set as \"K32\"\n");
    }
    {
        StderrCapture err;
        // Values for different class names are not compared, so the same sets and types cause no
        // conflict here.
        EXPECT_FALSE(CheckCpiValueConflicts({{"N", AnyInstructSet, "C1", 1}, {"M", K32, "*", 2}}));
        EXPECT_FALSE(CheckCpiValueConflicts({{"N", AnyInstructSet, "C1", 1}, {"N", K32, "*", 2}, {"N", K32, "C1", 3}}));
        EXPECT_EQ(err.str(), "");
    }
}

TEST(PathHelpers, JoinDirectoryAndReadable) {
    // The parts are joined with one slash and not tidied up, so a directory that ends in a slash
    // gets a second one; an empty directory becomes the current one.
    EXPECT_EQ(JoinPath("dir", "a.cpi"), "dir/a.cpi");
    EXPECT_EQ(JoinPath("", "a.cpi"), "./a.cpi");
    EXPECT_EQ(JoinPath("dir/", "a.cpi"), "dir//a.cpi");
    // The text is cut at the last separator of either kind, slash or backslash. Without any
    // separator the result is empty, and for a file in the root the slash itself is kept.
    EXPECT_EQ(DirectoryOf("a/b\\c/d"), "a/b\\c");
    EXPECT_EQ(DirectoryOf("a/b/c\\d"), "a/b/c");
    EXPECT_EQ(DirectoryOf("a.cpi"), "");
    EXPECT_EQ(DirectoryOf("/a.cpi"), "/");

    cpitest::TempDir dir;
    // An empty file still counts as readable, since the content plays no part.
    EXPECT_TRUE(IsReadableFile(dir.write("x.cpi", "")));
    EXPECT_FALSE(IsReadableFile(dir.path() + "/missing.cpi"));
    EXPECT_FALSE(IsReadableFile(dir.path()));  // a directory is no file to read
}

} // namespace
