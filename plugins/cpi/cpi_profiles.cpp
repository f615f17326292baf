#include "plugins/cpi/cpi_profiles.h"

#include "plugins/cpi/cpi_per_class_utils.h"
#include "plugins/cpi/instruction_node.h"

#include <bit>
#include <iostream>

namespace CPIPerClass {
namespace {

using Utils::EnumInstructSet;

constexpr EnumInstructSet kSets[] = {Utils::K32, Utils::K64, Utils::Quibb, Utils::Q2XE};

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
        if (!hasClassNode(table, *c)) insertClassNode(table, *c, v.cpi, n);
    }
    return true;
}

using Assign = bool (*)(CorePerformanceProfile&, const CPIPerClassDefinitions&, const CpiValue&, EnumInstructSet);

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

bool checkProfileAmbiguity(const CorePerformanceProfile& p, const CPIPerClassDefinitions& defs) {
    Utils::ProfileRoots roots{&p.tables[0].roots, &p.tables[1].roots, &p.tables[2].roots, &p.tables[3].roots};
    bool ok = true;
    for (const InstructionClass& c : defs.classes) {
        auto opcode = RepresentativeOpcode(c);
        if (!opcode || !Utils::CheckOpcodeUnique(roots, *opcode, c.iset)) ok = false;
    }
    return ok;
}

bool expandMembers(const CPIPerClassDefinitions& defs, const std::vector<std::string>& members, int level,
                   std::vector<std::string>& path, std::vector<std::string>& result, EnumInstructSet s,
                   const std::string& t) {
    if (level > maxGroupDepth) {
        std::cerr << "ERROR: Aparently endless group indirection detected: ";
        for (std::size_t i = 0; i < path.size(); ++i) std::cerr << (i ? " contains " : "") << path[i];
        std::cerr << std::endl;
        return false;
    }
    for (const std::string& m : members) {
        auto g = defs.FindGroup(m, s, t);
        if (!g) {
            result.push_back(m);
            continue;
        }
        for (const std::string& on : path) {
            if (on != m) continue;
            std::cerr << "ERROR: Circular dependency detected: ";
            for (const std::string& n : path) std::cerr << n << " contains ";
            std::cerr << m << std::endl;
            return false;
        }
        path.push_back(m);
        bool ok = expandMembers(defs, g->members, level + 1, path, result, s, t);
        path.pop_back();
        if (!ok) return false;
    }
    return true;
}

// Scatters the low bits of i into the set bits of positions, lowest first.
std::uint32_t deposit(std::uint32_t i, std::uint32_t positions) {
    std::uint32_t out = 0;
    for (; positions != 0 && i != 0; positions &= positions - 1, i >>= 1)
        if (i & 1u) out |= positions & (~positions + 1);
    return out;
}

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
    if (!expandMembers(definitions, group->members, 0, path, result, s, t)) return std::nullopt;
    return result;
}

std::optional<std::uint32_t> AvoidingValue(const ProhibitedList& cluster) {
    std::uint32_t u = 0, once = 0, many = 0;
    for (const auto& p : cluster) {
        many |= once & p.mask;
        once = (once ^ p.mask) & ~many;
        u |= p.mask;
    }
    const std::uint32_t x = u & ~once;
    std::uint32_t f = 0;
    for (const auto& p : cluster) f |= p.mask & ~p.value & once;
    const int n = std::popcount(x);
    // The search is exhaustive over the shared bits; past the cap it would stall the build.
    if (n > maxAvoidingBits) return std::nullopt;
    const std::uint64_t count = std::uint64_t{1} << n;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t candidate = f | deposit(static_cast<std::uint32_t>(i), x);
        bool avoids = true;
        for (const auto& p : cluster)
            if ((candidate & p.mask) == p.value) {
                avoids = false;
                break;
            }
        if (avoids) return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> RepresentativeOpcode(const InstructionClass& c) {
    if (c.prohibited.empty()) return c.value;
    std::uint32_t seen = 0;
    bool disjoint = true;
    for (const auto& p : c.prohibited) {
        if (seen & p.mask) disjoint = false;
        seen |= p.mask;
    }
    if (disjoint) {
        std::uint32_t opcode = c.value;
        for (const auto& p : c.prohibited) opcode |= p.mask & ~p.value;
        return opcode;
    }
    std::vector<ProhibitedList> clusters;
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
    for (const CpiValue& v : definitions.cpiValues)
        (definitions.FindGroup(v.name, v.iset, v.cpuType) ? groupValues : classValues).push_back(v);

    if (!applyValues(profiles, definitions, classValues, assignClassCpi)) return false;
    if (!applyValues(profiles, definitions, groupValues, assignGroupCpi)) return false;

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

    profiles.cpuMappings.insert(profiles.cpuMappings.end(), definitions.cpuMappings.begin(),
                                definitions.cpuMappings.end());
    return true;
}

} // namespace CPIPerClass
