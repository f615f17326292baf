// The disassembler against the cross toolchain's objdump: over the whole text of the corpus,
// every 16-bit parcel, every CSR number and random words of the implemented extensions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "krun_fixture.h"
#include "standins/krunmodel/decoder.h"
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

std::string runCommand(const std::string& cmd) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

std::string runObjdump(const std::string& path) { return runCommand(std::string(KRUN_OBJDUMP) + " -d '" + path + "'"); }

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
    // Symbol annotations come from the symbol table, not from the bytes.
    if (auto hash = out.text.find(" # "); hash != std::string::npos)
        out.text.erase(hash);
    if (auto sym = out.text.find(" <"); sym != std::string::npos)
        out.text.erase(sym);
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
            const std::string& want = m.text;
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

// Random words of the implemented extensions: each major opcode with random other bits, the
// fields often set to the values that select an instruction or one of objdump's aliases.
class WordMaker {
public:
    uint32_t next() {
        static const uint8_t opcodes[] = {0x37, 0x17, 0x6F, 0x67, 0x63, 0x03, 0x23, 0x13, 0x33, 0x2F, 0x0F, 0x73};
        w_ = (uint32_t(random_()) & ~0x7Fu) | opcodes[random_() % std::size(opcodes)];
        const uint32_t opcode = w_ & 0x7F, f3 = (w_ >> 12) & 7;
        maybe(20, 12, {0x000, 0x001, 0xFFF, 0x0FF, 0x800});                    // immediate
        maybe(7, 5, {0, 1, 2});                                                 // rd
        maybe(15, 5, {0, 1, 2});                                                // rs1
        maybe(20, 5, {0, 1});                                                   // rs2
        maybe(25, 7, {0x00, 0x01, 0x20});                                       // funct7
        if (opcode == 0x73 && f3 == 0)
            maybe(20, 12, {0x000, 0x001, 0x302, 0x105, 0x102, 0x7B2, 0x002});   // system instructions
        if (opcode == 0x0F) {
            maybe(20, 8, {0xFF, 0x33, 0x00, 0x0F, 0xF0, 0x10});                 // predecessor, successor
            maybe(28, 4, {0x0, 0x8});                                           // fence mode
        }
        return w_;
    }
    uint32_t random() { return uint32_t(random_()); }

private:
    void maybe(unsigned lo, unsigned width, std::initializer_list<uint32_t> values) {
        if (random_() % 2)
            return;
        const uint32_t mask = ((1u << width) - 1) << lo;
        w_ = (w_ & ~mask) | ((values.begin()[random_() % values.size()] << lo) & mask);
    }
    std::mt19937 random_{40};
    uint32_t w_ = 0;
};

struct Word {
    uint32_t bits;
    unsigned length;
};

std::vector<Word> comparedWords() {
    // Words whose text once differed from objdump's, always compared: fences with reserved
    // fields set or an empty set, jalr without offset, bge with both operands x0.
    std::vector<Word> words = {
        {0x0ff0008f, 4}, {0x0ff0800f, 4}, {0x1ff0000f, 4}, {0x8330008f, 4}, {0x8330800f, 4}, {0x1000100f, 4},
        {0x0000108f, 4}, {0x0000900f, 4}, {0x0000000f, 4}, {0x00f0000f, 4}, {0x0f00000f, 4}, {0x0100000f, 4},
        {0x000d8567, 4}, {0x000080e7, 4}, {0x00005063, 4}, {0x00004063, 4},
    };
    for (uint32_t c = 0; c < 0x10000; ++c)
        if ((c & 3) != 3)
            words.push_back({c, 2});
    WordMaker maker;
    for (uint32_t csr = 0; csr < 0x1000; ++csr) {
        words.push_back({csr << 20 | 2 << 12 | 10 << 7 | 0x73, 4}); // csrr a0,csr
        static const uint32_t ops[] = {1, 2, 3, 5, 6, 7};
        const uint32_t f3 = ops[maker.random() % 6], rd = maker.random() % 2 ? 0 : 11;
        words.push_back({csr << 20 | (maker.random() % 32) << 15 | f3 << 12 | rd << 7 | 0x73, 4});
    }
    for (int i = 0; i < 200000; ++i)
        words.push_back({maker.next(), 4});
    return words;
}

// The toolchain's disassembly of `words`, laid one after the other from address 0.
std::vector<Line> objdumpOf(const std::vector<Word>& words, const std::string& baseObject = "objdump_base") {
    char dir[] = "/tmp/krun-disasm-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string base = dir;
    {
        std::ofstream blob(base + "/text.bin", std::ios::binary);
        for (const Word& w : words)
            for (unsigned k = 0; k < w.length; ++k)
                blob.put(char(w.bits >> (8 * k)));
    }
    const std::string object = base + "/words.o";
    runCommand(std::string(KRUN_OBJCOPY) + " --update-section .text='" + base + "/text.bin' '" KRUN_FIRMWARE_DIR
               "/" + baseObject + ".o' '" + object + "'");
    std::istringstream in(runObjdump(object));
    std::vector<Line> lines;
    for (std::string l; std::getline(in, l);)
        if (Line m; parseLine(l, m))
            lines.push_back(m);
    std::remove((base + "/text.bin").c_str());
    std::remove(object.c_str());
    rmdir(dir);
    return lines;
}

// What objdump may show for a word the hart refuses: data, or an encoding it decodes although
// the hart has no such instruction: privileged instructions of other modes, the debugger's
// return, and the reserved encodings shifts by 32 or more and the stack adjustment by 0.
// Anything else means the hart lacks an instruction it should execute.
bool shownForARefusedWord(const Word& w, const std::string& text) {
    const std::string mnemonic = text.substr(0, text.find('\t'));
    static const std::set<std::string> others = {".2byte", ".4byte", "unimp", "uret", "sret", "dret", "sfence.vma"};
    static const std::set<std::string> shifts = {"sll", "srl", "sra", "c.slli"};
    if (others.contains(mnemonic))
        return true;
    if (shifts.contains(mnemonic))
        return std::stoul(text.substr(text.rfind(',') + 1), nullptr, 16) >= 32;
    return w.length == 2 && text == "add\tsp,sp,0";
}

// Where the hart executes an instruction, its text is objdump's; elsewhere it is shown as data.
// The registers privileged version 1.12 added, which the toolchain names only in objects
// that declare that version (the firmware declares 1.11): mstatush, pmpcfg4-15, pmpaddr16-63.
bool csrOfVersion112(uint32_t csr) { return csr == 0x310 || (csr >= 0x3A4 && csr <= 0x3AF) || (csr >= 0x3C0 && csr <= 0x3EF); }
bool accessesCsrOfVersion112(const Word& w) {
    const uint32_t f3 = (w.bits >> 12) & 7;
    return w.length == 4 && (w.bits & 0x7F) == 0x73 && f3 != 0 && f3 != 4 && csrOfVersion112(w.bits >> 20);
}

TEST(Disassembler, NamesTheCsrsOfVersion112AsTheToolchainDoes) {
    std::vector<Word> words;
    for (uint32_t csr = 0x300; csr < 0x400; ++csr) {
        words.push_back({csr << 20 | 2 << 12 | 10 << 7 | 0x73, 4});  // csrr a0,csr
        words.push_back({csr << 20 | 11 << 15 | 1 << 12 | 0x73, 4});  // csrw csr,a1
    }
    const std::vector<Line> lines = objdumpOf(words, "objdump_base_1_12");
    ASSERT_EQ(lines.size(), words.size());
    int named = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!csrOfVersion112(words[i].bits >> 20)) continue;
        EXPECT_EQ(disassemble(uint32_t(4 * i), words[i].bits, 4), lines[i].text) << lines[i].bytes;
        named += lines[i].text.find("0x") == std::string::npos;
    }
    EXPECT_EQ(named, 2 * (1 + 12 + 48)) << "the toolchain names every one of them";
}

TEST(Disassembler, MatchesObjdumpOverEveryParcelAndRandomWords) {
    const std::vector<Word> words = comparedWords();
    const std::vector<Line> lines = objdumpOf(words);
    ASSERT_EQ(lines.size(), words.size());
    uint32_t pc = 0;
    int mismatches = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        const Line& m = lines[i];
        ASSERT_EQ(std::stoul(m.address, nullptr, 16), pc);
        if (accessesCsrOfVersion112(w)) {  // compared at version 1.12 above
            pc += w.length;
            continue;
        }
        const std::string got = disassemble(pc, w.bits, w.length);
        std::string want = m.text;
        const bool refused = decode(w.bits, w.length).op == Op::Illegal;
        if (refused && m.text != "unimp") {
            char data[24];
            std::snprintf(data, sizeof data, w.length == 2 ? ".2byte\t0x%x" : ".4byte\t0x%x", w.bits);
            want = data;
        }
        const bool wrongRefusal = refused && !shownForARefusedWord(w, m.text);
        if ((got != want || wrongRefusal) && ++mismatches <= 40)
            ADD_FAILURE() << m.bytes << ": got \"" << got << "\", want \"" << want << "\" (objdump \"" << m.text << "\""
                          << (wrongRefusal ? ", which the hart refuses)" : ")");
        pc += w.length;
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace krun::test
