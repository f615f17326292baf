/*
 * Serves CPI figures to the processor core from profiles held by reference. A load parses one file
 * and builds its definitions into those profiles; creating a handler settles on one profile by
 * instance and type name, and the handler then picks one of that profile's four tables for each
 * lookup. Handlers refer to the profile and hold no copy, so the profiles must outlive them and
 * later loads show through in existing handlers.
 */
#include "plugins/cpi/cpi_plugin_interface.h"

#include "plugins/cpi/cpi_per_class_parser.h"
#include "plugins/cpi/cpi_per_class_utils.h"

#include <iostream>

namespace CPIPerClass {

bool MatchInstancePattern(const std::string& pattern, const std::string& name) {
    std::size_t star = pattern.find('*');
    if (star == std::string::npos) return pattern == name;
    if (name.compare(0, star, pattern, 0, star) != 0 || name.size() < star) return false;
    std::size_t pos = star;
    std::size_t start = star + 1;
    // A trailing star leaves start equal to the pattern's size; substr then gives an empty piece,
    // which constrains nothing.
    while (start <= pattern.size()) {
        std::size_t next = pattern.find('*', start);
        std::size_t end = next == std::string::npos ? pattern.size() : next;
        std::string piece = pattern.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t at = name.find(piece, pos);
            if (at == std::string::npos) return false;
            pos = at + piece.size();
        }
        if (next == std::string::npos) break;
        start = next + 1;
    }
    // With 'cpu*core*' and 'cpu0.core1', 'core' is found at 5 and pos becomes 9; the last
    // character may stay unmatched only because the pattern ends in a star.
    return pattern.back() == '*' || pos == name.size();
}

double HandlerImplementation::ComputeCpi(std::uint32_t opcode, std::int32_t codeType) {
    Utils::EnumInstructSet set;
    // The core's numbers are not table indexes: CodeK64 is 4 but its table is 1, so a plain cast
    // would pick the wrong table.
    switch (codeType) {
    case CodeK32: set = Utils::K32; break;
    case CodeQuibb: set = Utils::Quibb; break;
    case CodeQ2XE: set = Utils::Q2XE; break;
    case CodeK64: set = Utils::K64; break;
    case CodeVorkel:
        std::cerr << "CPIPerClas plugin doesn't support Vorkel Code" << std::endl;
        return 0.0;
    default:
        std::cerr << "Unknown code type passed to ComputeCpi" << std::endl;
        return 0.0;
    }
    const IsetCpiTable& table = profile_.tables[static_cast<std::size_t>(set)];
    return Utils::LookupCpi(table.roots, table.defaultCpi, opcode, set);
}

bool LoadCpiFileInto(CPIPerClassProfiles& profiles, const std::string& path) {
    CPIPerClassParser parser;
    if (parser.ParseFile(path, nullptr) != 0) return false;
    return BuildProfiles(profiles, parser.definitions);
}

bool PluginImplementation::LoadCpiFile(const char* path) {
    return path != nullptr && LoadCpiFileInto(profiles_, path);
}

kestel::CpiPluginHandlerInterface* PluginImplementation::CreateCpiHandler(const char* instanceName,
                                                                          const char* typeName) {
    const std::string instance = instanceName ? instanceName : "";
    std::string profileName = typeName ? typeName : "";
    std::cout << "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"" << instance
              << "\" of Type:\"" << profileName << "\"" << std::endl;
    // The first matching mapping wins and replaces the requested type, so load order decides
    // between overlapping patterns.
    for (const CpuMapping& m : profiles_.cpuMappings) {
        if (!MatchInstancePattern(m.cpuInstance, instance)) continue;
        std::cout << "CPIPerClassPlugin:" << instance << " matched " << m.cpuInstance << " (mapped to " << m.cpuType
                  << ")" << std::endl;
        profileName = m.cpuType;
        break;
    }
    // A name without a profile of its own gets the default one, which keeps the result non-null.
    const CorePerformanceProfile* profile = &profiles_.defaultProfile;
    for (const auto& p : profiles_.cpuProfiles)
        if (p.name == profileName) {
            profile = &p;
            break;
        }
    return new HandlerImplementation(*profile);
}

void PluginImplementation::DestroyCpiHandler(kestel::CpiPluginHandlerInterface* handler) { delete handler; }

} // namespace CPIPerClass
