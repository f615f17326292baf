/*
 * Turns parsed CPI definitions into instruction trees per CPU type and checks them. BuildProfiles
 * drives the work in a fixed order: defaults, class values, group values, sorting, size checks,
 * ambiguity checks and last the instance mappings. An entry reaches a profile either by type name,
 * which creates the profile when absent, or by '*', which touches the default profile and those
 * that exist by then. The opcode search supplies the ambiguity check with a sample for each class
 * that its prohibited patterns do not exclude.
 */
#include "plugins/cpi/cpi_profiles.h"

#include "plugins/cpi/cpi_per_class_utils.h"
#include "plugins/cpi/instruction_node.h"

#include <algorithm>
#include <bit>
#include <iostream>
#include <map>

namespace CPIPerClass {
namespace {

using Utils::EnumInstructSet;

constexpr EnumInstructSet kSets[] = {Utils::K32, Utils::K64, Utils::Quibb, Utils::Q2XE};

// Indexes by the enum's value, so s must be one of the four real sets; AnyInstructSet (5) would
// run past the array and is split up before this call.
IsetCpiTable& tableOf(CorePerformanceProfile& p, EnumInstructSet s) {
    return p.tables[static_cast<std::size_t>(s)];
}

void setDefaultCpi(CorePerformanceProfile& p, const DefaultCpi& d) {
    if (d.iset == Utils::AnyInstructSet) {
        for (auto& t : p.tables) t.defaultCpi = d.cpi;
    } else {
        tableOf(p, d.iset).defaultCpi = d.cpi;
    }
}

CorePerformanceProfile* findProfile(CPIPerClassProfiles& profiles, const std::string& name) {
    for (auto& p : profiles.cpuProfiles)
        if (p.name == name) return &p;
    return nullptr;
}

// A new profile starts as a copy of the default one, so it inherits the '*' defaults and values
// applied so far; later '*' entries reach it through cpuProfiles.
CorePerformanceProfile& findOrAddProfile(CPIPerClassProfiles& profiles, const std::string& name) {
    if (CorePerformanceProfile* p = findProfile(profiles, name)) return *p;
    CorePerformanceProfile copy = profiles.defaultProfile;
    copy.name = name;
    profiles.cpuProfiles.push_back(std::move(copy));
    return profiles.cpuProfiles.back();
}

void insertClassNode(IsetCpiTable& table, const InstructionClass& c, double cpi, const std::string& name) {
    InstructionNode n;
    n.mask = c.mask;
    n.value = c.value;
    n.prohibited = c.prohibited;
    n.cpi = cpi;
    n.name = name;
    n.size = c.size;
    InsertNode(table.roots, std::move(n));
}

// The probe needs the size as well as the pattern, because the descent goes through Covers, which
// rejects nodes of a different size.
bool hasClassNode(const IsetCpiTable& table, const InstructionClass& c) {
    InstructionNode probe;
    probe.mask = c.mask;
    probe.value = c.value;
    probe.prohibited = c.prohibited;
    probe.size = c.size;
    return FindPattern(table.roots, probe);
}

bool assignClassCpi(CorePerformanceProfile& p, const CPIPerClassDefinitions& defs, const CpiValue& v,
                    EnumInstructSet s) {
    auto c = defs.FindClass(v.name, s, p.name);
    if (!c) {
        std::cerr << "ERROR: Instruction Class or Group '" << v.name << "' has no definition, when Instruction Set is '"
                  << Utils::InstructSetName(s) << "' and the CPU Type is '" << p.name << "'." << std::endl;
        return false;
    }
    insertClassNode(tableOf(p, s), *c, v.cpi, v.name);
    return true;
}

bool assignGroupCpi(CorePerformanceProfile& p, const CPIPerClassDefinitions& defs, const CpiValue& v,
                    EnumInstructSet s) {
    auto names = ExpandGroup(defs, v.name, s, p.name);
    if (!names) {
        std::cerr << "ERROR: Instruction Group '" << v.name << "' could not be expanded, "
                  << "Instruction Set is '" << Utils::InstructSetName(s) << "' "
                  << "and the CPU Type is '" << p.name << "'." << std::endl;
        return false;
    }
    IsetCpiTable& table = tableOf(p, s);
    for (const std::string& n : *names) {
        auto c = defs.FindClass(n, s, p.name);
        if (!c) {
            std::cerr << "ERROR: Instruction Class '" << n << "' has no definition, when Instruction Set is '"
                      << Utils::InstructSetName(s) << "' and the CPU Type is '" << p.name << "'." << std::endl;
            return false;
        }
        // Classes that already have a node keep their CPI: class values are applied first and so
        // override group values, and of two groups sharing a class the earlier one counts. With
        // class A set to 2 by name and a group of A and B set to 3, A stays 2 and B gets 3.
        if (!hasClassNode(table, *c)) insertClassNode(table, *c, v.cpi, n);
    }
    return true;
}

using Assign = bool (*)(CorePerformanceProfile&, const CPIPerClassDefinitions&, const CpiValue&, EnumInstructSet);

// AnyInstructSet means all four sets, and the name must resolve in each of them: the first set
// where it does not ends the build.
bool applyToProfile(CorePerformanceProfile& p, const CPIPerClassDefinitions& defs, const CpiValue& v, Assign assign) {
    if (v.iset != Utils::AnyInstructSet) return assign(p, defs, v, v.iset);
    for (EnumInstructSet s : kSets)
        if (!assign(p, defs, v, s)) return false;
    return true;
}

// Class values and group values share the dispatch over CPU types.
bool applyValues(CPIPerClassProfiles& profiles, const CPIPerClassDefinitions& defs,
                 const std::vector<CpiValue>& values, Assign assign) {
    for (const CpiValue& v : values) {
        if (v.cpuType == "*") {
            if (!applyToProfile(profiles.defaultProfile, defs, v, assign)) return false;
            for (auto& p : profiles.cpuProfiles)
                if (!applyToProfile(p, defs, v, assign)) return false;
        } else if (!applyToProfile(findOrAddProfile(profiles, v.cpuType), defs, v, assign)) {
            return false;
        }
    }
    return true;
}

template <class F>
void forEachProfile(CPIPerClassProfiles& profiles, F f) {
    f(profiles.defaultProfile);
    for (auto& p : profiles.cpuProfiles) f(p);
}

// Failures are collected in ok instead of ending the loop, so one run goes through all classes.
bool checkProfileAmbiguity(const CorePerformanceProfile& p, const CPIPerClassDefinitions& defs) {
    Utils::ProfileRoots roots{&p.tables[0].roots, &p.tables[1].roots, &p.tables[2].roots, &p.tables[3].roots};
    bool ok = true;
    for (const InstructionClass& c : defs.classes) {
        auto opcode = RepresentativeOpcode(c);
        if (!opcode || !Utils::CheckOpcodeUnique(roots, *opcode, c.iset)) ok = false;
    }
    return ok;
}

// Groups whose expansion has completed, with the number of group levels below each. Expanding
// one again would add only classes already listed, so it is entered once; a completed group
// reaches no group on the path (that cycle would have failed it).
using ExpandedGroups = std::map<std::string, int>;

// The number of group levels below the deepest member reached; -1 after a reported failure.
int expandMembers(const CPIPerClassDefinitions& defs, const std::vector<std::string>& members, int level,
                  std::vector<std::string>& path, std::vector<std::string>& result, ExpandedGroups& expanded,
                  EnumInstructSet s, const std::string& t) {
    // The named group's own members are level 0, so a chain of 64 nested groups passes and the
    // 65th fails.
    if (level > maxGroupDepth) {
        std::cerr << "ERROR: Aparently endless group indirection detected: ";
        for (std::size_t i = 0; i < path.size(); ++i) std::cerr << (i ? " contains " : "") << path[i];
        std::cerr << std::endl;
        return -1;
    }
    int height = 0;
    for (const std::string& m : members) {
        auto g = defs.FindGroup(m, s, t);
        if (!g) {
            result.push_back(m);
            continue;
        }
        // Entered again only where its levels would now go past the limit, to report that.
        const auto done = expanded.find(m);
        // With the limit of 64, a finished group with 3 levels below it is skipped at level 60 (60
        // + 1 + 3 = 64) but entered again at level 61, where the recursion fails and prints the
        // path.
        if (done != expanded.end() && level + 1 + done->second <= maxGroupDepth) {
            height = std::max(height, done->second + 1);
            continue;
        }
        // The path holds the groups being expanded, starting with the named one, so meeting one of
        // them again means a cycle: A holding B holding A prints 'A contains B contains A'.
        for (const std::string& on : path) {
            if (on != m) continue;
            std::cerr << "ERROR: Circular dependency detected: ";
            for (const std::string& n : path) std::cerr << n << " contains ";
            std::cerr << m << std::endl;
            return -1;
        }
        path.push_back(m);
        const int below = expandMembers(defs, g->members, level + 1, path, result, expanded, s, t);
        path.pop_back();
        if (below < 0) return -1;
        expanded[m] = below;
        height = std::max(height, below + 1);
    }
    return height;
}

// The search for a value that avoids every pattern of a cluster. Bits in one mask only are
// fixed up front (to the opposite of what their pattern needs), so every pattern with such a
// bit is avoided; the shared bits are decided from the highest down, 0 before 1, so the value
// found is the smallest in the order the candidates are counted. A pattern that has one
// undecided bit left and would otherwise match forces that bit, and once every pattern is
// avoided the bits still open stay 0: the search branches only where a pattern is still open.
class AvoidingSearch {
public:
    AvoidingSearch(const ProhibitedList& cluster, std::uint32_t fixedMask, std::uint32_t fixedValue)
        : cluster_(cluster), mask_(fixedMask), value_(fixedValue) {}

    std::optional<std::uint32_t> run(std::uint32_t shared) {
        if (!solve(shared)) return std::nullopt;
        return value_;
    }

private:
    static constexpr std::uint64_t kMaxSteps = 1u << 22;  // a bound for a hostile file

    // Decides the bits in open, working on mask_ (the bits decided) and value_ (their values, with
    // undecided bits 0). On success the answer stays in value_; on failure both are as they were
    // at entry, which lets the caller try its other choice.
    bool solve(std::uint32_t open) {
        // The count spans the whole search and is not reset, so once it is exceeded each further
        // call fails and the search unwinds to nullopt.
        if (++steps_ > kMaxSteps) return false;
        const std::uint32_t savedMask = mask_, savedValue = value_;
        // Forced bits, until nothing more is forced.
        for (bool forced = true; forced;) {
            forced = false;
            bool allAvoided = true;
            for (const auto& p : cluster_) {
                if (((value_ ^ p.value) & p.mask & mask_) != 0) continue;  // avoided already
                const std::uint32_t undecided = p.mask & ~mask_;
                if (undecided == 0) return restore(savedMask, savedValue);  // matched
                allAvoided = false;
                if ((undecided & (undecided - 1)) != 0) continue;
                // The last undecided bit has to differ from the pattern: with mask 0x6, value 0x2
                // and bit 1 already decided as 1, bit 2 is forced to 1.
                mask_ |= undecided;
                value_ = (value_ & ~undecided) | (~p.value & undecided);
                open &= ~undecided;
                forced = true;
            }
            if (allAvoided) return true;  // the open bits stay 0
        }
        open &= ~mask_;
        if (open == 0) return restore(savedMask, savedValue);
        // For open = 0x6, countl_zero gives 29 and the bit is 1 << 2 = 0x4. An open of 0 would
        // shift by -1, so the zero test must come first.
        const std::uint32_t bit = std::uint32_t{1} << (31 - std::countl_zero(open));
        mask_ |= bit;
        for (std::uint32_t choice : {0u, bit}) {
            value_ = (value_ & ~bit) | choice;
            const std::uint32_t m = mask_, v = value_;
            if (solve(open & ~bit)) return true;
            mask_ = m;
            value_ = v;
        }
        return restore(savedMask, savedValue);
    }
    bool restore(std::uint32_t mask, std::uint32_t value) {
        mask_ = mask;
        value_ = value;
        return false;
    }

    const ProhibitedList& cluster_;
    std::uint32_t mask_, value_;
    std::uint64_t steps_ = 0;
};

} // namespace

std::optional<std::vector<std::string>> ExpandGroup(const CPIPerClassDefinitions& definitions, const std::string& g,
                                                    Utils::EnumInstructSet s, const std::string& t) {
    auto group = definitions.FindGroup(g, s, t);
    if (!group) {
        std::cerr << "ERROR: Couldn't find definition for group named:" << g << std::endl;
        return std::nullopt;
    }
    std::vector<std::string> path{g};
    std::vector<std::string> result;
    ExpandedGroups expanded;
    if (expandMembers(definitions, group->members, 0, path, result, expanded, s, t) < 0) return std::nullopt;
    return result;
}

std::optional<std::uint32_t> AvoidingValue(const ProhibitedList& cluster) {
    // Splits the mask bits into those used by one pattern (once) and by several (many). Masks 0x6
    // and 0x3 give once = 0x5, many = 0x2 and x = 0x2. Clearing many from once keeps a bit met a
    // third time from toggling back in.
    std::uint32_t u = 0, once = 0, many = 0;
    for (const auto& p : cluster) {
        many |= once & p.mask;
        once = (once ^ p.mask) & ~many;
        u |= p.mask;
    }
    const std::uint32_t x = u & ~once;
    std::uint32_t f = 0;
    // A bit in once belongs to a single pattern, so giving it the opposite value avoids that
    // pattern without affecting another.
    for (const auto& p : cluster) f |= p.mask & ~p.value & once;
    return AvoidingSearch(cluster, once, f).run(x);
}

std::optional<std::uint32_t> RepresentativeOpcode(const InstructionClass& c) {
    if (c.prohibited.empty()) return c.value;
    std::uint32_t seen = 0;
    bool disjoint = true;
    for (const auto& p : c.prohibited) {
        if (seen & p.mask) disjoint = false;
        seen |= p.mask;
    }
    // With no bit shared between masks, each pattern is avoided on its own by complementing its
    // bits. Class value 0x10 with prohibited mask 0x3, value 0x1 gives 0x10 | 0x2 = 0x12. The OR
    // can only set bits, so it relies on c.value being 0 under the prohibited masks.
    if (disjoint) {
        std::uint32_t opcode = c.value;
        for (const auto& p : c.prohibited) opcode |= p.mask & ~p.value;
        return opcode;
    }
    std::vector<ProhibitedList> clusters;
    // Gathers patterns whose masks are linked through shared bits. A pattern touching several
    // clusters joins them: masks 0x1 and 0x4 start apart, and 0x5 merges them into one. While
    // first equals clusters.size(), no cluster has been hit yet.
    for (const auto& p : c.prohibited) {
        std::size_t first = clusters.size();
        for (std::size_t i = 0; i < clusters.size();) {
            bool marked = false;
            for (const auto& q : clusters[i])
                if (q.mask & p.mask) marked = true;
            if (!marked) {
                ++i;
                continue;
            }
            if (first == clusters.size()) {
                first = i++;
                continue;
            }
            clusters[first].insert(clusters[first].end(), clusters[i].begin(), clusters[i].end());
            // The index stays put, since the erase moves the next cluster into its place.
            clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (first == clusters.size()) clusters.push_back({p});
        else clusters[first].push_back(p);
    }
    std::uint32_t opcode = c.value;
    for (const auto& cluster : clusters) {
        auto v = AvoidingValue(cluster);
        if (!v) {
            std::cerr << "ERROR: Couldn't find an opcode which could match this instruction." << std::endl;
            return std::nullopt;
        }
        // Clusters share no mask bits, so the separate answers can be combined by OR without
        // undoing one another.
        opcode |= *v;
    }
    return opcode;
}

bool BuildProfiles(CPIPerClassProfiles& profiles, const CPIPerClassDefinitions& definitions) {
    for (const DefaultCpi& d : definitions.defaults) {
        if (d.cpuType == "*") forEachProfile(profiles, [&](CorePerformanceProfile& p) { setDefaultCpi(p, d); });
        else setDefaultCpi(findOrAddProfile(profiles, d.cpuType), d);
    }

    std::vector<CpiValue> classValues, groupValues;
    // A name counts as a group when FindGroup finds it in the value's own scope; an undefined name
    // lands among the class values, where assignClassCpi reports it.
    for (const CpiValue& v : definitions.cpiValues)
        (definitions.FindGroup(v.name, v.iset, v.cpuType) ? groupValues : classValues).push_back(v);

    if (!applyValues(profiles, definitions, classValues, assignClassCpi)) return false;
    if (!applyValues(profiles, definitions, groupValues, assignGroupCpi)) return false;

    // Sibling order decides which node a query takes, so the trees get their final order before
    // the checks run.
    forEachProfile(profiles, [](CorePerformanceProfile& p) {
        for (auto& t : p.tables) SortTree(t.roots);
    });

    bool sizesOk = true;
    forEachProfile(profiles, [&](CorePerformanceProfile& p) {
        for (const auto& t : p.tables)
            for (const auto& root : t.roots)
                if (!CheckSizes(root, root.size, root.name)) sizesOk = false;
    });
    if (!sizesOk) return false;

    bool unique = true;
    forEachProfile(profiles, [&](CorePerformanceProfile& p) {
        if (!checkProfileAmbiguity(p, definitions)) unique = false;
    });
    if (!unique) return false;

    // Reached only when all checks pass, so a failed load adds no mapping; new ones go behind
    // those of earlier loads.
    profiles.cpuMappings.insert(profiles.cpuMappings.end(), definitions.cpuMappings.begin(),
                                definitions.cpuMappings.end());
    return true;
}

} // namespace CPIPerClass
