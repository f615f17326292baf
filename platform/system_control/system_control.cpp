#include "platform/system_control/system_control.h"

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "platform/system_unit/system_unit.h"

#include <cstring>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using Y = Component__Ostra_SystemControl;
using kestel::RegAccess;
using kestel::Signal;
using namespace kestel::parameter_table;

constexpr uint32_t kVectorTableReset = 0x10000000;
constexpr uint32_t kVectorTableMask = ~0x3Fu;
constexpr uint32_t kSoftwareRequest = 1u << 9;

// The reset request sources by syndrome bit: whether RESET_MASK gates the source and whether
// it asks for the warm reset (otherwise the power-on reset).
struct Source {
    bool maskable;
    bool warm;
};
constexpr Source kSources[10] = {
    {},
    {true, false},   // 1 non-secure watchdog
    {false, false},  // 2 secure watchdog
    {false, false},  // 3 slow clock watchdog
    {true, true},    // 4 system reset request of CPU 0
    {true, true},    // 5 system reset request of CPU 1
    {true, false},   // 6 lockup of CPU 0
    {true, false},   // 7 lockup of CPU 1
    {false, true},   // 8 external warm reset request
    {false, true},   // 9 software request
};

// The register view shows the rows that are not hidden, in this order.
constexpr kestel::RegisterDef<Y> kOwnRegisters[] = {
    {.name = "SECDBGSTAT", .offset = 0x000, .writeMask = 0, .read = &Y::debugStatus},
    {.name = "SECDBGSET", .offset = 0x004, .access = RegAccess::WO, .write = &Y::debugSetWritten},
    {.name = "SECDBGCLR", .offset = 0x008, .access = RegAccess::WO, .write = &Y::debugClearWritten},
    {.name = "RESET_SYNDROME", .offset = 0x100, .writeMask = 0x3FF, .read = &Y::syndrome,
     .write = &Y::syndromeWritten},
    {.name = "RESET_MASK", .offset = 0x104, .writeMask = 0xF2, .read = &Y::resetMask, .write = &Y::resetMaskWritten},
    {.name = "SWRESET", .offset = 0x108, .access = RegAccess::WO, .write = &Y::swresetWritten},
    {.name = "GRETREG", .offset = 0x10C, .writeMask = 0xFFFF, .read = &Y::retention, .write = &Y::retentionWritten},
    {.name = "INITSVRTOR0", .offset = 0x110, .read = &Y::vectorTable<0>, .write = &Y::vectorTableWritten<0>},
    {.name = "INITSVRTOR1", .offset = 0x114, .read = &Y::vectorTable<1>, .write = &Y::vectorTableWritten<1>,
     .hidden = true},
    {.name = "CPUWAIT", .offset = 0x118, .writeMask = 3, .read = &Y::cpuWait, .write = &Y::cpuWaitWritten},
    {.name = "BUSWAIT", .offset = 0x11C, .access = RegAccess::RO},
    {.name = "WICCTRL", .offset = 0x120, .writeMask = 3, .read = &Y::wicControl, .write = &Y::wicControlWritten},
};
constexpr auto kRegisters = system_unit::withIdentification(kOwnRegisters, 0x54);

constexpr ParameterDef kParameters[] = {
    system_unit::platformTypeRow<&Y::platform_type>(),
    {0x1000004A, "cpu0wait", DEXAM_PARAM_BOOL, "Whether to hold cpu0 in reset at boot", false, kMin, kMax, 0, "false",
     parameterField<&Y::cpu0wait>},
    {0x1000004B, "cpu1wait", DEXAM_PARAM_BOOL, "Whether to hold cpu1 in reset at boot", false, kMin, kMax, 1, "true",
     parameterField<&Y::cpu1wait>},
};

constexpr SubInstanceDef kSubInstances[] = {
    pv::kBusSlave4K,
    {"busmaster", pv::PVBusMaster_ComponentFactory, {}, {}},
};
constexpr ConnectionDef kConnections[] = {
    {"self.pvbus_s", "busslave.pvbus_s"},  // the window wiring of every unit, then the bus master's
    {"busslave.device", "self.device"},
    {"busmaster.pvbus_m", "self.pdcm_pvbus_m"},
    {"self.busmaster_control", "busmaster.control"},
};

const kestel::PortDef<Y> kPorts[] = {
    {"pdcm_pvbus_m", "PVBus", kestel::portMember<&Y::pdcm_pvbus_m>},
    {"busmaster_control", "PVTransactionMaster", kestel::portMember<&Y::busmaster_control>},
    {"dbgen_out", "Signal", kestel::portMember<&Y::dbgen_out>},
    {"niden_out", "Signal", kestel::portMember<&Y::niden_out>},
    {"spiden_out", "Signal", kestel::portMember<&Y::spiden_out>},
    {"spniden_out", "Signal", kestel::portMember<&Y::spniden_out>},
    {"initsvtor", "Value", kestel::portMember<&Y::initsvtor>, nullptr, 2},
    {"cpuwait_out", "Signal", kestel::portMember<&Y::cpuwait_out>, nullptr, 2},
    {"wicenable_out", "Signal", kestel::portMember<&Y::wicenable_out>, nullptr, 2},
    {"dbgen_in", "Signal", kestel::portMember<&Y::dbgen_in>,
     kestel::serves<&Y::dbgen_in, &Signal::setValue, &Y::debugIn<0>>},
    {"niden_in", "Signal", kestel::portMember<&Y::niden_in>,
     kestel::serves<&Y::niden_in, &Signal::setValue, &Y::debugIn<1>>},
    {"spiden_in", "Signal", kestel::portMember<&Y::spiden_in>,
     kestel::serves<&Y::spiden_in, &Signal::setValue, &Y::debugIn<2>>},
    {"spniden_in", "Signal", kestel::portMember<&Y::spniden_in>,
     kestel::serves<&Y::spniden_in, &Signal::setValue, &Y::debugIn<3>>},
    {"nonsecure_watchdog_reset_request", "Signal", kestel::portMember<&Y::nonsecure_watchdog_reset_request>,
     kestel::serves<&Y::nonsecure_watchdog_reset_request, &Signal::setValue, &Y::resetRequestIn<1>>},
    {"secure_watchdog_reset_request", "Signal", kestel::portMember<&Y::secure_watchdog_reset_request>,
     kestel::serves<&Y::secure_watchdog_reset_request, &Signal::setValue, &Y::resetRequestIn<2>>},
    {"slow_clock_watchdog_reset_request", "Signal", kestel::portMember<&Y::slow_clock_watchdog_reset_request>,
     kestel::serves<&Y::slow_clock_watchdog_reset_request, &Signal::setValue, &Y::resetRequestIn<3>>},
    {"system_reset_cpu0_reset_request", "Signal", kestel::portMember<&Y::system_reset_cpu0_reset_request>,
     kestel::serves<&Y::system_reset_cpu0_reset_request, &Signal::setValue, &Y::resetRequestIn<4>>},
    {"system_reset_cpu1_reset_request", "Signal", kestel::portMember<&Y::system_reset_cpu1_reset_request>,
     kestel::serves<&Y::system_reset_cpu1_reset_request, &Signal::setValue, &Y::resetRequestIn<5>>},
    {"lockup_cpu0_reset_request", "Signal", kestel::portMember<&Y::lockup_cpu0_reset_request>,
     kestel::serves<&Y::lockup_cpu0_reset_request, &Signal::setValue, &Y::resetRequestIn<6>>},
    {"lockup_cpu1_reset_request", "Signal", kestel::portMember<&Y::lockup_cpu1_reset_request>,
     kestel::serves<&Y::lockup_cpu1_reset_request, &Signal::setValue, &Y::resetRequestIn<7>>},
    {"external_warm_reset_request", "Signal", kestel::portMember<&Y::external_warm_reset_request>,
     kestel::serves<&Y::external_warm_reset_request, &Signal::setValue, &Y::resetRequestIn<8>>},
    {"po_reset", "Signal", kestel::portMember<&Y::po_reset>},
    {"warm_reset", "Signal", kestel::portMember<&Y::warm_reset>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Ostra_SystemControl(n, c, p);
}

const ComponentDef kSystemControl{"Ostra_SystemControl", "11.3.30", "Ostra Subsystem System Control registers",
                                  "Other", kParameters, kSubInstances, make, kConnections};
const TableComponentDef kFrame{kSystemControl, {}, {}, true, {"Ostra_SystemControl", "11.3.30", 1, false}};
const kestel::FactoryRegistration kRegistration{"Ostra_SystemControl", Ostra_SystemControl_ComponentFactoryClass};

Signal::State level(bool on) { return on ? Signal::Set : Signal::Clear; }

} // namespace

kestel::ComponentFactory* Ostra_SystemControl_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kSystemControl);
}

std::span<const kestel::RegisterDef<Y>> Y::registerTable() { return kRegisters; }

Y::Component__Ostra_SystemControl(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    source_.fill(Signal::Clear);
    system_unit::construct<&Y::read, &Y::debugRead, &Y::write, &Y::debugWrite>(*this, kPorts);
}

// ------------------------------------------------------------ life cycle

void Y::initBody() {
    window_ = busmaster_control.createRandomContextTransactionGenerator.isUnbound()
                  ? nullptr
                  : busmaster_control.createRandomContextTransactionGenerator();
    TableComponent::initBody();
    cpuwait_ = (cpu1wait ? 2u : 0u) | (cpu0wait ? 1u : 0u);
    source_.fill(Signal::Clear);
    poAsserted_ = warmAsserted_ = false;
    gretreg_ = 0;
}

void Y::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    if (level == 0) {
        gretreg_ = 0;
        debugValue_.fill(false);
        debugSelect_.fill(false);
        debugInput_.fill(Signal::Clear);
        evaluateDebug();
        source_.fill(Signal::Clear);
        // A power-on reset of the block and, when the block asked for it, the sources that did:
        // the syndrome keeps the cause of the reset it records.
        syndrome_ = 1u | (poAsserted_ ? poCause_ : 0u);
        poCause_ = 0;
        mask_ = 0;
        poAsserted_ = warmAsserted_ = false;
        po_reset.setValue(Signal::Clear);
        warm_reset.setValue(Signal::Clear);
        // The CPUs see the reset values, not what software wrote before the reset.
        for (unsigned cpu = 0; cpu < 2; ++cpu) {
            initsvtor_[cpu] = kVectorTableReset;
            if (!initsvtor[cpu].setValue.isUnbound()) initsvtor[cpu].setValue(kVectorTableReset);
            wic_[cpu] = false;
            wicenable_out[cpu].setValue(Signal::Clear);
        }
    } else if (level == 1) {
        // The warm reset consumes the software request that asked for it, as a system reset
        // request is consumed: held on, it would assert the warm reset again as soon as the
        // core's reset re-evaluates the requests, and the board would reset for ever.
        source_[9] = Signal::Clear;
        warmAsserted_ = false;
        warm_reset.setValue(Signal::Clear);
    }
    driveCpuWait(cpuwait_, true);
}

void Y::terminateBody() {
    delete window_;
    window_ = nullptr;
    TableComponent::terminateBody();
}

// ------------------------------------------------------------ register block

bool Y::windowed(uint64_t offset) const {
    if (platform_type != system_unit::kFullSubsystem) return false;
    return (offset >= 0x200 && offset <= 0x21B) || (offset >= 0x230 && offset <= 0x233) ||
           (offset >= 0x240 && offset <= 0x24F);
}

bool Y::windowAccess(bool isWrite, uint64_t offset, uint32_t& word, bool debug) {
    if (window_ == nullptr) return false;  // before init or after terminate
    if (pdcm_pvbus_m.doReadAccess.isUnbound() || pdcm_pvbus_m.doWriteAccess.isUnbound()) {
        // Nothing answers the window: one clear warning, and every access fails.
        if (!unconnectedWarned_) {
            unconnectedWarned_ = true;
            deliverMessage(instancePath() +
                               ": the power dependency matrix bus (pdcm_pvbus_m) is not connected; accesses to "
                               "its register window fail",
                           kSeverityWarning);
        }
        return false;
    }
    pv::TransactionAttributes a;
    a.flags = debug ? pv::attr::Debug : 0u;  // secure, unprivileged data access
    a.master_id = 0xFFFFFFFF;
    uint8_t data[4];
    std::memcpy(data, &word, 4);
    pv::AccessDescriptor d;
    d.log2_beat_size = 2;
    d.data = data;
    pv::OperationHeader header;
    const pv::Tx_Result r = isWrite ? window_->write(a, &header, offset, &d) : window_->read(a, &header, offset, &d);
    if (!r.isOK()) return false;
    if (!isWrite) std::memcpy(&word, data, 4);
    return true;
}

pv::Tx_Result Y::serveRead(const pv::ReadTransaction& t, bool debug) {
    if (!system_unit::readFits(t)) return system_unit::aborted();
    if (!windowed(t.address)) return pv::readBank(bank, t, debug);
    uint32_t word = 0;
    if (!windowAccess(false, t.address & ~uint64_t{3}, word, debug)) {
        // A failed window read is an error, not a quiet 0; a debugger is shown 0.
        if (!debug) return system_unit::aborted();
        word = 0;
    }
    const unsigned bytes = t.payload->beatBytes();
    word >>= 8 * (t.address & 3);
    std::memcpy(t.payload->data, &word, bytes);
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result Y::serveWrite(const pv::WriteTransaction& t, bool debug) {
    if (!system_unit::writeFits(t)) return system_unit::aborted();
    if (!windowed(t.address)) return pv::writeBank(bank, t);
    uint32_t word = 0;
    std::memcpy(&word, t.payload->data, 4);
    return windowAccess(true, t.address, word, debug) ? pv::Tx_Result(pv::tx::Success) : system_unit::aborted();
}

uint32_t Y::debugStatus(uint32_t) {
    // Bit 2k: input k is enabled; bit 2k + 1: software overrides it.
    uint32_t v = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (debugInput_[k] == Signal::Set) v |= 1u << (2 * k);
        if (debugSelect_[k]) v |= 2u << (2 * k);
    }
    return v;
}

void Y::debugWritten(uint32_t value, bool set) {
    for (unsigned k = 0; k < 4; ++k) {
        if (value & (1u << (2 * k))) debugValue_[k] = set;
        if (value & (2u << (2 * k))) debugSelect_[k] = set;
    }
    evaluateDebug();
}

void Y::evaluateDebug() {
    if (platform_type == 0) return;  // the plain board takes its debug enables elsewhere
    for (unsigned k = 0; k < 4; ++k)
        debugOut_[k]->setValue(level(debugSelect_[k] ? debugValue_[k] : debugInput_[k] == Signal::Set));
}

void Y::swresetWritten(uint32_t value, uint32_t) {
    source_[9] = level((value & kSoftwareRequest) != 0);
    evaluateResets();
}

void Y::evaluateResets() {
    bool powerOn = false, warm = false;
    uint32_t powerOnCause = 0;
    if (platform_type == 0) {
        // The plain board: only the CPUs' system reset requests, unmasked and unrecorded.
        warm = source_[4] == Signal::Set || source_[5] == Signal::Set;
    } else {
        for (unsigned s = 1; s < 10; ++s) {
            if (source_[s] != Signal::Set || (kSources[s].maskable && !(mask_ & (1u << s)))) continue;
            syndrome_ |= 1u << s;
            (kSources[s].warm ? warm : powerOn) = true;
            if (!kSources[s].warm) powerOnCause |= 1u << s;
        }
    }
    if (powerOn && !poAsserted_) poCause_ = powerOnCause;
    driveResetOutput(po_reset, poAsserted_, powerOn);
    driveResetOutput(warm_reset, warmAsserted_, warm);
}

void Y::driveResetOutput(Signal& out, bool& asserted, bool request) {
    if (request == asserted) return;
    asserted = request;
    out.setValue(level(request));
}

void Y::vectorTableWrite(unsigned cpu, uint32_t value) {
    if (initsvtor[cpu].setValue.isUnbound()) return;  // no CPU to take it: the register keeps its value
    initsvtor_[cpu] = value & kVectorTableMask;
    initsvtor[cpu].setValue(initsvtor_[cpu]);
}

void Y::driveCpuWait(uint32_t value, bool force) {
    if (platform_type == 0) return;  // CPUWAIT is the secure control block's on the plain board
    for (unsigned cpu = 0; cpu < 2; ++cpu) {
        const bool hold = (value >> cpu) & 1;
        if (force || hold != bool((cpuwait_ >> cpu) & 1)) cpuwait_out[cpu].setValue(level(hold));
    }
    cpuwait_ = value & 3;
}

uint32_t Y::wicControl(uint32_t) {
    uint32_t v = 0;
    for (unsigned cpu = 0; cpu < 2; ++cpu)
        if (wic_[cpu]) v |= (1u << cpu) | (1u << (16 + cpu));
    return v;
}

void Y::wicControlWritten(uint32_t value, uint32_t) {
    for (unsigned cpu = 0; cpu < 2; ++cpu) {
        wic_[cpu] = (value >> cpu) & 1;
        wicenable_out[cpu].setValue(level(wic_[cpu]));
    }
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
