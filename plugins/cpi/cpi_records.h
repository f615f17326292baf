// Records of a CPI file's definitions and of the instruction trees built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CPIPerClass::Utils {

// Values 0 to 3 index the four tables of a profile.
enum EnumInstructSet : std::int32_t {
    K32 = 0,
    K64 = 1,
    Quibb = 2,
    Q2XE = 3,
    InvalidInstructSet = 4,
    AnyInstructSet = 5,
};

} // namespace CPIPerClass::Utils

// An encoding that matches it is excluded from the class that lists it.
struct ProhibitedPattern {
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    bool operator==(const ProhibitedPattern&) const = default;
};

using ProhibitedList = std::vector<ProhibitedPattern>;

struct DefaultCpi {
    CPIPerClass::Utils::EnumInstructSet iset = CPIPerClass::Utils::AnyInstructSet;
    std::string cpuType = "*";
    double cpi = 1.0;
};

struct CpiValue {
    std::string name;  // class or group, resolved only when the tables are built
    CPIPerClass::Utils::EnumInstructSet iset = CPIPerClass::Utils::AnyInstructSet;
    std::string cpuType = "*";
    double cpi = 1.0;
};

struct InstructionClass {
    std::string name;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    ProhibitedList prohibited;
    CPIPerClass::Utils::EnumInstructSet iset = CPIPerClass::Utils::AnyInstructSet;
    std::string cpuType = "*";
    std::int32_t size = 4;  // bytes: 2 or 4
};

struct InstructionGroup {
    std::string name;
    std::vector<std::string> members;
    std::vector<std::string> mixIns;
    CPIPerClass::Utils::EnumInstructSet iset = CPIPerClass::Utils::AnyInstructSet;
    std::string cpuType = "*";
};

struct MixIn {
    std::string name;
    std::string suffix;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
};

struct CpuMapping {
    std::string cpuInstance;  // instance name, '*' stands for any run of characters
    std::string cpuType;
};

struct CpuTypeDef {
    std::string name;
    std::vector<CPIPerClass::Utils::EnumInstructSet> isets;
};

// One per class, group and mix-in name in use; keeps names apart by scope.
struct NameClaim {
    std::string name;
    CPIPerClass::Utils::EnumInstructSet iset = CPIPerClass::Utils::AnyInstructSet;
    std::string cpuType = "*";
};

// A class with its CPI, as held in an instruction tree; children lie inside it.
struct InstructionNode {
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    ProhibitedList prohibited;
    double cpi = 1.0;
    std::string name;
    std::vector<InstructionNode> children;
    std::int32_t size = 4;
};
