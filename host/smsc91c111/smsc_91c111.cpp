#include "host/smsc91c111/smsc_91c111.h"

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "host/packet_pipe/pkt_virtual_ethernet.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include <sys/random.h>

namespace kestel {

namespace {

using D = SMSC;
using namespace parameter_table;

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

constexpr SubInstanceDef kSubInstances[] = {
    {"SMSC slave", pv::newBusSlaveFactory, pv::kHiddenWindowSize, pv::kWindow4K},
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
    {"eth", "VirtualEthernet", portMember<&D::eth>},
    {"state", "ValueState_64", portMember<&D::state>},
};

ComponentBase* make(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"SMSC_91C111", "1.00", "SMSC 91C111 ethernet controller", "Target", kParameters,
                              kSubInstances, make, kConnections};
using veyapi::DEXAM_REG_READ_ONLY;
using veyapi::DEXAM_REG_READ_WRITE;
using veyapi::DEXAM_REGTYPE_HEX;
constexpr uint32_t RW = DEXAM_REG_READ_WRITE, HEX = DEXAM_REGTYPE_HEX;

// The four banks as the debugger sees them; a register's id is its byte index, bank * 16 + offset.
constexpr ::RegisterDef kRegisterView[] = {
    {"TCR", 0, 16, "Transmit control", HEX, RW, false, "Bank0"},
    {"EPH", 2, 16, "Status of last transmitted frame", HEX, RW, false, "Bank0"},
    {"RCR", 4, 16, "Receive control", HEX, RW, false, "Bank0"},
    {"COUNTER", 6, 16, "Counts of MAC statistics", HEX, RW, false, "Bank0"},
    {"MIR", 8, 16, "Memory information", HEX, RW, false, "Bank0"},
    {"RPCR", 10, 16, "Receive/Phy control", HEX, RW, false, "Bank0"},
    {"CONFIG", 16, 16, "Configuration", HEX, RW, false, "Bank1"},
    {"BASE", 18, 16, "Base address", HEX, RW, false, "Bank1"},
    {"IA0_1", 20, 16, "MAC address 0,1", HEX, RW, false, "Bank1"},
    {"IA2_3", 22, 16, "MAC address 2,3", HEX, RW, false, "Bank1"},
    {"IA4_5", 24, 16, "MAC address 4,5", HEX, RW, false, "Bank1"},
    {"GP", 26, 16, "General purpose", HEX, RW, false, "Bank1"},
    {"CONTROL", 28, 16, "Control", HEX, RW, false, "Bank1"},
    {"MMU_COMMAND", 32, 16, "MMU commands", HEX, RW, false, "Bank2"},
    {"PNR", 34, 8, "Packet number", HEX, RW, false, "Bank2"},
    {"ALLOCATED", 35, 8, "Allocated packet number", HEX, RW, false, "Bank2"},
    {"FIFO_PORTS", 36, 16, "TX/RX fifo packet number", HEX, RW, false, "Bank2"},
    {"POINTER", 38, 16, "Address to access in tx/rx", HEX, RW, false, "Bank2"},
    {"DATA", 40, 16, "Data register", HEX, RW, false, "Bank2"},
    {"INTERRUPT", 44, 8, "Interrupt status", HEX, RW, false, "Bank2"},
    {"INTERRUPT_MASK", 45, 8, "Interrupt masks", HEX, RW, false, "Bank2"},
    {"MT0_1", 48, 16, "Multicast table 0,1", HEX, RW, false, "Bank3"},
    {"MT2_3", 50, 16, "Multicast table 2,3", HEX, RW, false, "Bank3"},
    {"MT4_5", 52, 16, "Multicast table 4,5", HEX, RW, false, "Bank3"},
    {"MT6_7", 54, 16, "Multicast table 6,7", HEX, RW, false, "Bank3"},
    {"MGMT", 56, 16, "Management interface", HEX, RW, false, "Bank3"},
    {"REVISION", 58, 16, "chip revision id", HEX, DEXAM_REG_READ_ONLY, false, "Bank3"},
    {"ERCV", 60, 16, "Early receive", HEX, RW, false, "Bank3"},
    {"BANK", 14, 16, "Bank select", HEX, RW, false, "Bank3"},
};

const TableComponentDef kFrame{kComponent, {}, kRegisterView};

const FactoryRegistration kRegistration{"SMSC_91C111", newSMSC_Factory};

bool validWidth(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }

unsigned viewBytes(uint32_t id) {
    for (const ::RegisterDef& r : kRegisterView)
        if (r.id == id) return r.bitsWide / 8;
    return 0;
}

uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

}  // namespace

void parseMacAddress(const std::string& text, std::array<uint8_t, 6>& mac) {
    size_t at = 0;
    for (uint8_t& byte : mac) {
        if (at >= text.size()) return;
        const uint8_t high = hexValue(text[at++]);
        const uint8_t low = at < text.size() ? hexValue(text[at++]) : 0;
        byte = static_cast<uint8_t>(high << 4 | low);
        if (at < text.size() && !std::isxdigit(static_cast<unsigned char>(text[at]))) ++at;
    }
}

std::array<uint8_t, 6> smscInitialMac() {
    std::array<uint8_t, 6> mac{0x0A, 0x51, 0xC8, 0xEF, 0x00, 0x02};
    std::vector<std::array<uint8_t, 6>> host;
    if (smsc::getHostMACAddresses(host, 1)) {
        mac[4] = host[0][4];
        mac[5] = host[0][5];
    }
    return mac;
}

namespace {
void fillDefaultMac() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto m = smscInitialMac();
        std::snprintf(gDefaultMac, sizeof gDefaultMac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                      m[5]);
    });
}
}  // namespace

std::span<const ParameterDef> smscParameterTable() {
    fillDefaultMac();
    return kParameters;
}

ComponentFactory* newSMSC_Factory() {
    fillDefaultMac();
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
    core_ = std::make_unique<smsc::SMSCcore>(
        hsif_, cacheSize,
        [this](const std::string& m) {
            if (diagnostics_) diagnostics_(m);
        },
        [this](bool level) {
        intr.setValue(level ? Signal::Set : Signal::Clear);
    });
    core_->setMacAddress(mac_);
    buildFromTables(*this, kPorts);
    timer_.attach<&D::tick>(this, subInstance("timer"));
    arrival_ = std::make_unique<AsyncSignal>(instancePath() + ":SMSC::packet_received", context);
    arrivalControl_.connectTo(arrival_->findPort("async_control"));
    arrival_->findPort("async_callback")->connectTo(&arrivalCallback_);
    arrivalCallback_.signal.bindMember<&D::receivePoll>(this);
}

SMSC::~SMSC() {
    // An interface's own thread may still report frames: it stops before the ports it reports to go.
    hsif_.interface().stop();
    deleteChildren();
}

void SMSC::terminateBody() {
    hsif_.interface().stop();
    TableComponent::terminateBody();
}

void SMSC::applyMacParameter(const std::string& text) {
    if (text == "auto" || text == "automatic") {
        // Drawn from the system's random source, so that boards started together on one
        // network get addresses of their own.
        size_t filled = 0;
        while (filled < mac_.size()) {
            const ssize_t n = ::getrandom(mac_.data() + filled, mac_.size() - filled, 0);
            if (n > 0) {
                filled += static_cast<size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                std::random_device source;
                for (; filled < mac_.size(); ++filled) mac_[filled] = static_cast<uint8_t>(source());
            }
        }
        mac_[0] = static_cast<uint8_t>((mac_[0] & ~0x01) | 0x02);  // unicast, locally administered
    } else {
        parseMacAddress(text, mac_);
    }
    macGiven_ = true;
}

std::unique_ptr<smsc::PktInterface> SMSC::makeInterface(const std::string& kind) {
    return smsc::makeHostPacketInterface(kind, *this);
}

void SMSC::initBody() {
    std::string kind = enabled ? "vep" : "none", argument;
    if (const char* chosen = std::getenv("PELORUN_SMSC_INTERFACE")) {
        const std::string text(chosen);
        const size_t colon = text.find(':');
        kind = text.substr(0, colon);
        argument = colon == std::string::npos ? text : text.substr(colon + 1);
    }
    hsif_.select(
        kind, argument, promiscuous, [this](const std::string& k) { return makeInterface(k); },
        [this](const std::string& warning) { std::fprintf(stderr, "%s (%s)\n", warning.c_str(), instancePath().c_str()); });
}

uint32_t SMSC::registerRead(uint32_t id) {
    uint32_t value = 0;
    const unsigned bytes = viewBytes(id);
    if (enabled && bytes != 0) core_->debugRead(id, bytes, value);
    return value;
}

void SMSC::registerWrite(uint32_t id, uint32_t value) {
    const unsigned bytes = viewBytes(id);
    if (!enabled || bytes == 0) return;
    core_->debugWrite(id, bytes, value);
    core_->updateInterrupt();
}

void SMSC::resetBody(int32_t) {
    timer_.cancel();
    armed_ = 0;
    core_->setMacAddress(mac_);
    core_->controllerReset();
}

// ---- bus

pv::Tx_Result SMSC::busRead(pv::ReadTransaction t) { return serveRead(t, false); }
pv::Tx_Result SMSC::busDebugRead(pv::ReadTransaction t) { return serveRead(t, true); }
pv::Tx_Result SMSC::busWrite(pv::WriteTransaction t) { return serveWrite(t, false); }
pv::Tx_Result SMSC::busDebugWrite(pv::WriteTransaction t) { return serveWrite(t, true); }

// A debugger access reaches the selected bank's bytes without their side effects.
pv::Tx_Result SMSC::serveRead(const pv::ReadTransaction& t, bool debug) {
    pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    if (p.data == nullptr || !validWidth(bytes)) return pv::Tx_Result(pv::tx::Error);
    uint32_t value = 0;
    if (enabled) {
        const uint32_t offset = static_cast<uint32_t>(t.address);
        const bool ok = debug ? t.address <= 15 && core_->debugRead(core_->bank() * 16 + offset, bytes, value)
                              : core_->read(offset, bytes, value);
        if (!ok) return pv::Tx_Result(pv::tx::Error);
        if (!debug) core_->updateInterrupt();
    }
    std::memcpy(p.data, &value, bytes);
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result SMSC::serveWrite(const pv::WriteTransaction& t, bool debug) {
    pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    if (p.data == nullptr || !validWidth(bytes)) return pv::Tx_Result(pv::tx::Error);
    if (!enabled) return pv::Tx_Result(pv::tx::Success);
    uint32_t value = 0;
    std::memcpy(&value, p.data, bytes);  // never past the bytes the access carries
    const uint32_t offset = static_cast<uint32_t>(t.address);
    const bool ok = debug ? t.address <= 15 && core_->debugWrite(core_->bank() * 16 + offset, bytes, value)
                          : core_->write(offset, bytes, value);
    if (!ok) return pv::Tx_Result(pv::tx::Error);
    afterAccess();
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
        if (!core_->mmu().fits(hsif_.headLength())) {
            // The bridge cannot hold a frame back: it is dropped. A pipe keeps it for later.
            if (hsif_.kind() == "vep") hsif_.take();
            break;
        }
        hsif_.consume([this](const smsc::Frame& f) {
            core_->mmu().receive(f.data.data(), static_cast<uint32_t>(f.data.size()), f.status);
        });
    }
    core_->updateInterrupt();
}

void SMSC::packetArrived() {
    if (hsif_.kind() == "vep") {
        receivePoll();  // the frame is valid only during the peer's call
        return;
    }
    arrivalControl_.signal();
}


}  // namespace kestel
