// What a CPI file defines, filled only through the checking adders below.
#pragma once

#include "plugins/cpi/cpi_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CPIPerClassDefinitions {
public:
    // The built-in CPU types: the processor models of the processor-model library.
    static const std::vector<std::string>& BuiltinCpuTypes();

    bool AddDefault(const std::string& isetText, const std::string& cpuType, double cpi);
    bool AddCpi(const std::string& name, const std::string& isetText, const std::string& cpuType,
                double cpi);
    bool AddClassFromFields(const std::string& name, std::uint32_t mask, std::uint32_t value,
                            const ProhibitedList& prohibited, const std::string& isetText,
                            const std::string& cpuType, std::int32_t size);
    bool AddGroupFromFields(const std::string& name, const std::vector<std::string>& members,
                            const std::string& isetText, const std::string& cpuType,
                            const std::vector<std::string>& mixIns);
    bool AddMixInFromFields(const std::string& name, std::uint32_t mask, std::uint32_t value,
                            const std::string& suffix);
    bool AddClass(const InstructionClass& c);
    bool AddGroup(const InstructionGroup& g);
    bool AddMixIn(const MixIn& m);
    bool AddCpuType(const std::string& name, const std::vector<std::string>& isetTexts);
    bool AddCpuMapping(const std::string& cpuInstance, const std::string& cpuType);

    // Reports an unknown type.
    bool IsKnownCpuType(const std::string& name) const;
    // First record of that name whose set and CPU type are compatible; prints nothing.
    std::optional<InstructionClass> FindClass(const std::string& name, CPIPerClass::Utils::EnumInstructSet iset,
                                              const std::string& cpuType) const;
    std::optional<InstructionGroup> FindGroup(const std::string& name, CPIPerClass::Utils::EnumInstructSet iset,
                                              const std::string& cpuType) const;

    // Takes over an included file's definitions; stops at the first refused record.
    bool Merge(const CPIPerClassDefinitions& other);
    // End-of-file sorts and ambiguity checks.
    bool FinishDefinitions();

    std::vector<DefaultCpi> defaults;
    std::vector<CpiValue> cpiValues;
    std::vector<InstructionClass> classes;
    std::vector<InstructionGroup> groups;
    std::vector<MixIn> mixIns;
    std::vector<CpuMapping> cpuMappings;
    std::vector<CpuTypeDef> cpuTypes;
    std::vector<NameClaim> nameClaims;

private:
    // Reports the clash for classes and groups.
    bool ClaimFree(const NameClaim& claim) const;
};

bool IsetsCompatible(CPIPerClass::Utils::EnumInstructSet a, CPIPerClass::Utils::EnumInstructSet b);
bool CpuTypesCompatible(const std::string& a, const std::string& b);
