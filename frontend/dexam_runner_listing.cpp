// The parameter listings of the simulation factory's published parameters.
#include "frontend/dexam_runner.h"

#include <algorithm>

#include "frontend/parameter_listing.h"

#include <cstring>
#include <map>

#include "framework/value_conversion.h"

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

// ---------------------------------------------------------------- target listings

namespace {

const char* const kInstanceHeaders =
    "# Instances:\n"
    "# Instance id: instance name (SW: y/n, component, type, version) : description\n";
const char* const kMemoryHeader =
    "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, endianness : "
    "description\n";

std::string shownName(const std::string& name) { return name.empty() ? "<top level component>" : name; }

}  // namespace

bool DexamRunner::printListings() {
    const RunnerSettings& s = settings_;
    std::FILE* out = listingOutput_;
    if (s.listInstances) std::fputs(kInstanceHeaders, out);
    if (s.listParameters) std::fputs(frontend::kParameterListHeader, out);
    if (s.listMemory) std::fputs(kMemoryHeader, out);
    std::fputs(frontend::kListingSeparator, out);
    std::fflush(out);
    if (targets_.empty()) {
        std::fputs(frontend::kListingSeparator, out);
        return true;
    }
    bool topLevel = false;
    for (const veyapi::DexamTargetInfo_t& t : targets_) {
        const std::string name = t.instanceName;
        if (s.listInstances) {
            topLevel = name.empty();
            std::fprintf(out, "# Instance %2u: %-32s (SW: %-3s, %s, %s, %s) : %s\n", t.id, shownName(name).c_str(),
                         t.executesSoftware ? "yes" : "no", t.targetName, t.componentType,
                         s.regressionTest ? "x.x.xxx" : t.version, t.description);
        }
        if (s.listParameters)
            for (std::size_t i = 0; i < parameterInfos_.size(); ++i) {
                const std::string full = parameterInfos_[i].name;
                const std::size_t dot = full.rfind('.');
                if (dot == std::string::npos ? topLevel && s.listInstances : full.substr(0, dot) == name)
                    frontend::printParameterLine(out, parameterInfos_[i], parameterValues_[i], "    ");
            }
        if (s.listMemory && !printMemorySpaces(name)) return false;
        if (s.listRegisters && !printRegisters(t)) return false;
    }
    std::fputs(frontend::kListingSeparator, out);
    std::fflush(out);
    return true;
}

bool DexamRunner::printMemorySpaces(const std::string& instance) {
    const RunnerSettings& s = settings_;
    std::FILE* out = listingOutput_;
    if (s.dexamTrace) std::printf("Getting memory info from instance '%s'\n", instance.c_str());
    veyapi::Dexam* dexam = targetDexam(instance);
    if (dexam == nullptr) return true;
    veyapi::DexamTargetFeatures_t features{};
    std::vector<veyapi::DexamMemSpaceInfo_t> spaces;
    if (!readMemorySpaces(dexam, "Failed to get memory info from instance '" + instance + "'", false, features, spaces))
        return false;
    if (spaces.empty()) return true;
    if (!s.listInstances) std::fprintf(out, "# Instance %s\n", shownName(instance).c_str());
    static const char* const kEndianness[] = {"arch defined", "little", "big"};
    for (const veyapi::DexamMemSpaceInfo_t& m : spaces) {
        std::string ids = "id=" + std::to_string(m.memSpaceId);
        if (m.dwarfMemSpaceId != 0xFFFFFFFFu) ids += " DWARF=" + std::to_string(m.dwarfMemSpaceId);
        if (features.canonicalMemoryDescription[0] != 0)
            ids += std::string(" canonical(") + features.canonicalMemoryDescription +
                   ")=" + std::to_string(m.canonicalMemoryNumber);
        const std::string range = "[" + kestel::formatUnsigned64(m.minAddress, "0x%llX") + ".." +
                                  kestel::formatUnsigned64(m.maxAddress, "0x%llX") + "]";
        std::string flags;
        auto flag = [&flags](bool on, const char* word) {
            if (!on) return;
            if (!flags.empty()) flags += " ";
            flags += word;
        };
        flag(m.isVirtualMemory != 0, "virtual");
        flag(m.isProgramMemory != 0, "program");
        flag(m.isCache != 0, "cache");
        std::string order = m.endianness < 3 ? kEndianness[m.endianness] : "";
        order += " endian, ";
        order += m.invariance != 0 ? std::to_string(m.invariance) + " byte" : std::string("fixed");
        order += " invariance";
        std::fprintf(out, "## Memory space '%s' (%s) %s, %u bit MAU, %s, %s: %s\n", m.memSpaceName, ids.c_str(),
                     range.c_str(), m.bitsPerMau, flags.c_str(), order.c_str(), m.description);
    }
    return true;
}

bool DexamRunner::printRegisters(const veyapi::DexamTargetInfo_t& target) {
    const RunnerSettings& s = settings_;
    std::FILE* out = listingOutput_;
    const std::string instance = target.instanceName;
    if (!s.listInstances && !s.listMemory)
        std::fprintf(out, "# Instance %s (%s)\n", shownName(instance).c_str(), target.targetName);
    veyapi::Dexam* dexam = targetDexam(instance);
    if (dexam == nullptr) return true;
    veyapi::DexamTargetFeatures_t features{};
    veyapi::DexamReturn_t status = dexam->DexamXfaceGetFeatures(&features);
    if (status != veyapi::DEXAM_STATUS_OK) {
        reportDexamFailure(dexam, "DexamXfaceGetFeatures", status, "Failed to get register info from instance '%s'",
                           instance.c_str());
        return false;
    }
    std::fprintf(out, "## targetFeatures.nrRegisterGroups=%d\n", static_cast<int>(features.nrRegisterGroups));
    std::vector<veyapi::DexamRegGroup_t> groups(features.nrRegisterGroups + 1);
    uint32_t actual = 0;
    status = dexam->DexamRegGetGroups(0, features.nrRegisterGroups + 1, &actual, groups.data());
    if (status != veyapi::DEXAM_STATUS_OK) {
        reportDexamFailure(dexam, "DexamRegGetGroups", status, "Failed to get register group info from instance '%s'",
                           instance.c_str());
        return false;
    }
    if (actual != features.nrRegisterGroups)
        std::fprintf(out,
                     "ERROR: Failed to get register group info from instance '%s': DexamRegGetGroups() reported '%u' "
                     "register groups while '%u' is expected \n",
                     instance.c_str(), actual, features.nrRegisterGroups);
    groups.resize(std::min<std::size_t>(actual, groups.size()));
    if (s.checkRegisters)
        for (std::size_t i = 0; i < groups.size(); ++i) {
            veyapi::DexamRegGroup_t one{};
            uint32_t got = 0;
            status = dexam->DexamRegGetGroups(static_cast<uint32_t>(i), 1, &got, &one);
            if (status != veyapi::DEXAM_STATUS_OK) {
                std::fprintf(out, "ERROR: DexamRegGetGroups(index=%d, 1) failed status %d\n", static_cast<int>(i),
                             static_cast<int>(status));
                continue;
            }
            const veyapi::DexamRegGroup_t& bulk = groups[i];
            if (got != 1 || one.groupID != bulk.groupID || one.numRegsInGroup != bulk.numRegsInGroup ||
                (one.isPseudo != 0) != (bulk.isPseudo != 0) ||
                std::strncmp(one.description, bulk.description, veyapi::kDexamTextSize) != 0 ||
                std::strncmp(one.name, bulk.name, veyapi::kDexamTextSize) != 0)
                std::fprintf(out, "ERROR: DexamRegGetGroups(index=%d, 1) is inconsistent with getting all groups at once\n",
                             static_cast<int>(i));
        }
    uint32_t all = 0;
    for (const veyapi::DexamRegGroup_t& g : groups) all += g.numRegsInGroup;
    std::fprintf(out, "## All registers (groupId=DEXAM_REG_ALLGROUPS, numRegs=%d)\n", static_cast<int>(all));
    allRegisters_.clear();
    printRegisterMap(0xFFFFFFFFu, all, dexam, instance);
    for (const veyapi::DexamRegGroup_t& g : groups) {
        std::fprintf(out, "## Register Group '%s' (groupID=%d, numRegs=%d, isPseudo=%d, description='%s')\n", g.name,
                     static_cast<int>(g.groupID), static_cast<int>(g.numRegsInGroup), g.isPseudo ? 1 : 0,
                     g.description);
        printRegisterMap(g.groupID, g.numRegsInGroup, dexam, instance);
    }
    return true;
}

void DexamRunner::printRegisterMap(uint32_t groupId, uint32_t count, veyapi::Dexam* dexam, const std::string& instance) {
    std::FILE* out = listingOutput_;
    // The count comes from the model: one past it must still fit the call,
    // and the table must fit in memory.
    constexpr uint32_t kMostRegisters = 1u << 20;
    if (count > kMostRegisters) {
        std::fprintf(out,
                     "ERROR: Failed to get register map info from instance '%s': %u registers reported, more than "
                     "%u can be listed\n",
                     instance.c_str(), count, kMostRegisters);
        if (groupId == 0xFFFFFFFFu) {
            allRegisters_.clear();
            compoundMembers_.clear();
        }
        return;
    }
    std::vector<veyapi::DexamRegInfo_t> regs(static_cast<std::size_t>(count) + 1);
    uint32_t actual = 0;
    veyapi::DexamReturn_t status = dexam->DexamRegGetMap(groupId, 0, count + 1, &actual, regs.data());
    if (status != veyapi::DEXAM_STATUS_OK) {
        reportDexamFailure(dexam, "DexamRegGetMap", status, "Failed to get register map info from instance '%s'",
                           instance.c_str());
        // Compound members must not be looked up among another target's registers.
        if (groupId == 0xFFFFFFFFu) {
            allRegisters_.clear();
            compoundMembers_.clear();
        }
        return;
    }
    if (actual != count)
        std::fprintf(out,
                     "ERROR: Failed to get register map info from instance '%s': DexamRegGetMap() reported '%u' "
                     "registers while '%u' is expected \n",
                     instance.c_str(), actual, count);
    regs.resize(std::min<std::size_t>(actual, regs.size()));
    if (groupId == 0xFFFFFFFFu) {
        allRegisters_ = regs;
        compoundMembers_.clear();
    }
    if (settings_.checkRegisters)
        for (std::size_t i = 0; i < regs.size(); ++i) {
            veyapi::DexamRegInfo_t one{};
            uint32_t got = 0;
            status = dexam->DexamRegGetMap(groupId, static_cast<uint32_t>(i), 1, &got, &one);
            if (status != veyapi::DEXAM_STATUS_OK) {
                std::fprintf(out, "ERROR: DexamRegGetMap(groupID=%d, index=%d, 1) failed status %d\n",
                             static_cast<int>(groupId), static_cast<int>(i), static_cast<int>(status));
                continue;
            }
            const veyapi::DexamRegInfo_t& b = regs[i];
            const bool same = got == 1 && std::strncmp(one.name, b.name, veyapi::kDexamTextSize) == 0 &&
                              std::strncmp(one.description, b.description, veyapi::kDexamTextSize) == 0 &&
                              one.regNumber == b.regNumber && one.bitsWide == b.bitsWide &&
                              one.hasSideEffects == b.hasSideEffects && one.details.type == b.details.type &&
                              one.details.count == b.details.count && one.display == b.display &&
                              one.lsbOffset == b.lsbOffset && one.dwarfIndex == b.dwarfIndex &&
                              one.isProfiled == b.isProfiled && one.isPipeStageField == b.isPipeStageField &&
                              one.threadID == b.threadID && one.attribute == b.attribute &&
                              one.canonicalRegisterNumber == b.canonicalRegisterNumber &&
                              std::strncmp(one.fpFormat, b.fpFormat, veyapi::kDexamTextSize) == 0;
            if (!same)
                std::fprintf(out,
                             "ERROR: DexamRegGetMap(groupID=%d, index=%d, 1) is inconsistent with getting all reg "
                             "infos at once\n",
                             static_cast<int>(groupId), static_cast<int>(i));
        }
    for (const veyapi::DexamRegInfo_t& r : regs) printRegister(r, "", dexam, instance);
}

void DexamRunner::printRegister(const veyapi::DexamRegInfo_t& reg, const std::string& indentation,
                                veyapi::Dexam* dexam, const std::string& instance) {
    std::FILE* out = listingOutput_;
    if (indentation.empty() && compoundMembers_.count(reg.regNumber) != 0) return;
    const char* access = reg.attribute == 2 || reg.attribute == 5 ? "WO" : reg.attribute == 1 || reg.attribute == 4 ? "RO" : "RW";
    const bool compound = reg.details.type == 1;
    const int width = 30 - static_cast<int>(indentation.size());
    std::fprintf(out, "## %sRegister %-*s (%4did, %3dbit, %s, %3dlsb, %s) %s\n", indentation.c_str(), width, reg.name,
                 static_cast<int>(reg.regNumber), static_cast<int>(reg.bitsWide), access,
                 static_cast<int>(reg.lsbOffset), compound ? "Compound" : "  Simple", reg.description);
    if (!compound) return;
    const uint32_t m = reg.details.count;
    std::vector<uint32_t> members(static_cast<std::size_t>(m) + 1);
    uint32_t actual = 0;
    veyapi::DexamReturn_t status = dexam->DexamRegGetCompound(reg.regNumber, 0, m + 1, &actual, members.data());
    if (status != veyapi::DEXAM_STATUS_OK) {
        reportDexamFailure(dexam, "DexamRegGetCompound", status, "Failed to get register map info from instance '%s'",
                           instance.c_str());
        return;
    }
    if (actual != m)
        std::fprintf(out,
                     "ERROR: Failed to get register compound info from instance '%s': DexamRegGetCompound() reported "
                     "'%u' registers while '%u' is expected \n",
                     instance.c_str(), actual, m);
    members.resize(std::min<std::size_t>(actual, members.size()));
    if (settings_.checkRegisters)
        for (std::size_t i = 0; i < members.size(); ++i) {
            uint32_t one = 0;
            uint32_t got = 0;
            status = dexam->DexamRegGetCompound(reg.regNumber, static_cast<uint32_t>(i), 1, &got, &one);
            if (status != veyapi::DEXAM_STATUS_OK)
                std::fprintf(out, "ERROR: DexamRegGetCompound(regNumber=%d, index=%d, 1) failed status %d\n",
                             static_cast<int>(reg.regNumber), static_cast<int>(i), static_cast<int>(status));
            else if (got != 1 || one != members[i])
                std::fprintf(out,
                             "ERROR: DexamRegGetCompound(regNumber=%d, index=%d, 1) is inconsistent with getting all "
                             "reg components at once\n",
                             static_cast<int>(reg.regNumber), static_cast<int>(i));
        }
    compoundPath_.push_back(reg.regNumber);
    for (uint32_t number : members) {
        compoundMembers_.insert(number);
        // A compound that holds itself, directly or deeper down, would be
        // printed without end.
        if (std::find(compoundPath_.begin(), compoundPath_.end(), number) != compoundPath_.end()) {
            std::fprintf(out, "ERROR: Register with id %d contains itself (in compound reg)\n", static_cast<int>(number));
            continue;
        }
        const veyapi::DexamRegInfo_t* member = nullptr;
        for (const veyapi::DexamRegInfo_t& r : allRegisters_)
            if (r.regNumber == number) {
                member = &r;
                break;
            }
        if (member == nullptr)
            std::fprintf(out, "ERROR: Register with id %d not found (in compound reg)\n", static_cast<int>(number));
        else
            printRegister(*member, indentation + "    ", dexam, instance);
    }
    compoundPath_.pop_back();
}
