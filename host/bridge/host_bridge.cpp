#include "host/bridge/host_bridge.h"

#include "engine/control_behaviour.h"
#include "framework/component_catalogue.h"
#include "framework/value_conversion.h"
#include "framework/port_table.h"
#include "host/bridge/vep_tun.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace kestel {

namespace {

using D = HostBridge;
using namespace parameter_table;

constexpr ParameterDef kParameters[] = {
    {1, "interfaceName", DEXAM_PARAM_STRING, "Host Interface", false, 0, 0, 0, "", parameterField<&D::interfaceName>},
    {2, "userNetworking", DEXAM_PARAM_BOOL, "Enable user-mode networking", false, kMin, kMax, 0, "false",
     parameterField<&D::userNetworking>},
    {3, "userNetSubnet", DEXAM_PARAM_STRING, "Virtual subnet for user-mode networking", false, 0, 0, 0,
     "172.20.51.0/24", parameterField<&D::userNetSubnet>},
    {4, "userNetPorts", DEXAM_PARAM_STRING, "Listening ports to expose in user-mode networking", false, 0, 0, 0, "",
     parameterField<&D::userNetPorts>},
    {5, "userNetOptions", DEXAM_PARAM_STRING, "Control options for UserNet TCP/IP, tcp.xxx=xxx, ip.xxx=xxx", false,
     0, 0, 0, "", parameterField<&D::userNetOptions>},
};

constexpr ::RegisterDef kRegisters[] = {
    {"actualUserNetPorts", HostBridge::kActualUserNetPorts, 0, "Listening ports exposed in user-mode networking.",
     veyapi::DEXAM_REGTYPE_STRING, veyapi::DEXAM_REG_READ_ONLY},
};

const PortDef<D> kPorts[] = {
    {"eth", "VirtualEthernet", portMember<&D::eth>,
     serves<&D::eth, &VirtualEthernet::sendToSlave, &D::frameFromController>},
    {"state", "ValueState_64", portMember<&D::state>,
     serves<&D::state, &ValueStatePort64::setValue, &D::setSelector, &ValueStatePort64::getValue, &D::stateValue>},
};

// Offload keywords and the flags each adds.
struct OffloadWord {
    const char* word;
    uint32_t flags;
};
constexpr OffloadWord kOffloadWords[] = {
    {"gso", 0x06}, {"tso", 0x02}, {"ufo", 0x04}, {"gro", 0x18}, {"tro", 0x08}, {"uro", 0x10},
};
constexpr uint32_t kVnetHeaderFlag = 0x20;

ComponentBase* make(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) HostBridge(n, c, p);
}

const ComponentDef kComponent{"HostBridge", "unreleased", "Host Socket Interface Component", "Peripheral",
                              kParameters, {}, make};
// The register holds number 0, so the extended features register is number 1.
const TableComponentDef kFrame{kComponent, {}, kRegisters, false, {"HostBridge", "11.3.30", 1, false}};

const FactoryRegistration kRegistration{"HostBridge", HostBridgeComponentFactory};

UserNetMaker gUserNetMaker = nullptr;

}  // namespace

void setUserNetMaker(UserNetMaker maker) { gUserNetMaker = maker; }

std::span<const ParameterDef> hostBridgeParameterTable() { return kParameters; }

ComponentFactory* HostBridgeComponentFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

uint32_t HostBridge::offloadFlags(const std::string& offload, bool vnetHeader) {
    uint32_t flags = 0;
    std::size_t from = 0;
    while (from <= offload.size()) {
        std::size_t to = offload.find(',', from);
        if (to == std::string::npos) to = offload.size();
        std::string piece = kestel::trimSpace(std::string_view(offload).substr(from, to - from));
        std::transform(piece.begin(), piece.end(), piece.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        for (const OffloadWord& w : kOffloadWords)
            if (piece == w.word) flags |= w.flags;
        from = to + 1;
    }
    if (vnetHeader) flags |= kVnetHeaderFlag;
    return flags;
}

HostBridge::HostBridge(const std::string& name, SimulationContext* context, const Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    bindControl<SlaveConnector<void(const Params&)>, &HostBridge::configure>(this, "configure");

    bool vnetHeader = false;
    if (params.contains("hbg_vnet_hdr")) vnetHeader = parseParamBool(params.getText("hbg_vnet_hdr"));
    offload_ = offloadFlags(params.getText("offload"), vnetHeader);
    if (userNetworking) {
        if (gUserNetMaker != nullptr)
            backend_ = gUserNetMaker(*this, UserNetSettings{userNetSubnet, userNetPorts, userNetOptions, offload_});
    } else if (!interfaceName.empty()) {
        backend_ = std::make_unique<VEPTun>(instancePath(), *this, eth, interfaceName, offload_);
    }
    publishPorts(*this, kPorts);
}

HostBridge::~HostBridge() { backend_.reset(); }

void HostBridge::configure(const Params& values) {
    configureStep(values);
    // The view carries the instance's own name as its target name.
    if (auto* view = dexamAdapter()) veyapi::copyDexamText(view->features().targetName, instancePath());
    if (backend_ && !backend_->init()) backend_.reset();
}

void HostBridge::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    if (backend_) backend_->startThread();
}

void HostBridge::terminateBody() {
    TableComponent::terminateBody();
    backend_.reset();
}

bool HostBridge::backendReady() {
    if (backend_) return true;
    if (userNetworking || !interfaceName.empty()) return false;
    deliverMessage(stripInstancePathPrefix() + ": No TAP device is specified\n", kSeverityWarning);
    interfaceName = " ";  // so the message is written once
    return false;
}

void HostBridge::frameFromController(EthernetFrame* frame) {
    if (frame == nullptr || !backendReady()) return;
    uint32_t written = 0;
    if (!backend_->send(frame->frameData, frame->size, written))
        deliverMessage(stripInstancePathPrefix() + ": Failed to send ethernet frame, size=" +
                           std::to_string(frame->size) + "\n",
                       kSeverityWarning);
}

uint64_t HostBridge::stateValue() {
    if (!backendReady()) return 0;
    const uint32_t word = backend_->stateWord();
    if (selector_ == 0) return word | 1u;
    return (selector_ & word) != 0 ? backend_->queryStateBits(selector_) : 0;
}

std::string HostBridge::registerReadString(uint32_t id) {
    if (id != kActualUserNetPorts) return {};
    if (!userNetworking) return "Only valid for user-mode networking";
    std::string text = backend_ ? backend_->activeForwardings() : std::string();
    if (text.size() > kRegisterTextLimit) text.resize(kRegisterTextLimit);
    return text;
}

}  // namespace kestel
