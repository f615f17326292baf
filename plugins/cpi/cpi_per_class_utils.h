// Instruction sets, instruction sizes, opcode matching, the order of default and
// CPI value records, and the path helpers of the CPI file reader.
// Every message goes to standard error as one flushed line.
#pragma once

#include "plugins/cpi/cpi_records.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace CPIPerClass::Utils {

// The name text of a value; a value outside 0 to 5 is reported and throws
// std::runtime_error.
std::string InstructSetName(EnumInstructSet iset);
// Unknown texts are reported and give InvalidInstructSet.
EnumInstructSet ParseInstructSet(const std::string& text);

// Size in bytes (2 or 4) of an encoded instruction of the given set.
std::int32_t GetInstructionSize(std::uint32_t opcode, EnumInstructSet iset);
// Size in bytes (2 or 4) of the instructions a class pattern describes.
std::int32_t GetInstructionSize(std::uint32_t mask, std::uint32_t value,
                                const ProhibitedList& prohibited, const std::string& isetText);

bool HasUpperProhibitedMask(const ProhibitedList& prohibited);
bool IsWidePattern(std::uint32_t mask, std::uint32_t value, const ProhibitedList& prohibited);

bool MatchesPattern(std::uint32_t mask, std::uint32_t value, const ProhibitedList& prohibited,
                    std::uint32_t opcode);
inline bool MatchesPattern(const InstructionNode& node, std::uint32_t opcode) {
    return MatchesPattern(node.mask, node.value, node.prohibited, opcode);
}

// CPI of the most specific class the opcode reaches; iset is 0 to 3. Allocates nothing.
double LookupCpi(const std::vector<InstructionNode>& roots, double defaultCpi,
                 std::uint32_t opcode, EnumInstructSet iset);

// The root lists of a profile, indexed by instruction set 0 to 3.
using ProfileRoots = std::array<const std::vector<InstructionNode>*, 4>;
// True when the opcode reaches at most one most specific class; iset is 0 to 3 or any.
bool CheckOpcodeUnique(const ProfileRoots& roots, std::uint32_t opcode, EnumInstructSet iset);

// Ranks for a stable sort: any set and any CPU type first, one of each last.
bool DefaultCpiLess(const DefaultCpi& a, const DefaultCpi& b);
bool CpiValueLess(const CpiValue& a, const CpiValue& b);

// True when at least one pair of records could both apply and neither is more specific.
bool CheckDefaultConflicts(const std::vector<DefaultCpi>& defaults);
bool CheckCpiValueConflicts(const std::vector<CpiValue>& values);

std::string JoinPath(const std::string& directory, const std::string& fileName);
std::string DirectoryOf(const std::string& path);
bool IsReadableFile(const std::string& path);

} // namespace CPIPerClass::Utils
