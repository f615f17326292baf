// The parameter listings of the simulation factory's published parameters.
#include "frontend/dexam_runner.h"

#include "frontend/parameter_listing.h"

#include <map>

bool DexamRunner::listParameters() {
    std::FILE* out = listingOutput_;
    std::fputs("# Parameters:\n", out);
    std::fputs(frontend::kParameterListHeader, out);
    std::fputs(frontend::kListingSeparator, out);
    std::fflush(out);
    for (std::size_t i = 0; i < parameterInfos_.size(); ++i)
        frontend::printParameterLine(out, parameterInfos_[i], parameterValues_[i], nullptr);
    std::fputs(frontend::kListingSeparator, out);
    std::fflush(out);
    return true;
}

bool DexamRunner::printMarnParameters() {
    // Grouped by instance (the name before its last "."), groups in byte
    // order, parameters in description order within a group.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < parameterInfos_.size(); ++i) {
        const std::string name = parameterInfos_[i].name;
        const std::size_t dot = name.rfind('.');
        groups[dot == std::string::npos ? std::string() : name.substr(0, dot)].push_back(i);
    }
    std::FILE* out = listingOutput_;
    for (const auto& [group, members] : groups) {
        std::fprintf(out, "// component instance: %s\n", group.c_str());
        for (std::size_t i : members) frontend::printMarnParameter(out, parameterInfos_[i]);
        std::fprintf(out, "\n");
    }
    std::fflush(out);
    return true;
}
