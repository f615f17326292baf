// The secure subsystem: 62 children built from one sub-instance table, the parameters it
// dictates to them hidden by filter tables, its reset inputs fanned out to every child.
#pragma once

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
    kestel::Signal warm_reset_out;
    kestel::Signal po_reset_out;
    kestel::Signal warm_reset_pulsed;
    kestel::Signal po_reset_pulsed[2];

    void onPoReset(kestel::Signal::State value);
    void onWarmReset(kestel::Signal::State value);
    // The three SRAM/PPU routers' answer: their first output on the CRB-410 platform, else abort.
    uint32_t filterPlatformType(const pv::TransactionAttributes*, uint64_t, bool) const {
        return platform_type == 2 ? 0u : 0xFFFFFFFFu;
    }
};

kestel::ComponentFactory* CRB410_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
