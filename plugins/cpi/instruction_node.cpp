/*
 * Keeps instruction patterns in trees where a parent contains its children. SamePattern and Covers
 * decide each step: insertion and search walk down through the first covering node on a level, and
 * insertion also moves siblings under a new node that covers them. Sibling order matters to
 * queries, so SortTree puts each level in an order set by the patterns themselves.
 */
#include "plugins/cpi/instruction_node.h"

#include <algorithm>
#include <iostream>

// A one-way search is enough after the length test, as long as p lists no pair twice.
bool SameProhibited(const ProhibitedList& p, const ProhibitedList& q) {
    if (p.size() != q.size()) return false;
    for (const ProhibitedPattern& a : p)
        if (std::find(q.begin(), q.end(), a) == q.end()) return false;
    return true;
}

bool ProhibitedLess(const ProhibitedList& p, const ProhibitedList& q) {
    return std::lexicographical_compare(p.begin(), p.end(), q.begin(), q.end(),
                                        [](const ProhibitedPattern& a, const ProhibitedPattern& b) {
                                            return a.mask != b.mask ? a.mask < b.mask : a.value < b.value;
                                        });
}

bool ProhibitedCompatible(const ProhibitedList& p, const ProhibitedList& q, std::uint32_t m,
                          std::uint32_t v) {
    for (const ProhibitedPattern& pp : p) {
        bool nested = false;
        for (const ProhibitedPattern& qq : q) {
            const bool qInside = (qq.mask & pp.mask) == pp.mask && (qq.value & pp.mask) == pp.value;
            const bool pInside = (pp.mask & qq.mask) == qq.mask && (pp.value & qq.mask) == qq.value;
            if (qInside || pInside) {
                nested = true;
                break;
            }
        }
        if (nested) continue;
        // Agreement on all bits that both fix means some encodings of (m, v) match pp. With pp
        // mask 0x3, value 0x3, m = 0x1 and v = 0x0 differ in bit 0 and pass; m = 0x4 shares no
        // bit, gives 0 == 0 and fails.
        if ((m & pp.mask & pp.value) == (m & pp.mask & v)) return false;
    }
    return true;
}

bool SamePattern(const InstructionNode& a, const InstructionNode& b) {
    return a.mask == b.mask && a.value == b.value && SameProhibited(a.prohibited, b.prohibited);
}

bool Covers(const InstructionNode& n, const InstructionNode& x) {
    // Mask 0xF0, value 0x10 covers mask 0xFF, value 0x12: x fixes all of n's bits to the same
    // values. Excluding equal patterns keeps InsertNode from descending into an equal node instead
    // of updating its cpi.
    return (n.mask & x.mask) == n.mask && (n.mask & x.value) == n.value &&
           ProhibitedCompatible(n.prohibited, x.prohibited, x.mask, x.value) && !SamePattern(n, x) &&
           x.size == n.size;
}

void InsertNode(std::vector<InstructionNode>& top, InstructionNode x) {
    std::vector<InstructionNode>* level = &top;
    for (bool descended = true; descended;) {
        descended = false;
        for (InstructionNode& p : *level) {
            if (Covers(p, x)) {
                level = &p.children;
                descended = true;
                break;
            }
            if (SamePattern(p, x)) {
                p.cpi = x.cpi;
                return;
            }
        }
    }
    // The new node goes first and draws the siblings it covers into its children; the rest keep
    // their order. The level is replaced only after the loop, which still moves nodes out of it.
    std::vector<InstructionNode> rebuilt;
    rebuilt.reserve(level->size() + 1);
    rebuilt.push_back(std::move(x));
    for (InstructionNode& g : *level) {
        if (Covers(rebuilt.front(), g))
            InsertNode(rebuilt.front().children, std::move(g));
        else
            rebuilt.push_back(std::move(g));
    }
    *level = std::move(rebuilt);
}

bool FindPattern(const std::vector<InstructionNode>& top, const InstructionNode& x) {
    const std::vector<InstructionNode>* level = &top;
    for (bool descended = true; descended;) {
        descended = false;
        for (const InstructionNode& p : *level) {
            if (SamePattern(p, x)) return true;
            if (Covers(p, x)) {
                level = &p.children;
                descended = true;
                break;
            }
        }
    }
    return false;
}

void SortTree(std::vector<InstructionNode>& level) {
    std::sort(level.begin(), level.end(), [](const InstructionNode& a, const InstructionNode& b) {
        if (a.mask != b.mask) return a.mask < b.mask;
        if (a.value != b.value) return a.value < b.value;
        return ProhibitedLess(a.prohibited, b.prohibited);
    });
    for (InstructionNode& n : level) SortTree(n.children);
}

bool CheckSizes(const InstructionNode& node, std::int32_t rootSize, const std::string& rootName) {
    if (node.size != rootSize) {
        std::cerr << "ERROR: Inst \"" << node.name << "\" has size " << node.size << " but its root is Inst \""
                  << rootName << "\" of size " << rootSize << "." << std::endl;
        return false;
    }
    // A differing node ends its own branch above, but its siblings are still checked because ok
    // only collects the result.
    bool ok = true;
    for (const InstructionNode& child : node.children)
        if (!CheckSizes(child, rootSize, rootName)) ok = false;
    return ok;
}
