// Relations between class patterns and the instruction-tree operations.
// A node's children lie strictly inside it; a query takes the first match per level.
#pragma once

#include "plugins/cpi/cpi_records.h"

#include <cstdint>
#include <string>
#include <vector>

// The same pairs in any order.
bool SameProhibited(const ProhibitedList& p, const ProhibitedList& q);
// Lexicographic by (mask, value); a prefix is less.
bool ProhibitedLess(const ProhibitedList& p, const ProhibitedList& q);
// True when no pattern of p can exclude encodings of the pattern (m, v, q).
bool ProhibitedCompatible(const ProhibitedList& p, const ProhibitedList& q, std::uint32_t m,
                          std::uint32_t v);
// True when n strictly contains x and both have the same size.
bool Covers(const InstructionNode& n, const InstructionNode& x);
bool SamePattern(const InstructionNode& a, const InstructionNode& b);

// Places x at the deepest level whose node contains it, adopting the siblings it
// contains; a node of the same pattern only takes x's cpi.
void InsertNode(std::vector<InstructionNode>& level, InstructionNode x);
bool FindPattern(const std::vector<InstructionNode>& level, const InstructionNode& x);
void SortTree(std::vector<InstructionNode>& level);
// Reports every node below whose size differs from the root's.
bool CheckSizes(const InstructionNode& node, std::int32_t rootSize, const std::string& rootName);
