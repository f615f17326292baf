// The secure subsystem: 62 children built from one sub-instance table, the parameters it
// dictates to them hidden by filter tables, its reset inputs fanned out to every child, its
// fabric, signal and power wiring and its address map as table rows.
#pragma once

#include "bus/bus_port.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__CRB410 : public TableComponent {
public:
    Component__CRB410(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__CRB410() override { deleteChildren(); }

    static const ComponentDef& definition();

    bool cpu0wait = false;
    bool cpu1wait = false;
    bool NSC_CFG_0 = false;
    bool NSC_CFG_1 = false;
    bool extra_psram = false;
    bool DISABLE_GATING = true;
    bool has_crypto = false;
    int32_t platform_type = 0;
    uint32_t APBPPCEXP_DIS0 = 0, APBPPCEXP_DIS1 = 0, APBPPCEXP_DIS2 = 0, APBPPCEXP_DIS3 = 0;
    uint32_t AHBPPCEXP_DIS0 = 0, AHBPPCEXP_DIS1 = 0, AHBPPCEXP_DIS2 = 0, AHBPPCEXP_DIS3 = 0;

    kestel::Signal po_reset;
    kestel::Signal warm_reset;
    Tolv_Brisa_Orvel_Q5__PVBusRouterControl filter_platform_type_full_crb410_only;
    pv::Bus pvbus_s;
    pv::Bus dma_pvbus_s;
    kestel::ClockSignal master_clock;
    kestel::StateSignal mpc_in[32];
    kestel::StateSignal ppc_in[32];
    kestel::StateSignal msc_in[32];
    Tolv_Brisa_Orvel_Q5__Value_64 idau_invalidate_region;
    pv::Bus idau;
    Tolv_Brisa_Orvel_Q5__ValueState ahbnsppcexp_value[4];
    Tolv_Brisa_Orvel_Q5__ValueState apbnsppcexp_value[4];
    Tolv_Brisa_Orvel_Q5__ValueState apbpppcexp_value[4];
    Tolv_Brisa_Orvel_Q5__ValueState ahbpppcexp_value[4];
    Tolv_Brisa_Orvel_Q5__ValueState security_resp;
    pv::Bus customer_ext_pvbus_m;
    kestel::Signal dma0_secure, dma1_secure, dma2_secure, dma3_secure;
    kestel::Signal IRQ0[128];
    kestel::Signal IRQ1[128];
    kestel::Signal NMI;
    kestel::Signal dbgen_out, niden_out, spiden_out, spniden_out;
    kestel::Signal cpuwait_out[2];
    kestel::Signal wicenable_out[2];
    kestel::Signal warm_reset_out;
    kestel::Signal po_reset_out;
    kestel::Signal warm_reset_pulsed;
    kestel::Signal po_reset_pulsed[2];
    Tolv_Brisa_Orvel_Q5__Value initsvtor[2];
    kestel::Signal lockup[2];
    kestel::Signal sysresetreq[2];
    kestel::Signal external_warm_reset_request;
    kestel::Signal sleeping[2];
    // The core domains' power-down outputs; each processor's pulsed reset is their OR with
    // the power-on reset pulse.
    kestel::Signal cpu0core_powerdown, cpu1core_powerdown;

    void onPoReset(kestel::Signal::State value);
    void onWarmReset(kestel::Signal::State value);
    void onCpu0CorePowerdown(kestel::Signal::State value) { corePowerdown(0, value); }
    void onCpu1CorePowerdown(kestel::Signal::State value) { corePowerdown(1, value); }
    // The three SRAM/PPU routers' answer: their first output on the CRB-410 platform, else abort.
    uint32_t filterPlatformType(const pv::TransactionAttributes*, uint64_t, bool) const {
        return platform_type == 2 ? 0u : 0xFFFFFFFFu;
    }

private:
    // A reset input changed while its own reset runs (the children's reset releases the line
    // that raised it) is applied after that reset, never inside it.
    struct ResetInput {
        bool busy = false;
        bool pending = false;
        kestel::Signal::State pendingValue = kestel::Signal::Clear;
    };
    void resetInputChanged(ResetInput& input, void (Component__CRB410::*apply)(kestel::Signal::State),
                           kestel::Signal::State value);
    void applyPoReset(kestel::Signal::State value);
    void applyWarmReset(kestel::Signal::State value);
    ResetInput poResetInput_, warmResetInput_;
    void corePowerdown(std::size_t core, kestel::Signal::State value);
    void drivePulsed(std::size_t core);
    bool poweredDown_[2] = {false, false};
    bool pulsing_[2] = {false, false};
};

kestel::ComponentFactory* CRB410_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
