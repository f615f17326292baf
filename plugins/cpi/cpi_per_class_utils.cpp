/*
 * Decides which instruction class an opcode belongs to and what it costs, and checks that the
 * class patterns and CPI records leave no ambiguity. Opcode lookups first derive the instruction
 * size from the set and the opcode, skip roots of another size, then descend the tree of patterns
 * as long as a child matches. The record checks rest on one ranking, by how narrowly a record
 * names its instruction set and CPU type. No state is kept between calls; problems go to standard
 * error and into the return value.
 */
#include "plugins/cpi/cpi_per_class_utils.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace CPIPerClass::Utils {

namespace {

// Masking with this leaves the five bits compared with the prefixes: 0xF3AF8000 gives 0xF0000000,
// a wide prefix, while 0x0000BF00 gives 0, which is none.
constexpr std::uint32_t kPrefixBits = 0xF8000000u;
// Top five bits of the first halfword of a 32-bit Quibb or Q2XE instruction, in the order tried.
constexpr std::array<std::uint32_t, 3> kWidePrefixes = {0xE8000000u, 0xF0000000u, 0xF8000000u};

// The order of the rows matters: ParseInstructSet stops at the first value above Q2XE, so the sets
// that can be parsed must come before the other two.
struct IsetNameRow {
    EnumInstructSet value;
    const char* name;
};
// Parsed in this order; "*" and the alias "Q32" are handled apart.
constexpr IsetNameRow kIsetNames[] = {
    {K32, "K32"}, {K64, "K64"}, {Quibb, "Quibb"}, {Q2XE, "Q2XE"},
    {InvalidInstructSet, "MAX Instruct Set (alias Invalid Instruct Set)"}, {AnyInstructSet, "*"},
};

bool isWideOpcode(std::uint32_t opcode) {
    const std::uint32_t top = opcode & kPrefixBits;
    for (std::uint32_t p : kWidePrefixes)
        if (top == p) return true;
    return false;
}

// Counts the deepest matching nodes below and including this one, and collects their names. A node
// counts itself only when no child matches: a matching parent with two matching leaf children
// gives 2 and the children's names, with one it gives 1, with none it gives 1 and its own name.
// Children of a node that fails to match are never looked at.
int countMatches(const InstructionNode& node, std::uint32_t opcode, std::vector<std::string>& names) {
    if (!MatchesPattern(node, opcode)) return 0;
    int below = 0;
    for (const InstructionNode& child : node.children) below += countMatches(child, opcode, names);
    if (below != 0) return below;
    names.push_back(node.name);
    return 1;
}

// A null root list counts as no match and so passes; an opcode that reaches no class passes too,
// since only a total above 1 is an error.
bool checkOpcodeUniqueIn(const std::vector<InstructionNode>* roots, std::uint32_t opcode,
                         EnumInstructSet iset) {
    const std::int32_t size = GetInstructionSize(opcode, iset);
    std::vector<std::string> names;
    int total = 0;
    if (roots)
        for (const InstructionNode& root : *roots)
            if (root.size == size) total += countMatches(root, opcode, names);
    if (total <= 1) return true;
    std::cerr << "ERROR: Instruction with opcode:0x" << std::hex << opcode << std::dec
              << " maps to multiple instruction classes" << " in instruction set \""
              << InstructSetName(iset) << "\" (";
    for (std::size_t i = 0; i < names.size(); ++i) std::cerr << (i ? "," : "") << '"' << names[i] << '"';
    std::cerr << ")" << std::endl;
    return false;
}

// Gives 1 for any set with any CPU type, 2 for a CPU type alone, 3 for a set alone and 4 for both.
// A named set therefore outranks a named CPU type, and no two of the four forms tie.
template <class Record>
int rank(const Record& r) {
    return (r.iset == AnyInstructSet ? 1 : 3) + (r.cpuType == "*" ? 0 : 1);
}

// Both checks: p (any set, one CPU type C) and q (one set S, any CPU type) both
// apply to C with S unless a record of exactly S and C exists.
template <class Record, class SameName, class Report>
bool checkConflicts(const std::vector<Record>& records, SameName sameName, Report report) {
    // For example, a record for any set on CPU type C and one for K32 on any CPU type clash over
    // K32 on C; a third record for exactly K32 and C settles it. The scan goes on after a clash,
    // so each unsettled pair is reported.
    bool found = false;
    for (const Record& p : records) {
        if (p.iset != AnyInstructSet || p.cpuType == "*") continue;
        for (const Record& q : records) {
            if (!sameName(p, q) || q.cpuType != "*" || q.iset == AnyInstructSet) continue;
            bool settled = false;
            for (const Record& r : records)
                if (sameName(p, r) && r.iset == q.iset && r.cpuType == p.cpuType) settled = true;
            if (settled) continue;
            report(p, q);
            found = true;
        }
    }
    return found;
}

} // namespace

std::string InstructSetName(EnumInstructSet iset) {
    for (const IsetNameRow& row : kIsetNames)
        if (row.value == iset) return row.name;
    std::cerr << "Unknown Enum Instruction Set Value" << std::endl;
    throw std::runtime_error("Error with broken CPIPerClass::Utils::EnumInstructSet values");
}

EnumInstructSet ParseInstructSet(const std::string& text) {
    if (text == "*") return AnyInstructSet;
    for (const IsetNameRow& row : kIsetNames) {
        // The remaining rows hold display names only; their texts are not accepted as input, apart
        // from "*", which was handled above.
        if (row.value > Q2XE) break;
        if (text == row.name) return row.value;
    }
    if (text == "Q32") return Quibb;
    std::cerr << "Unknown Instruction Set : '" << text << "'" << std::endl;
    return InvalidInstructSet;
}

// Runs once per executed instruction: the set's name is only made for a message.
std::int32_t GetInstructionSize(std::uint32_t opcode, EnumInstructSet iset) {
    switch (iset) {
    case K32:
    case K64:
    case AnyInstructSet:
        return 4;
    case Quibb:
    case Q2XE:
        return isWideOpcode(opcode) ? 4 : 2;
    case InvalidInstructSet:
        std::cerr << "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:"
                  << InstructSetName(iset) << std::endl;
        return 4;
    }
    InstructSetName(iset);  // reports the broken value and throws
    return 4;
}

bool HasUpperProhibitedMask(const ProhibitedList& prohibited) {
    for (const ProhibitedPattern& p : prohibited)
        if (p.mask & 0xFFFF0000u) return true;
    return false;
}

// True when at least one wide prefix fits the pattern's top five bits and no prohibited pattern
// rules it out. With mask and value 0 and one prohibited pair of mask 0xF8000000 and value
// 0xE8000000, the first prefix is excluded but 0xF0000000 remains, so the result is true.
bool IsWidePattern(std::uint32_t mask, std::uint32_t value, const ProhibitedList& prohibited) {
    for (std::uint32_t prefix : kWidePrefixes) {
        if ((prefix & mask & kPrefixBits) != (value & kPrefixBits)) continue;
        bool excluded = false;
        for (const ProhibitedPattern& p : prohibited) {
            const std::uint32_t top = p.mask & kPrefixBits;
            // A prohibited pattern whose mask has none of the top five bits says nothing about the
            // prefix. Without the test for 0, such a pair with a value of 0 there would exclude
            // every prefix.
            if (top != 0 && (top & prefix) == (p.value & kPrefixBits)) {
                excluded = true;
                break;
            }
        }
        if (!excluded) return true;
    }
    return false;
}

std::int32_t GetInstructionSize(std::uint32_t mask, std::uint32_t value,
                                const ProhibitedList& prohibited, const std::string& isetText) {
    switch (ParseInstructSet(isetText)) {
    case Quibb:
    case Q2XE:
        // A pattern that tests nothing in the upper halfword, neither in its mask nor in a
        // prohibited mask, describes a 2-byte instruction: mask 0x0000FF00 gives 2. Mask
        // 0xFFFF0000 with value 0xBF000000 does reach the prefix test, fits none of the three, and
        // gives 2 after the message.
        if ((mask & 0xFFFF0000u) == 0 && !HasUpperProhibitedMask(prohibited)) return 2;
        if (IsWidePattern(mask, value, prohibited)) return 4;
        std::cerr << "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a "
                     "32-bit instruction"
                  << std::endl;
        return 2;
    case InvalidInstructSet:
        std::cerr << "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:"
                  << isetText << std::endl;
        return 4;
    default:
        return 4;
    }
}

bool MatchesPattern(std::uint32_t mask, std::uint32_t value, const ProhibitedList& prohibited,
                    std::uint32_t opcode) {
    // The value must have no bits outside the mask, or no opcode can match: mask 0xF0 with value
    // 0xF1 always fails.
    if ((opcode & mask) != value) return false;
    for (const ProhibitedPattern& p : prohibited)
        if ((opcode & p.mask) == p.value) return false;
    return true;
}

double LookupCpi(const std::vector<InstructionNode>& roots, double defaultCpi, std::uint32_t opcode,
                 EnumInstructSet iset) {
    const std::int32_t size = GetInstructionSize(opcode, iset);
    const InstructionNode* node = nullptr;
    for (const InstructionNode& root : roots) {
        // The size test keeps narrow patterns away from wide opcodes. A 2-byte root with mask
        // 0xFF00 and value 0xBF00 would otherwise match the 4-byte opcode 0xF000BF12 by its lower
        // half.
        if (root.size == size && MatchesPattern(root, opcode)) {
            node = &root;
            break;
        }
    }
    if (!node) return defaultCpi;
    // Each pass goes one level down, taking the first matching child in list order, so order
    // decides between siblings that overlap. When no child matches, the node reached so far
    // supplies the CPI; defaultCpi serves only opcodes that match no root.
    for (;;) {
        const InstructionNode* next = nullptr;
        for (const InstructionNode& child : node->children) {
            if (MatchesPattern(child, opcode)) {
                next = &child;
                break;
            }
        }
        if (!next) return node->cpi;
        node = next;
    }
}

bool CheckOpcodeUnique(const ProfileRoots& roots, std::uint32_t opcode, EnumInstructSet iset) {
    // at() throws std::out_of_range for a set beyond the four lists, which the unchecked index
    // below cannot meet.
    if (iset != AnyInstructSet) return checkOpcodeUniqueIn(roots.at(static_cast<std::size_t>(iset)), opcode, iset);
    bool unique = true;
    // All four sets are checked even after a failure, so that each ambiguous one gets its message.
    for (EnumInstructSet s : {K32, K64, Quibb, Q2XE})
        if (!checkOpcodeUniqueIn(roots[static_cast<std::size_t>(s)], opcode, s)) unique = false;
    return unique;
}

bool DefaultCpiLess(const DefaultCpi& a, const DefaultCpi& b) { return rank(a) < rank(b); }
bool CpiValueLess(const CpiValue& a, const CpiValue& b) { return rank(a) < rank(b); }

// Defaults carry no class name, so every pair is compared; CPI values below compete only within
// the same class name.
bool CheckDefaultConflicts(const std::vector<DefaultCpi>& defaults) {
    return checkConflicts(
        defaults, [](const DefaultCpi&, const DefaultCpi&) { return true; },
        [](const DefaultCpi& p, const DefaultCpi& q) {
            std::cerr << "ERROR: Two defaults for CPI that could apply for CPU \"" << p.cpuType
                      << "\" with the instruction set as " << InstructSetName(q.iset) << std::endl;
        });
}

bool CheckCpiValueConflicts(const std::vector<CpiValue>& values) {
    return checkConflicts(
        values, [](const CpiValue& a, const CpiValue& b) { return a.name == b.name; },
        [](const CpiValue& p, const CpiValue& q) {
            std::cerr << "ERROR: Two CPI values for Class \"" << p.name << "\" that could apply for CPU \""
                      << p.cpuType << "\" with the instruction set as \"" << InstructSetName(q.iset) << "\""
                      << std::endl;
        });
}

std::string JoinPath(const std::string& directory, const std::string& fileName) {
    // A path without a folder lies in the working directory, not in the root.
    return (directory.empty() ? std::string(".") : directory) + "/" + fileName;
}

// Both slash kinds end a folder. "cpi/a.txt" gives "cpi", "/a.txt" keeps the root as "/", and
// "a.txt" gives an empty text, which JoinPath turns into ".".
std::string DirectoryOf(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    if (at == std::string::npos) return std::string();
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

bool IsReadableFile(const std::string& path) {
    // A directory opens like a file here but reads as empty; it is not a CPI file.
    std::error_code ec;
    // With the error code argument a failed query does not throw; it returns false, and the
    // attempt to open the file then decides.
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path);
    return in.good();
}

} // namespace CPIPerClass::Utils
