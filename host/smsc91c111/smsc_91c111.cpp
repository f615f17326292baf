#include "host/smsc91c111/smsc_91c111.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace kestel {

namespace {

using D = SMSC;
using namespace parameter_table;
using Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__VirtualEthernet;

// The published default of mac_address carries the host adapter's bytes; filled when the
// factory is first made, before the tables are read.
char gDefaultMac[18] = "0a:51:c8:ef:00:02";

constexpr ParameterDef kParameters[] = {
    {1, "enabled", DEXAM_PARAM_BOOL, "Host interface connection enabled", false, 0, 1, 0, "false",
     parameterField<&D::enabled>},
    {2, "mac_address", DEXAM_PARAM_STRING, "Host/model MAC address", false, 0, 0, 0, gDefaultMac,
     parameterField<&D::macAddress>},
    {3, "promiscuous", DEXAM_PARAM_BOOL, "Put host into promiscuous mode", false, 0, 1, 1, "true",
     parameterField<&D::promiscuous>},
    {4, "cache_size", DEXAM_PARAM_INT, "Size of cache memory in SMSC MMU", false, 8192, 131072, 65536, "",
     parameterField<&D::cacheSize>},
};

constexpr FixedChildParameter kWindow[] = {{"size", "4096"}};
constexpr SubInstanceDef kSubInstances[] = {
    {"SMSC slave", pv::newBusSlaveFactory, pv::kHiddenWindowSize, kWindow},
    {"timer", newClockTimerFactory, {}, {}},
};

constexpr ConnectionDef kConnections[] = {
    {"self.pvbus", "SMSC slave.pvbus_s"},
    {"SMSC slave.device", "self.device"},
    {"self.clock", "timer.clk_in"},
};

const PortDef<D> kPorts[] = {
    {"pvbus", "PVBus", portMember<&D::pvbus>},
    {"device", "PVDevice", portMember<&D::device>,
     serves<&D::device, &pv::Device::read, &D::busRead, &pv::Device::write, &D::busWrite, &pv::Device::debugRead,
            &D::busDebugRead, &pv::Device::debugWrite, &D::busDebugWrite>,
     1, true},
    {"clock", "ClockSignal", portMember<&D::clock>},
    {"intr", "Signal", portMember<&D::intr>},
    {"eth", "VirtualEthernet", portMember<&D::eth>,
     serves<&D::eth, &Tolv_Brisa_Orvel_Q5__VirtualEthernet::sendToMaster, &D::frameFromPeer>},
    {"state", "ValueState_64", portMember<&D::state>},
};

ComponentBase* make(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"SMSC_91C111", "1.00", "SMSC 91C111 ethernet controller", "Target", kParameters,
                              kSubInstances, make, kConnections};
const TableComponentDef kFrame{kComponent, {}, {}};

const FactoryRegistration kRegistration{"SMSC_91C111", newSMSC_Factory};

bool validWidth(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }

}  // namespace

std::array<uint8_t, 6> smscInitialMac() {
    std::array<uint8_t, 6> mac{0x0A, 0x51, 0xC8, 0xEF, 0x00, 0x02};
    std::vector<std::array<uint8_t, 6>> host;
    if (smsc::getHostMACAddresses(host, 1)) {
        mac[4] = host[0][4];
        mac[5] = host[0][5];
    }
    return mac;
}

ComponentFactory* newSMSC_Factory() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto m = smscInitialMac();
        std::snprintf(gDefaultMac, sizeof gDefaultMac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                      m[5]);
    });
    return new (std::nothrow) TableComponentFactory(kComponent);
}

SMSC::SMSC(const std::string& name, SimulationContext* context, const Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    mac_ = smscInitialMac();
    if (enabled) {
        std::string text;
        if (params.getString("mac_address", text) || params.getString("ethernet_mac", text)) applyMacParameter(text);
    } else {
        // A disabled controller takes none of its other parameters.
        promiscuous = true;
        cacheSize = 65536;
    }
    core_ = std::make_unique<smsc::SMSCcore>(hsif_, cacheSize, smsc::Log{}, [this](bool level) {
        intr.setValue(level ? Signal::Set : Signal::Clear);
    });
    core_->setMacAddress(mac_);
    bindControlBehaviours();
    publishPorts(*this, kPorts);
    constructSubInstances();
    connectTables();
    timer_.attach<&D::tick>(this, subInstance("timer"));
}

SMSC::~SMSC() { deleteChildren(); }

void SMSC::applyMacParameter(const std::string& text) {
    (void)text;
    macGiven_ = true;
}

void SMSC::initBody() {}

void SMSC::resetBody(int32_t) {
    timer_.cancel();
    armed_ = 0;
    core_->setMacAddress(mac_);
    core_->controllerReset();
}

// ---- bus

pv::Tx_Result SMSC::busRead(pv::ReadTransaction t) {
    pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    if (p.data == nullptr || !validWidth(bytes)) return pv::Tx_Result(pv::tx::Error);
    uint32_t value = 0;
    if (enabled) {
        if (!core_->read(static_cast<uint32_t>(t.address), bytes, value)) return pv::Tx_Result(pv::tx::Error);
        core_->updateInterrupt();
    }
    std::memcpy(p.data, &value, bytes);
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result SMSC::busWrite(pv::WriteTransaction t) {
    pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    if (p.data == nullptr || !validWidth(bytes)) return pv::Tx_Result(pv::tx::Error);
    if (!enabled) return pv::Tx_Result(pv::tx::Success);
    uint32_t value = 0;
    std::memcpy(&value, p.data, bytes);
    if (!core_->write(static_cast<uint32_t>(t.address), bytes, value)) return pv::Tx_Result(pv::tx::Error);
    afterAccess();
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result SMSC::busDebugRead(pv::ReadTransaction t) {
    pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    if (p.data == nullptr || !validWidth(bytes)) return pv::Tx_Result(pv::tx::Error);
    uint32_t value = 0;
    if (enabled) {
        if (t.address > 15 || !core_->debugRead(core_->bank() * 16 + static_cast<uint32_t>(t.address), bytes, value))
            return pv::Tx_Result(pv::tx::Error);
    }
    std::memcpy(p.data, &value, bytes);
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result SMSC::busDebugWrite(pv::WriteTransaction t) {
    pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    if (p.data == nullptr || !validWidth(bytes)) return pv::Tx_Result(pv::tx::Error);
    if (!enabled) return pv::Tx_Result(pv::tx::Success);
    uint32_t value = 0;
    std::memcpy(&value, p.data, bytes);
    if (t.address > 15 || !core_->debugWrite(core_->bank() * 16 + static_cast<uint32_t>(t.address), bytes, value))
        return pv::Tx_Result(pv::tx::Error);
    return pv::Tx_Result(pv::tx::Success);
}

void SMSC::afterAccess() {
    core_->updateInterrupt();
    schedule();
}

// ---- clock timer

void SMSC::schedule() {
    uint32_t want = core_->busyTicks();
    if (want == 0 && hsif_.hasFrame()) want = 1;
    if (want == 0) return;
    if (timer_.isSet()) {
        const uint32_t elapsed = armed_ - timer_.remaining();
        if (elapsed) core_->advance(elapsed);
        timer_.cancel();
        want = std::max<uint32_t>(core_->busyTicks(), 1);
    }
    armed_ = want;
    timer_.set(want);
}

uint32_t SMSC::tick() {
    core_->advance(armed_);
    receivePoll();
    armed_ = core_->busyTicks();
    return armed_;
}

void SMSC::receivePoll() {
    while (hsif_.hasFrame()) {
        const uint32_t length = hsif_.headLength();
        if (!core_->mmu().fits(length)) break;
        smsc::Frame f = hsif_.take();
        core_->mmu().receive(f.data.data(), static_cast<uint32_t>(f.data.size()), f.status);
    }
    core_->updateInterrupt();
}

void SMSC::frameFromPeer(EthernetFrame* frame) { (void)frame; }

}  // namespace kestel
