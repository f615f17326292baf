/*
 * Works out twelve power requests from the power states of eight domains and twelve sense
 * registers. A state arriving on an input port goes through hwState to hwStateChanged, which
 * updates on_; a register write goes through the bank to senseWritten. Both end in
 * recomputePowerRequests, which asks requested() about each domain and drives the outputs whose
 * level changed. driven_ remembers what each output was last given, and marking its entries
 * invalid, as a reset and a restore do, makes the next pass drive them all.
 */
#include "platform/pdcm/pdcm.h"

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "platform/register_kit/register_kit.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

using kestel::Signal;
using namespace kestel::parameter_table;
using namespace KitsNS;

namespace PDCM {

namespace {

using D = PDCM;

// The sense register of domain d must sit at 0x200 + 4 * d, because requested() computes the
// address: domain 12 is at 0x230 and domain 19 at 0x24C.
constexpr uint32_t kSenseBase = 0x200;
// The system domain's register always names domains 1 to 6 and 12.
constexpr BitFieldType kSystemSense{0x000F0001, 0x0000107E};
constexpr BitFieldType kSense{0x000F0001};

constexpr kestel::RegisterDef<D> kRegisters[] = {
    field<D>("PD_SYS_SENSE", 0x200, ACCESS_READ_WRITE, 0x0000107F, kSystemSense, &D::senseWritten),
    field<D>("PD_CPU0CORE_SENSE", 0x204, ACCESS_READ_WRITE, 0, kSense, &D::senseWritten),
    field<D>("PD_CPU1CORE_SENSE", 0x208, ACCESS_READ_WRITE, 0, kSense, &D::senseWritten),
    field<D>("PD_SRAM0_SENSE", 0x20C, ACCESS_READ_WRITE, 0, {0x000F000F}, &D::senseWritten),
    field<D>("PD_SRAM1_SENSE", 0x210, ACCESS_READ_WRITE, 0, {0x000F0017}, &D::senseWritten),
    field<D>("PD_SRAM2_SENSE", 0x214, ACCESS_READ_WRITE, 0, {0x000F0027}, &D::senseWritten),
    field<D>("PD_SRAM3_SENSE", 0x218, ACCESS_READ_WRITE, 0, {0x000F0047}, &D::senseWritten),
    field<D>("PD_SB_SENSE", 0x230, ACCESS_READ_WRITE, 0, {0}, &D::senseWritten),
    field<D>("PD16_SENSE", 0x240, ACCESS_READ_WRITE, 0, kSense, &D::senseWritten),
    field<D>("PD17_SENSE", 0x244, ACCESS_READ_WRITE, 0, kSense, &D::senseWritten),
    field<D>("PD18_SENSE", 0x248, ACCESS_READ_WRITE, 0, kSense, &D::senseWritten),
    field<D>("PD19_SENSE", 0x24C, ACCESS_READ_WRITE, 0, kSense, &D::senseWritten),
};

// Each domain and the output that carries its request, in ascending domain order.
struct DomainRow {
    // The domain number, not the row's position, which is the index into driven_. The two part
    // after domain 6: domain 12 is row 7 and domain 16 is row 8. A further row needs a larger
    // driven_ too.
    unsigned id;
    kestel::Signal D::*request;
};
constexpr DomainRow kDomains[] = {
    {0, &D::pd_sys_powerrequest},    {1, &D::pd_cpu0core_powerrequest}, {2, &D::pd_cpu1core_powerrequest},
    {3, &D::pd_sram0_powerrequest},  {4, &D::pd_sram1_powerrequest},    {5, &D::pd_sram2_powerrequest},
    {6, &D::pd_sram3_powerrequest},  {12, &D::pd_sb_powerrequest},      {16, &D::pd16_powerrequest},
    {17, &D::pd17_powerrequest},     {18, &D::pd18_powerrequest},       {19, &D::pd19_powerrequest},
};
// The domains whose power state the matrix sees.
constexpr unsigned kWatched[] = {0, 1, 2, 3, 4, 5, 6, 12};

constexpr ParameterDef kParameters[] = {
    {0, "ppu_version", DEXAM_PARAM_INT, "The target PPU version (0: v0.8 based PPU, 1: v1.1 based PPU)", false, 0, 1,
     0, "", parameterField<&D::ppu_version>},
};

constexpr SubInstanceDef kChildren[] = {{"pvbus_s", pv::newBusSlaveFactory, {}, pv::kWindow4K}};
// An access enters at the outer pvbus_s, passes through the child bus slave and comes back on this
// component's device port, which readSenseRegister and writeSenseRegister serve.
constexpr ConnectionDef kWires[] = {
    {"self.pvbus_s", "pvbus_s.pvbus_s"},
    {"pvbus_s.device", "self.device"},
};

using ValuePort = PDCM::ValuePort;
// Fixes the domain number at compile time, so the handler learns from its own type which port was
// called.
template <auto Port, unsigned Domain>
constexpr auto kServesState = kestel::serves<Port, &ValuePort::setValue, &D::hwState<Domain>>;

const kestel::PortDef<D> kPorts[] = {
    {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>},
    {"pd_sys_hwstate", "Value", kestel::portMember<&D::pd_sys_hwstate>, kServesState<&D::pd_sys_hwstate, 0>},
    {"pd_cpu0core_hwstate", "Value", kestel::portMember<&D::pd_cpu0core_hwstate>,
     kServesState<&D::pd_cpu0core_hwstate, 1>},
    {"pd_cpu1core_hwstate", "Value", kestel::portMember<&D::pd_cpu1core_hwstate>,
     kServesState<&D::pd_cpu1core_hwstate, 2>},
    {"combinedpd_sram0_hwstate", "Value", kestel::portMember<&D::combinedpd_sram0_hwstate>,
     kServesState<&D::combinedpd_sram0_hwstate, 3>},
    {"combinedpd_sram1_hwstate", "Value", kestel::portMember<&D::combinedpd_sram1_hwstate>,
     kServesState<&D::combinedpd_sram1_hwstate, 4>},
    {"combinedpd_sram2_hwstate", "Value", kestel::portMember<&D::combinedpd_sram2_hwstate>,
     kServesState<&D::combinedpd_sram2_hwstate, 5>},
    {"combinedpd_sram3_hwstate", "Value", kestel::portMember<&D::combinedpd_sram3_hwstate>,
     kServesState<&D::combinedpd_sram3_hwstate, 6>},
    {"pd_sb_hwstate", "Value", kestel::portMember<&D::pd_sb_hwstate>, kServesState<&D::pd_sb_hwstate, 12>},
    {"pd_cpu0core_powerrequest", "Signal", kestel::portMember<&D::pd_cpu0core_powerrequest>},
    {"pd_cpu1core_powerrequest", "Signal", kestel::portMember<&D::pd_cpu1core_powerrequest>},
    {"pd_sys_powerrequest", "Signal", kestel::portMember<&D::pd_sys_powerrequest>},
    {"pd_sram0_powerrequest", "Signal", kestel::portMember<&D::pd_sram0_powerrequest>},
    {"pd_sram1_powerrequest", "Signal", kestel::portMember<&D::pd_sram1_powerrequest>},
    {"pd_sram2_powerrequest", "Signal", kestel::portMember<&D::pd_sram2_powerrequest>},
    {"pd_sram3_powerrequest", "Signal", kestel::portMember<&D::pd_sram3_powerrequest>},
    {"device", "PVDevice", kestel::portMember<&D::device>,
     servesWords<&D::device, &D::readSenseRegister, &D::writeSenseRegister>, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) PDCM(n, c, p);
}

const ComponentDef kComponent{"PDCM",     "unreleased", "Veyra Power Dependency Control Matrix (PDCM) model",
                              "Peripheral", kParameters, kChildren, make, kWires};
const TableComponentDef kFrame{kComponent, {}, {}};

const kestel::FactoryRegistration kRegistration{"PDCM", newPDCMFactory};

} // namespace

std::span<const kestel::RegisterDef<PDCM>> PDCM::registerTable() { return kRegisters; }
kestel::ComponentFactory* newPDCMFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

PDCM::PDCM(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    setRegisterBank(&bank);
    bank.set(kSenseBase, kSystemSense.apply(0));  // the first reset sets the system domain's own bit
    buildFromTables(*this, kPorts);
}

// Only the domains in kWatched count; other bits of a sense word have no effect, as no port
// reports those states. A sense word of 0x3 with only domain 1 on gives true, and with only domain
// 2 on gives false. At 0x107F the system domain's word names every watched domain, so any of them
// being on requests it.
bool PDCM::requested(unsigned domain) const {
    const uint32_t sense = bank.get(kSenseBase + 4 * domain);
    for (unsigned m : kWatched)
        if (on_[m] && ((sense >> m) & 1) != 0) return true;
    return false;
}

void PDCM::hwStateChanged(unsigned domain, uint32_t value) {
    // The code that means on depends on the version: with ppu_version 1 a value of 0x100 is on and
    // 0x40 is off. Any other version gives 0, which the test below rules out, so that a reported 0
    // does not count as on.
    const uint32_t onCode = ppu_version == 0 ? 0x40 : ppu_version == 1 ? 0x100 : 0;
    on_[domain] = onCode != 0 && value == onCode;
    recomputePowerRequests();
}

void PDCM::recomputePowerRequests() {
    for (std::size_t i = 0; i < std::size(kDomains); ++i) {
        // Worked out afresh for each row, so if a receiver changed a state during an earlier row's
        // call, the rest of the loop uses the new states and skips what the nested pass has
        // already driven.
        const bool level = requested(kDomains[i].id);
        if (driven_[i].valid && driven_[i].level == level) continue;
        // Recorded before the call: a unit that answers at once re-enters here and must
        // find this output settled.
        driven_[i] = {true, level};
        kestel::Signal& out = this->*kDomains[i].request;
        // Domains 12 and 16 to 19 have no port row for their requests, so those signals can be
        // without a receiver; their levels are still recorded in driven_.
        if (!out.setValue.isUnbound()) out.setValue(level ? Signal::Set : Signal::Clear);
    }
}

uint32_t PDCM::readSenseRegister(uint64_t offset) { return bank.get(offset); }

void PDCM::writeSenseRegister(uint64_t offset, uint32_t value) {
    // A negative index means that no register has this offset; nothing is stored then, and the
    // recomputation drives only what is not yet settled.
    const int i = bank.indexOf(offset);
    if (i >= 0)
        bank.writeRegister(static_cast<std::size_t>(i), value);  // its hook recomputes
    else
        recomputePowerRequests();
}

void PDCM::resetMatrix() {
    // Every domain counts as off until its port reports again, so the pass below gives Clear for
    // each request whatever the sense words hold, unless a receiver reports a domain on during it.
    for (bool& on : on_) on = false;
    for (Driven& d : driven_) d.valid = false;  // reset drives every output
    recomputePowerRequests();
}

void PDCM::resetBody(int32_t level) {
    // Needs nothing from the base class's reset that follows, since with all domains off the sense
    // words do not matter.
    resetMatrix();
    TableComponent::resetBody(level);
}

void PDCM::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    // The fields are named on0 to on6 and on12, so a change to kWatched also changes the saved
    // form.
    for (unsigned m : kWatched) {
        const std::string name = "on" + std::to_string(m);
        s->field(name.c_str(), on_[m]);
    }
    if (!s->isWriting()) {
        // driven_ is not saved, and the receivers may hold levels from before the restore, so
        // every request is driven again from the restored words and states.
        for (Driven& d : driven_) d.valid = false;
        recomputePowerRequests();
    }
}

} // namespace PDCM
