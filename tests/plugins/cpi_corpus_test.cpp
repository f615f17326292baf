// Every CPI file of the corpus gives exactly the messages of its golden .err file:
// files named ok_* are read successfully, err_* fail. "<dir>" stands for the corpus folder.
#include "cpi_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> corpusNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(VP_CPI_CORPUS_DIR))
        if (e.path().extension() == ".cpi") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class CpiCorpus : public testing::TestWithParam<std::string> {};

TEST_P(CpiCorpus, GivesTheGoldenMessages) {
    const std::string dir = VP_CPI_CORPUS_DIR;
    const std::string name = GetParam();
    // Includes must resolve beside the including file, not through the working directory.
    cpitest::TempDir elsewhere;
    cpitest::ScopedCwd cwd(elsewhere.path());
    cpitest::ScopedEnv home("CALDER_HOME", std::nullopt);

    const cpitest::ParseResult r = cpitest::parse(dir + "/" + name + ".cpi");
    const std::string expected = readFile(dir + "/" + name + ".err");
    EXPECT_EQ(replaceAll(r.messages, dir, "<dir>"), expected);
    EXPECT_EQ(r.rc, name.rfind("ok_", 0) == 0 ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Files, CpiCorpus, testing::ValuesIn(corpusNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
