// The disassembler against the cross toolchain's objdump over the whole text of the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "krun_fixture.h"
#include "standins/krunmodel/disassembler.h"

namespace krun::test {
namespace {

std::vector<std::string> corpus() {
    std::vector<std::string> names;
    if (DIR* d = opendir(KRUN_FIRMWARE_DIR)) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.ends_with(".elf"))
                names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string runObjdump(const std::string& path) {
    std::string cmd = std::string(KRUN_OBJDUMP) + " -d '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

TEST(Disassembler, MatchesObjdumpOverCorpus) {
    const auto names = corpus();
    ASSERT_GE(names.size(), 5u);
    // "addr:\tbytes\ttext"; bytes are one 4- or 8-digit group for an instruction.
    const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f]{4}|[0-9a-f]{8}) +\t(.*)$)");
    size_t compared = 0;
    for (const auto& name : names) {
        std::istringstream in(runObjdump(firmwarePath(name)));
        std::string l;
        int mismatches = 0;
        while (std::getline(in, l)) {
            std::smatch m;
            if (!std::regex_match(l, m, line))
                continue;
            const uint32_t pc = uint32_t(std::stoul(m[1], nullptr, 16));
            const uint32_t bits = uint32_t(std::stoul(m[2], nullptr, 16));
            std::string want = m[3];
            // Symbol annotations come from the symbol table, not from the bytes.
            if (auto hash = want.find(" # "); hash != std::string::npos)
                want.erase(hash);
            if (auto sym = want.find(" <"); sym != std::string::npos)
                want.erase(sym);
            const std::string got = disassemble(pc, bits, m[2].length() == 4 ? 2 : 4);
            if (got != want && ++mismatches <= 20)
                ADD_FAILURE() << name << " at " << m[1] << " (" << m[2] << "): got \"" << got << "\", objdump \""
                              << want << "\"";
            ++compared;
        }
        EXPECT_EQ(mismatches, 0) << name;
    }
    EXPECT_GT(compared, 10000u);
}

} // namespace
} // namespace krun::test
