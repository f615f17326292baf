// The power dependency control matrix: watches the power state of the subsystem's domains and
// requests power for each domain whose sense register names a domain that is on.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <span>

namespace PDCM {

class PDCM : public TableComponent {
public:
    PDCM(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~PDCM() override { deleteChildren(); }

    uint32_t ppu_version = 0;

    using ValuePort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value;
    pv::Bus pvbus_s;
    ValuePort pd_sys_hwstate;
    ValuePort pd_cpu0core_hwstate;
    ValuePort pd_cpu1core_hwstate;
    ValuePort combinedpd_sram0_hwstate;
    ValuePort combinedpd_sram1_hwstate;
    ValuePort combinedpd_sram2_hwstate;
    ValuePort combinedpd_sram3_hwstate;
    ValuePort pd_sb_hwstate;
    kestel::Signal pd_cpu0core_powerrequest;
    kestel::Signal pd_cpu1core_powerrequest;
    kestel::Signal pd_sys_powerrequest;
    kestel::Signal pd_sram0_powerrequest;
    kestel::Signal pd_sram1_powerrequest;
    kestel::Signal pd_sram2_powerrequest;
    kestel::Signal pd_sram3_powerrequest;
    // Requests of the domains that nothing outside the matrix takes.
    kestel::Signal pd_sb_powerrequest;
    kestel::Signal pd16_powerrequest;
    kestel::Signal pd17_powerrequest;
    kestel::Signal pd18_powerrequest;
    kestel::Signal pd19_powerrequest;
    pv::Device device;  // the bus slave's device side; internal

    kestel::RegisterBank<PDCM> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<PDCM>> registerTable();

    template <unsigned Domain>
    void hwState(uint32_t value) {
        hwStateChanged(Domain, value);
    }
    void hwStateChanged(unsigned domain, uint32_t value);
    // Drives each request whose value changed (every one at reset).
    void recomputePowerRequests();
    uint32_t readSenseRegister(uint64_t offset);
    void writeSenseRegister(uint64_t offset, uint32_t value);
    void senseWritten(uint32_t, uint32_t) { recomputePowerRequests(); }

    bool isOn(unsigned domain) const { return domain < 32 && on_[domain]; }
    // Domain d is requested while some domain m that is on has bit m set in d's sense register.
    bool requested(unsigned domain) const;

protected:
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void resetMatrix();

    bool on_[32] = {};
    struct Driven {
        bool valid = false;
        bool level = false;
    };
    Driven driven_[12];
};

kestel::ComponentFactory* newPDCMFactory();
inline kestel::ComponentFactory* PDCMComponentFactory() { return newPDCMFactory(); }

} // namespace PDCM
