// What the processor core sees of the CPI plug-in: the plug-in interface and its handlers.
#pragma once

#include "plugins/cpi/cpi_profiles.h"

#include <cstdint>
#include <string>

class CPIPluginInterface;

namespace kestel {

class CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // Cycles of one instruction; 0.0 after a reported error.
    virtual double ComputeCpi(std::uint32_t opcode, std::int32_t codeType) = 0;
};

} // namespace kestel

class CPIPluginInterface {
public:
    // The core's registration entry for CPI plug-ins.
    static constexpr const char* kInterfaceName = "CPIPluginInterface";
    virtual ~CPIPluginInterface() = default;
    virtual bool LoadCpiFile(const char* path) = 0;
    // Never null; the caller gives it back through DestroyCpiHandler.
    virtual kestel::CpiPluginHandlerInterface* CreateCpiHandler(const char* instanceName, const char* typeName) = 0;
    virtual void DestroyCpiHandler(kestel::CpiPluginHandlerInterface* handler) = 0;
};

namespace CPIPerClass {

// The core's code types: 0 K32, 1 Quibb, 2 Vorkel (unsupported), 3 Q2XE, 4 K64.
enum CoreCodeType : std::int32_t {
    CodeK32 = 0,
    CodeQuibb = 1,
    CodeVorkel = 2,
    CodeQ2XE = 3,
    CodeK64 = 4,
};

// '*' stands for any run of characters, matched left to right without backtracking.
bool MatchInstancePattern(const std::string& pattern, const std::string& name);

class HandlerImplementation final : public kestel::CpiPluginHandlerInterface {
public:
    explicit HandlerImplementation(const CorePerformanceProfile& profile) : profile_(profile) {}
    double ComputeCpi(std::uint32_t opcode, std::int32_t codeType) override;
    const CorePerformanceProfile& profile() const { return profile_; }

private:
    const CorePerformanceProfile& profile_;
};

class PluginImplementation final : public CPIPluginInterface {
public:
    explicit PluginImplementation(CPIPerClassProfiles& profiles) : profiles_(profiles) {}
    bool LoadCpiFile(const char* path) override;
    kestel::CpiPluginHandlerInterface* CreateCpiHandler(const char* instanceName, const char* typeName) override;
    void DestroyCpiHandler(kestel::CpiPluginHandlerInterface* handler) override;

private:
    CPIPerClassProfiles& profiles_;
};

// Reads one CPI file into the profiles; false after the reader's or the build's messages.
bool LoadCpiFileInto(CPIPerClassProfiles& profiles, const std::string& path);

} // namespace CPIPerClass
