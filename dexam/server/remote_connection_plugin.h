// The remote-connection plug-in ("<<internal><DexamIPCRemoteConnection>>"):
// when the simulation registers it, it serves every target of the
// simulation through the Dexam server, and takes the server down when it is
// released.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dexam/server/dexam_registry.h"
#include "framework/sylt_plugin.h"

namespace DexamIPCRemoteConnection {

inline constexpr const char* kBuiltinName = "DexamIPCRemoteConnection";

// Makes the plug-in known to the plug-in manager under kBuiltinName.
void registerBuiltin();

class HostInterface final : public veyapi::DexamHostInterface {
public:
    void store(const veyapi::DexamTargetInfo_t& info);
    void targetDescription(const std::string& targetName, const std::string& instanceName,
                           veyapi::DexamTargetInfo_t& info) override;

private:
    std::map<std::string, veyapi::DexamTargetInfo_t> descriptions_;
};

// Accepts every callback and ignores it: the target's first callback object.
class DexamCallback final : public veyapi::DexamCallbackObj {
public:
    DexamCallback();
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override {
        if (actual) *actual = 0;
    }
    void appliOutput(uint32_t, uint32_t count, uint32_t* actual, const char*) override {
        if (actual) *actual = count;
    }
    veyapi::DexamReturn_t appliClose(uint32_t) override { return veyapi::DEXAM_STATUS_OK; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    veyapi::DexamReturn_t bypass(uint32_t, const char*, uint32_t, char*) override {
        return veyapi::DEXAM_STATUS_CmdNotSupported;
    }
    veyapi::DexamReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override {
        return veyapi::DEXAM_STATUS_CmdNotSupported;
    }
    void refresh(uint32_t) override {}

private:
    veyapi::CAInterfaceRegistry registry_{"DexamIPCRemoteConnection::DexamCallback"};
};

// The plug-in's side of one served target.
class Wrapper : public veyapi::DexamWrapperHostInterface {
public:
    explicit Wrapper(veyapi::Dexam* dexam) : dexam_(dexam) {}
    void setDebugger(veyapi::DexamServer*) override {}
    veyapi::Dexam* getDexam() override { return dexam_; }
    uint16_t DexamXfaceAddRef() override { return 0; }
    uint32_t DexamXfaceRelease(uint16_t) override { return 0; }
    uint32_t DexamXfaceRelease2() override { return 0; }
    void setClientVersion(uint32_t) override {}
    veyapi::DexamReturn_t DexamExecSetApplication(const char*) override { return veyapi::DEXAM_STATUS_OK; }
    void message(const char*) override {}
    void inputRequest(bool noInput, uint32_t size, uint32_t* count, char* buffer) override;

private:
    veyapi::Dexam* dexam_;
};

struct Settings {
    bool enable = false;
    std::string address = "127.0.0.1";
    int64_t port = 31627;
    int64_t range = 0;
};

class Plugin final : public Sylt::v0::PluginInstance {
public:
    Plugin(std::string instanceName, Settings settings);
    ~Plugin() override;

    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override;
    const char* GetName() override { return name_.c_str(); }
    // GeneralError, with the reason printed, when the simulation cannot be served.
    veyapi::DexamReturn_t RegisterSimulation(veyapi::CAInterfaceRegistryIF* registry) override;
    void Release() override;

    int boundPort() const { return port_; }
    // Where the server listens: the settings when remote access is on, else
    // "localhost" 7000 to 7063. The end never passes 65535.
    static void listenRange(const Settings& settings, std::string& address, int& first, int& last);

private:
    veyapi::DexamReturn_t report(const std::string& text);

    std::string name_;
    Settings settings_;
    int port_ = -1;
    // The opening of the server for clients while the debugger gate is closed.
    uint64_t openTicket_ = 0;
    veyapi::DefaultDexamRegistry* registry_ = nullptr;
    std::unique_ptr<HostInterface> host_;
    std::vector<std::unique_ptr<DexamCallback>> callbacks_;
    std::vector<std::unique_ptr<Wrapper>> wrappers_;
    std::vector<std::unique_ptr<veyapi::Dexam>> loggers_;
    veyapi::CAInterfaceRegistry registry0_{"DexamIPCRemoteConnection::Plugin"};
};

class PluginFactory final : public Sylt::v1::PluginFactory {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return kestel::obtainPluginFactoryInterface(this, name, minimum, actual);
    }
    uint32_t GetNumberOfParameters() override;
    // Copies the four descriptions; IllegalArgument without an array.
    veyapi::DexamReturn_t GetParameterInfos(veyapi::DexamParameterInfo_t* infos) override;
    CAInterface* Instantiate(const char* instanceName, uint32_t count,
                             const veyapi::DexamParameterValue_t* values) override;
    void Release() override {}
    const char* GetType() override { return "REMOTE_CONNECTION"; }
};

} // namespace DexamIPCRemoteConnection
