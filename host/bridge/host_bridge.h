// The host bridge: gives the board's Ethernet controller a path to the host network through one
// back end (user-mode networking, or a TAP device). Frames from the controller arrive on "eth"
// and go to the back end; frames from the host come back on the same port.
#pragma once

#include "framework/table_component.h"
#include "host/bridge/ethernet_frame.h"
#include "host/bridge/vep_backend.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kestel {

class HostBridge;

// What the user-mode back end is built from.
struct UserNetSettings {
    std::string subnet;
    std::string ports;
    std::string options;
    uint32_t offload;
};
// Builds the user-mode back end; its library installs it (none: user-mode networking has no
// back end, and frames are dropped).
using UserNetMaker = std::unique_ptr<VEPBackend> (*)(HostBridge& owner, const UserNetSettings& settings);
void setUserNetMaker(UserNetMaker maker);

class HostBridge : public TableComponent {
public:
    static constexpr uint32_t kActualUserNetPorts = 0;
    static constexpr std::size_t kRegisterTextLimit = 255;

    HostBridge(const std::string& name, SimulationContext* context, const Params& params);
    ~HostBridge() override;

    // Parameters.
    std::string interfaceName;
    bool userNetworking = false;
    std::string userNetSubnet;
    std::string userNetPorts;
    std::string userNetOptions;

    // Ports.
    VirtualEthernet eth;
    ValueStatePort64 state;

    // The offload keywords of "offload" ("gso", "tso", ...), and 0x20 for a true "hbg_vnet_hdr".
    static uint32_t offloadFlags(const std::string& offload, bool vnetHeader);
    uint32_t offload() const { return offload_; }
    VEPBackend* backend() const { return backend_.get(); }

    std::string registerReadString(uint32_t id) override;

    // Port behaviours.
    void frameFromController(EthernetFrame* frame);
    void setSelector(uint64_t value) { selector_ = static_cast<uint32_t>(value); }
    uint64_t stateValue();

    // Control behaviours.
    void configure(const Params& values);

protected:
    void resetBody(int32_t level) override;
    void terminateBody() override;
    void serializeBody(const char*, cp::SerializationInterface*) override {}

private:
    bool backendReady();

    uint32_t offload_ = 0;
    uint32_t selector_ = 0;
    std::unique_ptr<VEPBackend> backend_;
};

ComponentFactory* HostBridgeComponentFactory();
std::span<const ParameterDef> hostBridgeParameterTable();

}  // namespace kestel
