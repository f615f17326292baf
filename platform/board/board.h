// The prototyping board around the processor: 101 children built from one sub-instance table,
// the values it dictates to them hidden by filter tables, its own ports joined to the children
// by the fabric tables, and the three routing answers it serves from its parameters.
#pragma once

#include "bus/bus_port.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Tolv_Brisa : public TableComponent {
public:
    Component__Tolv_Brisa(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__Tolv_Brisa() override { deleteChildren(); }

    static const ComponentDef& definition();

    // The parameter block.
    std::string cpu_name;
    uint32_t SCC_ID_AN = 0;
    uint32_t SCC_ID_Variant = 0;
    uint32_t SCC_ID_Revision = 1;
    bool cpu0wait = false;
    bool cpu1wait = true;
    int32_t platform_type = 0;
    bool extra_psram = false;
    bool DISABLE_GATING = true;
    bool NSC_CFG_0 = false;
    bool NSC_CFG_1 = false;
    uint32_t APBPPCEXP_DIS0 = 0, APBPPCEXP_DIS1 = 0, APBPPCEXP_DIS2 = 0, APBPPCEXP_DIS3 = 0;
    uint32_t AHBPPCEXP_DIS0 = 0, AHBPPCEXP_DIS1 = 0, AHBPPCEXP_DIS2 = 0, AHBPPCEXP_DIS3 = 0;
    bool GPIO_test_enable = false;

    // The board's own ports, in publication order.
    pv::Bus pvbus;
    kestel::ClockSignal master_clock;
    kestel::Signal IRQ0[128];
    kestel::Signal IRQ1[128];
    kestel::Signal NMI;
    Tolv_Brisa_Orvel_Q5__InstructionCount ticks;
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
    kestel::Signal po_reset, warm_reset;
    pv::Bus idau;
    Tolv_Brisa_Orvel_Q5__Value_64 idau_invalidate_region;
    kestel::Signal cpu_halt_test;
    Tolv_Brisa_Orvel_Q5__PVBusRouterControl filter_platform_type;
    Tolv_Brisa_Orvel_Q5__PVBusRouterControl filter_extra_psram_brisa;
    Tolv_Brisa_Orvel_Q5__PVBusRouterControl filter_extra_psram_ostra;

    // The routing answers read the parameter block on every call, so they follow its
    // current values; the arguments do not matter.
    uint32_t filterPlatformType(const pv::TransactionAttributes*, uint64_t, bool) const {
        return platform_type != 0 ? 1u : 0u;
    }
    uint32_t filterExtraPsramBrisa(const pv::TransactionAttributes*, uint64_t, bool) const {
        return extra_psram && platform_type == 0 ? 0u : 1u;
    }
    uint32_t filterExtraPsramOstra(const pv::TransactionAttributes*, uint64_t, bool) const {
        return extra_psram && platform_type != 0 ? 0u : 1u;
    }
};

kestel::ComponentFactory* newTolv_Brisa_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
