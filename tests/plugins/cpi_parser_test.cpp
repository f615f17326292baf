// Reading whole CPI files: what a valid file defines, file-level failures, and
// Include through the path as written, the including file's folder and CALDER_HOME.
#include "cpi_test_support.h"

#include <filesystem>

using namespace CPIPerClass::Utils;
using cpitest::ParseResult;
using cpitest::ScopedCwd;
using cpitest::ScopedEnv;
using cpitest::TempDir;

namespace {

// Reads complete CPI files from the corpus or from temporary folders and checks the return code,
// the exact messages and the records that were kept. A failing line is normally reported twice,
// first by its statement and then by the reader, which quotes the line. The Include tests build
// small folder trees in which the name of a class tells which file was found. They depend on the
// working directory and on CALDER_HOME, so a test has to set up those it relies on before it calls
// parse.
const std::string kCorpus = VP_CPI_CORPUS_DIR;

TEST(CpiFile, FullFileDefinesEveryRecord) {
    const ParseResult r = cpitest::parse(kCorpus + "/ok_full.cpi");
    ASSERT_EQ(r.rc, 0) << r.messages;
    const CPIPerClassDefinitions& d = r.definitions;

    // List lengths are asserted before indexing, because a plain EXPECT would carry on and read
    // past the end of a short list.
    ASSERT_EQ(d.cpuTypes.size(), 2u);
    EXPECT_EQ(d.cpuTypes[0].name, "Big");
    EXPECT_EQ(d.cpuTypes[0].isets, (std::vector<EnumInstructSet>{K32, K64, Quibb}));
    EXPECT_EQ(d.cpuTypes[1].isets, (std::vector<EnumInstructSet>{Quibb, Q2XE}));
    ASSERT_EQ(d.cpuMappings.size(), 2u);
    EXPECT_EQ(d.cpuMappings[0].cpuInstance, "board.cpu*");
    EXPECT_EQ(d.cpuMappings[1].cpuType, "Small");

    ASSERT_EQ(d.defaults.size(), 2u);
    // Defaults are sorted as well: the one for any instruction set stands before the more specific
    // one.
    EXPECT_EQ(d.defaults[0].iset, AnyInstructSet);
    EXPECT_EQ(d.defaults[1].cpi, 1.5);
    EXPECT_EQ(d.defaults[1].cpuType, "Big");

    // Classes as written, then the mixed ones at the end of the file.
    std::vector<std::string> classNames;
    for (const InstructionClass& c : d.classes) classNames.push_back(c.name);
    EXPECT_EQ(classNames, (std::vector<std::string>{"Alu", "Mul", "Narrow", "Wide", "Alu_c", "Mul_c"}));
    const InstructionClass& mul = d.classes[1];
    EXPECT_EQ(mul.mask, 0xFFu);
    EXPECT_EQ(mul.value, 0x11u);
    EXPECT_EQ(mul.prohibited, (ProhibitedList{{0x0F00, 0x0100}}));
    EXPECT_EQ(d.classes[2].size, 2);
    EXPECT_EQ(d.classes[2].cpuType, "Small");
    EXPECT_EQ(d.classes[3].size, 4);
    EXPECT_EQ(d.classes[4].mask, 0xF00000F0u);
    EXPECT_EQ(d.classes[4].value, 0x10000010u);

    ASSERT_EQ(d.groups.size(), 2u);
    EXPECT_EQ(d.groups[0].members, (std::vector<std::string>{"Alu", "Mul"}));
    // The original group keeps its mix-in list after the expansion; only the variant Arith_c has
    // an empty one.
    EXPECT_EQ(d.groups[0].mixIns, (std::vector<std::string>{"Cond"}));
    EXPECT_EQ(d.groups[1].name, "Arith_c");
    EXPECT_EQ(d.groups[1].members, (std::vector<std::string>{"Alu_c", "Mul_c"}));
    EXPECT_TRUE(d.groups[1].mixIns.empty());

    // Values sorted by rank: (any, Big) before (K32, any) before (Quibb, Small).
    ASSERT_EQ(d.cpiValues.size(), 3u);
    EXPECT_EQ(d.cpiValues[0].name, "Mul");
    EXPECT_EQ(d.cpiValues[0].cpi, 3.25);
    EXPECT_EQ(d.cpiValues[1].name, "Arith");
    EXPECT_EQ(d.cpiValues[2].name, "Narrow");

    // One claim per class, group and mix-in.
    EXPECT_EQ(d.nameClaims.size(), d.classes.size() + d.groups.size() + d.mixIns.size());
}

TEST(CpiFile, CarriageReturnsAndLastLineWithoutLineBreak) {
    const ParseResult crlf = cpitest::parse(kCorpus + "/ok_crlf.cpi");
    ASSERT_EQ(crlf.rc, 0) << crlf.messages;
    ASSERT_EQ(crlf.definitions.classes.size(), 1u);
    EXPECT_EQ(crlf.definitions.classes[0].cpuType, "T");  // not "T\r"
    EXPECT_EQ(crlf.definitions.cpiValues.size(), 1u);

    // The second statement has no line break after it and still has to be read, hence two
    // defaults.
    const ParseResult last = cpitest::parseText("Defaults ISet=K32 Cpi=1\nDefaults ISet=K64 Cpi=2");
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.definitions.defaults.size(), 2u);

    // The failing line is quoted without its '\r' in the statement's message and with it at the end.
    TempDir dir;
    // The path returned by write is kept because the messages quote the file exactly as it was
    // passed to parse.
    const std::string path = dir.write("c.cpi", "Defaults ISet=K32 Cpi=0\r\n");
    const ParseResult bad = cpitest::parse(path);
    EXPECT_EQ(bad.messages, "ERROR [" + path + ", Line:1] \"Defaults ISet=K32 Cpi=0\" Cpi needs to be a positive "
                            "non-zero number\nERROR [" + path + ", Line:1] \"Defaults ISet=K32 Cpi=0\r\" Line "
                            "Contains Errors\n");
}

TEST(CpiFile, ReadingStopsAtTheFirstFailingLine) {
    const ParseResult r = cpitest::parseText("Defaults ISet=K32 Cpi=2\nDefaults ISet=K32 Cpi=word\n"
                                             "Defaults ISet=whatever Cpi=1\n");
    EXPECT_EQ(r.rc, -1);
    // The first default stays in the result even though the read failed, so a caller must look at
    // rc and not at whether the lists are empty.
    EXPECT_EQ(r.definitions.defaults.size(), 1u);  // what was accepted before the failing line
    // The third line is wrong too, and its text would appear in a message if reading had gone on
    // past the second.
    EXPECT_EQ(r.messages.find("whatever"), std::string::npos);
}

TEST(CpiFile, FilesThatCannotBeOpened) {
    TempDir dir;
    // The second path is the folder itself. On Linux a file stream can open a folder and fail only
    // when it reads, so this case needs the same message as a missing file.
    for (const std::string& path : {dir.path() + "/missing.cpi", dir.path()}) {
        const ParseResult r = cpitest::parse(path);
        EXPECT_EQ(r.rc, -1) << path;
        EXPECT_EQ(r.messages, "ERROR [" + path + "] File could not be opened\n") << path;
    }
}

// Blanks after the keyword do not count as a name. The statement reports which name is missing,
// then the reader quotes the line with its trailing blanks or tab unchanged.
TEST(CpiFile, MissingNameAfterAKeywordWithBlanksOnly) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"DefineCpi   ", "Missing Instruction Class Name property"},
        {"DefineClass\t", "Missing Instruction Class Name property"},
        {"DefineGroup ", "Missing Instruction Class Group property"},
        {"MapCpu  ", "Missing CPU Instance Name property"},
        {"DefineCpuType ", "Missing CPU Type Name property"},
        {"DefineMixIn ", "Missing Mix In Class Name property"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write("m.cpi", std::string(c.line) + "\n");
        const ParseResult r = cpitest::parse(path);
        EXPECT_EQ(r.rc, -1) << c.line;
        EXPECT_EQ(r.messages, "ERROR [" + path + ", Line:1] " + c.message + "\nERROR [" + path + ", Line:1] \"" +
                                  c.line + "\" Line Contains Errors\n")
            << c.line;
    }
}

// ---- Include --------------------------------------------------------------------

struct IncludeTree {
    // Declared before top because the constructor writes through it to obtain the path stored
    // there.
    TempDir dir;
    std::string top;
    IncludeTree(const std::string& includeLine) {
        top = dir.write("top/top.cpi", "DefineClass Top Mask=0xF Value=0x1 ISet=K32\n" + includeLine + "\n");
    }
};

TEST(Include, AsWrittenIsRelativeToTheWorkingDirectory) {
    IncludeTree t("Include FilePath=lib/part.cpi");
    // The lib folder lies next to top and not inside it, so the search beside top.cpi cannot find
    // this file; only the working directory can.
    t.dir.write("lib/part.cpi", "DefineClass FromCwd Mask=0xF0 Value=0x10 ISet=K32\n");
    ScopedCwd cwd(t.dir.path());
    // Passing nullopt removes the variable, so a value from the surrounding environment cannot
    // supply the file instead.
    ScopedEnv home("CALDER_HOME", std::nullopt);
    const ParseResult r = cpitest::parse(t.top);
    ASSERT_EQ(r.rc, 0) << r.messages;
    ASSERT_EQ(r.definitions.classes.size(), 2u);
    EXPECT_EQ(r.definitions.classes[1].name, "FromCwd");
}

// Both folders hold a part.cpi, and the class name shows which one was read. The path as written
// is tried first, so the test also needs a working directory without a part.cpi.
TEST(Include, FolderOfTheIncludingFileComesBeforeCalderHome) {
    IncludeTree t("Include FilePath=part.cpi");
    t.dir.write("top/part.cpi", "DefineClass Beside Mask=0xF0 Value=0x10 ISet=K32\n");
    t.dir.write("home/part.cpi", "DefineClass FromHome Mask=0xF0 Value=0x10 ISet=K32\n");
    ScopedEnv home("CALDER_HOME", t.dir.path() + "/home");
    const ParseResult r = cpitest::parse(t.top);
    ASSERT_EQ(r.rc, 0) << r.messages;
    EXPECT_EQ(r.definitions.classes.back().name, "Beside");
}

TEST(Include, CalderHomeAndNestedIncludesResolveBesideTheirOwnFile) {
    // There is no shared folder beside top.cpi, so base.cpi can only be reached through
    // CALDER_HOME.
    IncludeTree t("Include FilePath=shared/base.cpi");
    // base.cpi includes its neighbour by a bare name: found beside base.cpi, not beside top.cpi.
    t.dir.write("home/shared/base.cpi", "Include FilePath=leaf.cpi\nDefineClass Base Mask=0xF0 Value=0x10 ISet=K32\n");
    t.dir.write("home/shared/leaf.cpi", "DefineClass Leaf Mask=0xF00 Value=0x100 ISet=K32\n");
    ScopedEnv home("CALDER_HOME", t.dir.path() + "/home");
    const ParseResult r = cpitest::parse(t.top);
    ASSERT_EQ(r.rc, 0) << r.messages;
    std::vector<std::string> names;
    for (const InstructionClass& c : r.definitions.classes) names.push_back(c.name);
    // Included classes are placed where the Include line stands: Top comes before its Include, and
    // Leaf before Base because base.cpi starts with its own Include.
    EXPECT_EQ(names, (std::vector<std::string>{"Top", "Leaf", "Base"}));
}

// The places are tried in a fixed order, and the message lists them in that order: the path as
// written, the folder of the including file, then CALDER_HOME. With /opt/cpi as home, the third
// entry is /opt/cpi/nowhere.cpi.
TEST(Include, MissingFileListsEveryPathTried) {
    IncludeTree t("Include FilePath=nowhere.cpi");
    const std::string dirOfTop = t.dir.path() + "/top";
    const std::string head = "ERROR [" + t.top + ", Line:2] ";
    const std::string couldNot = head + "The File \"nowhere.cpi\" included in \"" + t.top + "\" could not be read.\n" +
                                 "\tINFO: Tried to read \"nowhere.cpi\"\n\tINFO: Tried to read \"" + dirOfTop +
                                 "/nowhere.cpi\"\n";
    const std::string noHome =
        head + "CALDER_HOME enviroment variable not defined. Is the Include file path relative to it?\n";
    // The reader's closing message follows in each of the three cases, after whatever the Include
    // itself has reported.
    const std::string failed = head + "\"Include FilePath=nowhere.cpi\" Line Contains Errors\n";
    struct Case {
        const char* what;
        // Unset and empty are different cases. Unset skips the third place, while an empty value
        // adds a try at ./nowhere.cpi; both are then followed by the message that the variable is
        // not defined.
        std::optional<std::string> home;
        std::string messages;
    } cases[] = {
        {"unset", std::nullopt, couldNot + "\n" + noHome + failed},
        {"empty", std::string(), couldNot + "\tINFO: Tried to read \"./nowhere.cpi\"\n\n" + noHome + failed},
        {"set", std::string("/opt/cpi"), couldNot + "\tINFO: Tried to read \"/opt/cpi/nowhere.cpi\"\n\n" + failed},
    };
    for (const Case& c : cases) {
        ScopedEnv home("CALDER_HOME", c.home);
        const ParseResult r = cpitest::parse(t.top);
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_EQ(r.messages, c.messages) << c.what;
    }
}

// An including file named without a folder lies in the working directory: its neighbours are
// looked up there, never in the root.
TEST(Include, BesideAnIncludingFileNamedWithoutAFolder) {
    TempDir dir;
    // The first Include has to succeed and the second has to fail, so one run shows both the file
    // that was found and the list of paths tried.
    dir.write("main.cpi", "Include FilePath=part.cpi\nInclude FilePath=nowhere.cpi\n");
    dir.write("part.cpi", "DefineClass Part Mask=0xF0 Value=0x10 ISet=K32\n");
    // The working directory has to change before parse, since main.cpi is passed without a folder.
    ScopedCwd cwd(dir.path());
    ScopedEnv home("CALDER_HOME", std::nullopt);
    const ParseResult r = cpitest::parse("main.cpi");
    // The failure comes from the second Include; the class from the first one is kept and checked
    // next.
    EXPECT_EQ(r.rc, -1);
    ASSERT_EQ(r.definitions.classes.size(), 1u) << r.messages;
    EXPECT_EQ(r.definitions.classes[0].name, "Part");
    EXPECT_NE(r.messages.find("\tINFO: Tried to read \"nowhere.cpi\"\n\tINFO: Tried to read \"./nowhere.cpi\"\n"),
              std::string::npos)
        << r.messages;
    // Joining an empty folder name with a slash would give /nowhere.cpi, a path in the root.
    EXPECT_EQ(r.messages.find("\"/nowhere.cpi\""), std::string::npos) << r.messages;
}

TEST(Include, FileReachedThroughAnotherPathIsStillItself) {
    // The same file named through "sub/../": compared by its canonical path.
    TempDir dir;
    // The folder has to exist, because the system resolves sub/.. only through a real sub.
    std::filesystem::create_directories(dir.path() + "/sub");
    const std::string top = dir.write("loop.cpi", "Include FilePath=" + dir.path() + "/sub/../loop.cpi\n");
    const ParseResult r = cpitest::parse(top);
    EXPECT_EQ(r.rc, -1);
    // Without this check the file would include itself again and again, since the two spellings of
    // its path differ as text.
    EXPECT_NE(r.messages.find("is already being read: a file cannot include itself."), std::string::npos)
        << r.messages;
    // The same file may be included twice in a row: only an open file is refused.
    TempDir twice;
    twice.write("part.cpi", "Defaults ISet=K32 Cpi=2\n");
    const ParseResult ok = cpitest::parse(twice.write("t.cpi", "Include FilePath=part.cpi\nInclude FilePath=part.cpi\n"));
    EXPECT_EQ(ok.rc, 0) << ok.messages;
    // Both reads add their default. The two entries agree on the value 2, so the end-of-file check
    // accepts them.
    EXPECT_EQ(ok.definitions.defaults.size(), 2u);
}

// The included file holds one record of each kind, so a list that the merge leaves out shows up as
// a wrong count. No group names the mix-in M, so no variants are added to the numbers.
TEST(Include, MergeTakesOverEveryList) {
    TempDir dir;
    dir.write("part.cpi",
              "DefineCpuType Inner ISets=K32\n"
              "Defaults ISet=K32 Cpi=2 CpuType=Inner\n"
              "DefineClass C Mask=0xF0 Value=0x10 ISet=K32 CpuType=Inner\n"
              "DefineGroup G ISet=K32 Classes=C CpuType=Inner\n"
              "DefineMixIn M Mask=0xF00 Value=0x100 Suffix=m\n"
              "DefineCpi C ISet=K32 Cpi=3 CpuType=Inner\n"
              "MapCpu cpu1 ToCpuType=Inner\n");
    // The second line refers to the group G and the CPU type Inner, which exist only in part.cpi,
    // so it also shows that merged records can be used by later lines.
    const ParseResult r = cpitest::parse(dir.write("t.cpi", "Include FilePath=part.cpi\nDefineCpi G ISet=K32 Cpi=4 CpuType=Inner\n"));
    ASSERT_EQ(r.rc, 0) << r.messages;
    const CPIPerClassDefinitions& d = r.definitions;
    EXPECT_EQ(d.cpuTypes.size(), 1u);
    EXPECT_EQ(d.defaults.size(), 1u);
    EXPECT_EQ(d.classes.size(), 1u);
    EXPECT_EQ(d.groups.size(), 1u);
    EXPECT_EQ(d.mixIns.size(), 1u);
    // One value for C from the included file and one for G from the including file.
    EXPECT_EQ(d.cpiValues.size(), 2u);
    EXPECT_EQ(d.cpuMappings.size(), 1u);
    // The three claims are the class C, the group G and the mix-in M; CPU types and mappings do
    // not claim names here.
    EXPECT_EQ(d.nameClaims.size(), 3u);  // claimed anew by the including file
}

} // namespace
