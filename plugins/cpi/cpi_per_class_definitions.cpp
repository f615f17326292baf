/*
 * Collects the records of a CPI file and refuses those that clash with what is already held.
 * Adders that take text turn the instruction set name into its enum value; for classes, groups and
 * mix-ins they then pass a whole record to the adder that Merge also uses, so parsed and included
 * records meet the same checks. Classes, groups and mix-ins share one list of claimed names,
 * extended once a record has passed. CPU types must be added before the records that name them.
 * Defaults and CPI values are appended without a search for conflicts, which waits for
 * FinishDefinitions.
 */
#include "plugins/cpi/cpi_per_class_definitions.h"

#include "plugins/cpi/cpi_per_class_utils.h"
#include "plugins/cpi/instruction_node.h"

#include <algorithm>
#include <iostream>

using namespace CPIPerClass::Utils;

namespace {

// Two claims clash when the names are equal and the scopes overlap. One name may serve two
// different concrete instruction sets, but a claim for AnyInstructSet with "*" blocks that name
// everywhere.
bool claimsClash(const NameClaim& a, const NameClaim& b) {
    return a.name == b.name && IsetsCompatible(a.iset, b.iset) && CpuTypesCompatible(a.cpuType, b.cpuType);
}

// Searches in insertion order and returns a copy, so the result stays valid when the vector grows.
// A wildcard on either side matches, so an earlier general record is returned ahead of a later
// exact one.
template <class Record>
std::optional<Record> findCompatible(const std::vector<Record>& records, const std::string& name,
                                     EnumInstructSet iset, const std::string& cpuType) {
    for (const Record& r : records)
        if (r.name == name && IsetsCompatible(r.iset, iset) && CpuTypesCompatible(r.cpuType, cpuType)) return r;
    return std::nullopt;
}

} // namespace

// Compatibility is not transitive: two different concrete sets both match AnyInstructSet but not
// each other. Do not use it as an equality for sorting or grouping.
bool IsetsCompatible(EnumInstructSet a, EnumInstructSet b) {
    return a == b || a == AnyInstructSet || b == AnyInstructSet;
}

bool CpuTypesCompatible(const std::string& a, const std::string& b) { return a == b || a == "*" || b == "*"; }

const std::vector<std::string>& CPIPerClassDefinitions::BuiltinCpuTypes() {
    static const std::vector<std::string> types = {"Orvel-Q5"};
    return types;
}

bool CPIPerClassDefinitions::IsKnownCpuType(const std::string& name) const {
    if (name == "*") return true;
    const auto& builtin = BuiltinCpuTypes();
    if (std::find(builtin.begin(), builtin.end(), name) != builtin.end()) return true;
    for (const CpuTypeDef& t : cpuTypes)
        if (t.name == name) return true;
    std::cerr << "Unknown Cpu Type: '" << name << "' (Any user defined CPU Types must be defined before use)"
              << std::endl;
    return false;
}

// Mix-in names sit in the same list under a full wildcard scope, so a class or group cannot reuse
// one in any instruction set.
bool CPIPerClassDefinitions::ClaimFree(const NameClaim& claim) const {
    for (const NameClaim& c : nameClaims) {
        if (claimsClash(c, claim)) {
            std::cerr << "ERROR: The same name \"" << claim.name
                      << "\" is used within the same instruction set and CPU type." << std::endl;
            return false;
        }
    }
    return true;
}

bool CPIPerClassDefinitions::AddDefault(const std::string& isetText, const std::string& cpuType, double cpi) {
    const EnumInstructSet iset = ParseInstructSet(isetText);
    if (iset == InvalidInstructSet || !IsKnownCpuType(cpuType)) return false;
    // Duplicates are let in here; FinishDefinitions looks for conflicts once the list is complete.
    defaults.push_back({iset, cpuType, cpi});
    return true;
}

// The name is not looked up among classes or groups, so a CPI value may be given before the class
// it names.
bool CPIPerClassDefinitions::AddCpi(const std::string& name, const std::string& isetText,
                                    const std::string& cpuType, double cpi) {
    const EnumInstructSet iset = ParseInstructSet(isetText);
    if (iset == InvalidInstructSet || !IsKnownCpuType(cpuType)) return false;
    cpiValues.push_back({name, iset, cpuType, cpi});
    return true;
}

bool CPIPerClassDefinitions::AddClassFromFields(const std::string& name, std::uint32_t mask, std::uint32_t value,
                                                const ProhibitedList& prohibited, const std::string& isetText,
                                                const std::string& cpuType, std::int32_t size) {
    const EnumInstructSet iset = ParseInstructSet(isetText);
    if (iset == InvalidInstructSet) return false;
    // The CPU type is left to AddClass, which has to check it anyway for records that arrive
    // through Merge.
    return AddClass({name, mask, value, prohibited, iset, cpuType, size});
}

bool CPIPerClassDefinitions::AddGroupFromFields(const std::string& name, const std::vector<std::string>& members,
                                                const std::string& isetText, const std::string& cpuType,
                                                const std::vector<std::string>& mixInNames) {
    const EnumInstructSet iset = ParseInstructSet(isetText);
    if (iset == InvalidInstructSet) return false;
    return AddGroup({name, members, mixInNames, iset, cpuType});
}

bool CPIPerClassDefinitions::AddMixInFromFields(const std::string& name, std::uint32_t mask, std::uint32_t value,
                                                const std::string& suffix) {
    return AddMixIn({name, suffix, mask, value});
}

// Every check comes before the two push_backs at the end, so a refused class leaves neither a
// record nor a claimed name behind.
bool CPIPerClassDefinitions::AddClass(const InstructionClass& c) {
    if (!IsKnownCpuType(c.cpuType)) return false;
    // The value may set bits only inside its mask. With mask 0xF0 and value 0x1F the AND gives
    // 0x10, which differs from the value, so the class is refused.
    if ((c.value & c.mask) != c.value) {
        std::cerr << "ERROR: The Value isn't masked by the Mask" << std::endl;
        return false;
    }
    for (const ProhibitedPattern& p : c.prohibited) {
        if ((p.value & p.mask) != p.value) {
            std::cerr << "ERROR: The prohibited value isn't masked by the prohibited mask" << std::endl;
            return false;
        }
        // A prohibited pattern must test bits that the class mask leaves open. Mask 0xFF00 with
        // prohibited mask 0x0180 shares bit 0x0100 and is refused.
        if ((c.mask & p.mask) != 0) {
            std::cerr << "ERROR: The Value Mask and Prohibited Mask have bits in common." << std::endl;
            return false;
        }
    }
    const NameClaim claim{c.name, c.iset, c.cpuType};
    if (!ClaimFree(claim)) return false;
    // A second name for an identical encoding is refused where the scopes overlap. Mask, value and
    // prohibited patterns must all agree for that: mask 0xF0 with value 0x10 and mask 0xFF with
    // value 0x12 can stand side by side.
    for (const InstructionClass& other : classes) {
        if (IsetsCompatible(other.iset, c.iset) && CpuTypesCompatible(other.cpuType, c.cpuType) &&
            other.mask == c.mask && other.value == c.value && SameProhibited(other.prohibited, c.prohibited)) {
            std::cerr << "Error: Instruction class \"" << c.name << "\" has the same encoding as " << "\""
                      << other.name << "\" for the same instruction set and cpu type." << std::endl;
            return false;
        }
    }
    classes.push_back(c);
    nameClaims.push_back(claim);
    return true;
}

// Member and mix-in names are stored as given and not resolved here, so a group may name classes
// that are defined later.
bool CPIPerClassDefinitions::AddGroup(const InstructionGroup& g) {
    if (!IsKnownCpuType(g.cpuType)) return false;
    const NameClaim claim{g.name, g.iset, g.cpuType};
    if (!ClaimFree(claim)) return false;
    groups.push_back(g);
    nameClaims.push_back(claim);
    return true;
}

bool CPIPerClassDefinitions::AddMixIn(const MixIn& m) {
    // A mix-in belongs to no instruction set or CPU type, so its claim takes the full wildcard
    // scope and clashes with an equal name in any scope.
    const NameClaim claim{m.name, AnyInstructSet, "*"};
    for (const NameClaim& c : nameClaims) {
        if (claimsClash(c, claim)) {
            std::cerr << "ERROR: The same name \"" << m.name << "\" is used for a Mix-In as already exists."
                      << std::endl;
            return false;
        }
    }
    if ((m.value & m.mask) != m.value) {
        std::cerr << "ERROR: The Value isn't masked by the Mask" << std::endl;
        return false;
    }
    mixIns.push_back(m);
    nameClaims.push_back(claim);
    return true;
}

bool CPIPerClassDefinitions::AddCpuType(const std::string& name, const std::vector<std::string>& isetTexts) {
    // The definition is built locally and appended after the loop, so one bad instruction set name
    // leaves no half-filled type.
    CpuTypeDef def{name, {}};
    for (const std::string& text : isetTexts) {
        const EnumInstructSet iset = ParseInstructSet(text);
        if (iset == InvalidInstructSet) return false;
        def.isets.push_back(iset);
    }
    cpuTypes.push_back(std::move(def));
    return true;
}

bool CPIPerClassDefinitions::AddCpuMapping(const std::string& cpuInstance, const std::string& cpuType) {
    if (!IsKnownCpuType(cpuType)) return false;
    // IsKnownCpuType accepts "*", so the wildcard needs its own refusal: an instance has to map to
    // one concrete type.
    if (cpuType == "*") {
        std::cerr << "ERROR: Nonsense to MapCPU to * (any) CPU" << std::endl;
        return false;
    }
    cpuMappings.push_back({cpuInstance, cpuType});
    return true;
}

std::optional<InstructionClass> CPIPerClassDefinitions::FindClass(const std::string& name, EnumInstructSet iset,
                                                                  const std::string& cpuType) const {
    return findCompatible(classes, name, iset, cpuType);
}

std::optional<InstructionGroup> CPIPerClassDefinitions::FindGroup(const std::string& name, EnumInstructSet iset,
                                                                  const std::string& cpuType) const {
    return findCompatible(groups, name, iset, cpuType);
}

// Name claims are not copied from the other object; the Add calls claim each name again here,
// which is how a clash between the two files is found. A refusal leaves the records merged so far
// in place, so the caller must give up on false.
bool CPIPerClassDefinitions::Merge(const CPIPerClassDefinitions& other) {
    // CPU types first, so that the included classes and groups pass their type checks.
    cpuTypes.insert(cpuTypes.end(), other.cpuTypes.begin(), other.cpuTypes.end());
    // Defaults and CPI values are appended unsorted and unchecked, so FinishDefinitions must still
    // run on this object after the last merge.
    defaults.insert(defaults.end(), other.defaults.begin(), other.defaults.end());
    for (const InstructionClass& c : other.classes)
        if (!AddClass(c)) return false;
    for (const InstructionGroup& g : other.groups)
        if (!AddGroup(g)) return false;
    for (const MixIn& m : other.mixIns)
        if (!AddMixIn(m)) return false;
    cpiValues.insert(cpiValues.end(), other.cpiValues.begin(), other.cpiValues.end());
    cpuMappings.insert(cpuMappings.end(), other.cpuMappings.begin(), other.cpuMappings.end());
    return true;
}

bool CPIPerClassDefinitions::FinishDefinitions() {
    // The stable sorts keep the order of entry among records that compare equal.
    std::stable_sort(defaults.begin(), defaults.end(), DefaultCpiLess);
    std::stable_sort(cpiValues.begin(), cpiValues.end(), CpiValueLess);

    const DefaultCpi* first = nullptr;
    // Defaults for any set with any CPU type may be repeated if they agree: 1.5 twice passes this
    // loop, 1.5 and 2.0 fail. The pointer to the first one stays valid because the loop does not
    // change the vector.
    for (const DefaultCpi& d : defaults) {
        if (d.iset != AnyInstructSet || d.cpuType != "*") continue;
        if (!first) {
            first = &d;
        } else if (d.cpi != first->cpi) {
            std::cerr << "Error: More than one default CPI matching " << "any ISet with any CPU Typename."
                      << std::endl;
            return false;
        }
    }
    // Both checks run before either result is tested. Joining the calls with || would skip the
    // second after a conflict in the first, and its cases would be absent from the output.
    const bool defaultConflict = CheckDefaultConflicts(defaults);
    const bool valueConflict = CheckCpiValueConflicts(cpiValues);
    if (defaultConflict || valueConflict) {
        std::cerr << "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above." << std::endl;
        return false;
    }
    return true;
}
