// Expansion of the groups that name mix-ins, run at the end of every CPI file.
#include "plugins/cpi/cpi_per_class_parser.h"

#include "plugins/cpi/instruction_node.h"

#include <iostream>

namespace {

// Far deeper than any table build accepts; only keeps a crafted file off the stack's end.
constexpr std::size_t kMaxMixDepth = 1024;

// Classes and groups share this naming: ADD with the suffix X becomes ADD_X.
std::string variantName(const std::string& name, const MixIn& x) { return name + "_" + x.suffix; }

// All three parts identify a group, so one with the same name but another iset or cpuType doesn't
// count as a cycle.
bool sameGroup(const InstructionGroup& a, const InstructionGroup& b) {
    return a.name == b.name && a.iset == b.iset && a.cpuType == b.cpuType;
}

// For the path A, B and the last name A, the text is "A contains B contains A".
std::string pathText(const std::vector<InstructionGroup>& path, const std::string& last) {
    std::string text;
    for (const InstructionGroup& g : path) text += g.name + " contains ";
    return text + last;
}

// path holds the groups being mixed, outermost first.
bool mixGroupOnPath(const InstructionGroup& g, const MixIn& x, CPIPerClassDefinitions& definitions,
                    const CPIPerClassDefinitions* outer, std::vector<InstructionGroup>& path) {
    const std::string variant = variantName(g.name, x);
    // A variant that exists already is taken as done, without comparing its members. This also
    // lets a group reached by two routes be expanded once.
    if (definitions.FindGroup(variant, g.iset, g.cpuType)) return true;
    for (const InstructionGroup& open : path) {
        if (sameGroup(open, g)) {
            std::cerr << "ERROR: Unable to Mix \"" << x.name << "\" with the Group \"" << g.name
                      << "\" as it contains itself: " << pathText(path, g.name) << std::endl;
            return false;
        }
    }
    if (path.size() >= kMaxMixDepth) {
        std::cerr << "ERROR: Unable to Mix \"" << x.name << "\" with the Group \"" << g.name
                  << "\" as its groups are nested more than " << kMaxMixDepth << " levels deep" << std::endl;
        return false;
    }
    // Error returns below leave the path as it is, since a failure ends the whole expansion.
    // Variants added before the failure stay in the definitions.
    path.push_back(g);
    std::vector<std::string> members;
    members.reserve(g.members.size());
    for (const std::string& m : g.members) {
        // The file's own definitions come before the outer ones, and a class comes before a group
        // of the same name. Wherever the original was found, its variant is added to definitions.
        auto c = definitions.FindClass(m, g.iset, g.cpuType);
        if (!c && outer) c = outer->FindClass(m, g.iset, g.cpuType);
        if (c) {
            if (!MixClass(*c, x, definitions)) return false;
            members.push_back(variantName(c->name, x));
            continue;
        }
        auto h = definitions.FindGroup(m, g.iset, g.cpuType);
        if (!h && outer) h = outer->FindGroup(m, g.iset, g.cpuType);
        if (h) {
            if (!mixGroupOnPath(*h, x, definitions, outer, path)) return false;
            members.push_back(variantName(h->name, x));
            continue;
        }
        std::cerr << "No definition for the group named:\"" << m << "\"" << std::endl;
        return false;
    }
    // The group is finished, so it leaves the path; the cycle test, its message and the depth
    // limit concern only groups still open.
    path.pop_back();
    // Added after its members, so the variants it names exist by now. Its own mix-in list is
    // empty.
    if (!definitions.AddGroup({variant, std::move(members), {}, g.iset, g.cpuType})) {
        std::cerr << "Unable to Mix \"" << x.name << "\" with the Group \"" << g.name
                  << "\" (See above in the error log)" << std::endl;
        return false;
    }
    return true;
}

} // namespace

bool MixGroup(const InstructionGroup& g, const MixIn& x, CPIPerClassDefinitions& definitions,
              const CPIPerClassDefinitions* outer) {
    // Each expansion starts with an empty path, so cycles are looked for within this one group and
    // mix-in.
    std::vector<InstructionGroup> path;
    return mixGroupOnPath(g, x, definitions, outer, path);
}

bool MixClass(const InstructionClass& c, const MixIn& x, CPIPerClassDefinitions& definitions) {
    // Any bit fixed by both is refused, even if the two values agree there.
    if (c.mask & x.mask) {
        std::cerr << "Unable to Mix \"" << x.name << "\" with the Class \"" << c.name
                  << "\" as their Mask|Value conflicit." << std::endl;
        return false;
    }
    InstructionClass v = c;
    v.name = variantName(c.name, x);
    v.mask = c.mask | x.mask;
    v.value = c.value | x.value;
    v.prohibited.clear();
    for (ProhibitedPattern p : c.prohibited) {
        const std::uint32_t shared = p.mask & x.mask;
        // A pattern that disagrees with the mix-in's fixed bits can never match the
        // variant; clearing its bits would wrongly exclude encodings of the variant.
        if ((p.value & shared) != (x.value & shared)) continue;
        // Shared bits that agree are already fixed in the variant, so the pattern need only test
        // the others: mask 0xF and value 0x9 with a mix-in mask and value of 0x1 become mask 0xE
        // and value 0x8. p is a copy, so the original class keeps its patterns.
        p.mask &= ~shared;
        p.value &= ~shared;
        v.prohibited.push_back(p);
    }
    // Several groups may contain the same class, so meeting its variant again is normal. It is
    // accepted only if mask, value and prohibited patterns all match.
    if (const auto existing = definitions.FindClass(v.name, c.iset, c.cpuType)) {
        if (existing->mask == v.mask && existing->value == v.value &&
            SameProhibited(existing->prohibited, v.prohibited))
            return true;
        std::cerr << "There already exists an Instruction Class \"" << v.name
                  << "\" which conflicts with the Mixed Class formed from Instruction Class \"" << c.name
                  << "\" and MixInType \"" << x.name << "\"" << std::endl;
        return false;
    }
    if (!definitions.AddClass(v)) {
        std::cerr << "Unable to Mix \"" << x.name << "\" with the Class \"" << c.name
                  << "\" (See above in the error log)" << std::endl;
        return false;
    }
    return true;
}

// Works through the groups in order and, within each, the mix-ins in the order they are named. The
// first failure ends it, leaving earlier variants in place; a group without mix-ins is passed
// over.
bool CPIPerClassParser::ExpandMixIns(const CPIPerClassDefinitions* outer) {
    // Only the groups present now: the variant groups added below are not expanded again.
    const std::vector<InstructionGroup> groups = definitions.groups;
    for (const InstructionGroup& g : groups) {
        for (const std::string& name : g.mixIns) {
            const MixIn* found = nullptr;
            // Only this file's mix-ins are searched, not those of outer, and the first with a
            // matching name is used.
            for (const MixIn& m : definitions.mixIns)
                if (m.name == name) {
                    found = &m;
                    break;
                }
            if (!found) {
                std::cerr << "ERROR: Unable to find a definition for the Mix type:" << name << std::endl;
                return false;
            }
            const MixIn x = *found;  // the expansion only adds classes and groups, but keep a copy
            if (!MixGroup(g, x, definitions, outer)) return false;
        }
    }
    return true;
}
