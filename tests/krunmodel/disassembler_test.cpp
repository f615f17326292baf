// The disassembler against the cross toolchain's objdump over the whole text of the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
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

// An instruction line: "  addr:\tbytes   \ttext", bytes one group of 4 or 8 hex digits.
// Data shown in the text (several groups) and labels do not match.
struct Line {
    std::string address, bytes, text;
};

bool isHex(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool parseLine(const std::string& l, Line& out) {
    const size_t colon = l.find(":\t");
    if (colon == std::string::npos)
        return false;
    const size_t tab = l.find('\t', colon + 2);
    if (tab == std::string::npos)
        return false;
    out.address = l.substr(l.find_first_not_of(' '), colon - l.find_first_not_of(' '));
    out.bytes = l.substr(colon + 2, tab - colon - 2);
    out.bytes.erase(out.bytes.find_last_not_of(' ') + 1);
    out.text = l.substr(tab + 1);
    return isHex(out.address) && isHex(out.bytes) && (out.bytes.size() == 4 || out.bytes.size() == 8);
}

TEST(Disassembler, MatchesObjdumpOverCorpus) {
    const auto names = corpus();
    ASSERT_GE(names.size(), 5u);
    size_t compared = 0;
    for (const auto& name : names) {
        std::istringstream in(runObjdump(firmwarePath(name)));
        std::string l;
        int mismatches = 0;
        while (std::getline(in, l)) {
            Line m;
            if (!parseLine(l, m))
                continue;
            const uint32_t pc = uint32_t(std::stoul(m.address, nullptr, 16));
            const uint32_t bits = uint32_t(std::stoul(m.bytes, nullptr, 16));
            std::string want = m.text;
            // Symbol annotations come from the symbol table, not from the bytes.
            if (auto hash = want.find(" # "); hash != std::string::npos)
                want.erase(hash);
            if (auto sym = want.find(" <"); sym != std::string::npos)
                want.erase(sym);
            const std::string got = disassemble(pc, bits, m.bytes.length() == 4 ? 2 : 4);
            if (got != want && ++mismatches <= 20)
                ADD_FAILURE() << name << " at " << m.address << " (" << m.bytes << "): got \"" << got << "\", objdump \""
                              << want << "\"";
            ++compared;
        }
        EXPECT_EQ(mismatches, 0) << name;
    }
    EXPECT_GT(compared, 10000u);
}

} // namespace
} // namespace krun::test
