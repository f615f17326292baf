// The CPI tables built from a CPI file's definitions: one profile per CPU type.
#pragma once

#include "plugins/cpi/cpi_per_class_definitions.h"
#include "plugins/cpi/cpi_records.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

struct IsetCpiTable {
    std::vector<InstructionNode> roots;
    double defaultCpi = 1.0;
};

struct CorePerformanceProfile {
    std::array<IsetCpiTable, 4> tables;  // indexed by instruction set K32..Q2XE
    std::string name;
};

struct CPIPerClassProfiles {
    // A deque keeps every profile in place while later loads append more, so a
    // handler's reference stays valid for its whole life.
    std::deque<CorePerformanceProfile> cpuProfiles;
    CorePerformanceProfile defaultProfile{{}, "Default Veyra Core"};
    std::vector<CpuMapping> cpuMappings;
};

namespace CPIPerClass {

// Deepest group nesting an expansion enters below the named group.
inline constexpr int maxGroupDepth = 64;

// Resolves defaults, class values and group values into the profiles and checks the trees.
bool BuildProfiles(CPIPerClassProfiles& profiles, const CPIPerClassDefinitions& definitions);

// Class names reached from group g, depth first; nullopt after a reported failure. A group
// reached again adds nothing (its classes are listed already), so each is expanded once.
std::optional<std::vector<std::string>> ExpandGroup(const CPIPerClassDefinitions& definitions,
                                                    const std::string& g, Utils::EnumInstructSet s,
                                                    const std::string& t);

// An opcode that the class matches; nullopt (reported) when none can be found.
std::optional<std::uint32_t> RepresentativeOpcode(const InstructionClass& c);
// A value that none of the cluster's patterns matches, or nullopt: of such values the first
// in the order that counts the shared bits up from 0.
std::optional<std::uint32_t> AvoidingValue(const ProhibitedList& cluster);

} // namespace CPIPerClass
