// The secure control block: the board's secure control registers and the subsystem's
// security configuration, each reached through a secure and a non-secure register view. Its
// outputs configure the peripheral protection controllers and the security modifiers, it
// collects their interrupts, writes the IDAU's non-secure-callable regions, and it is itself
// a filter on a bus path, gating the flash, the SRAM and the board's peripheral ranges.
#pragma once

#include "bus/bus_mapper.h"
#include "bus/bus_master.h"
#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "bus/mem_gating.h"
#include "framework/port_table.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <span>
#include <string>

// The description of the expansion-mask parameter bus##PPCEXP_DIS##n: the block's own row and
// the composites that publish it and pass it down share this one wording.
#define VP_EXPANSION_TEXT(bus, n) \
    "Disables support for individual bits on the " #bus "NSPPCEXP" #n " and " #bus "PPPCEXP" #n " buses"

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace scb {

// The four register views, in the order of their device ports, and the base each adds to
// its offsets in the debugger's register ids.
enum View : unsigned { kBoardSecure = 0, kBoardNonSecure = 1, kSubsystemSecure = 2, kSubsystemNonSecure = 3 };
inline constexpr uint32_t kViewBase[4] = {0x0, 0x10000, 0x1000000, 0x1001000};

// Offsets of the board views.
enum : uint32_t {
    kCTRL = 0x000,
    kNSC = 0x004,
    kSecErrState = 0x008,
    kCPUWAIT = 0x00C,
    kAHBSELCTRL0 = 0x020,
    kAPBSELCTRL0 = 0x030,
    kAHBSAPCTRL0 = 0x040,
    kAPBSAPCTRL0 = 0x050,
    kAHBNSAPCTRL0 = 0x030,  // non-secure board view
    kAPBNSAPCTRL0 = 0x040,  // non-secure board view
    kFlashGate = 0x1000,
    kSramGate = 0x3000,
    // Within a gate's registers.
    kGateCTRL = 0x00,
    kGateWMK_RBAR = 0x08,
    kGateWMK_RLAR = 0x0C,
    kGateBLK_MAX = 0x10,
    kGateBLK_CFG = 0x14,
    kGateBLK_IDX = 0x18,
    kGateBLK_LUT = 0x1C,
};

// Offsets of the subsystem views.
enum : uint32_t {
    kSECRESPCFG = 0x010,
    kNSCCFG = 0x014,
    kSECMPCINTSTATUS = 0x01C,
    kSECPPCINTSTAT = 0x020,
    kSECPPCINTCLR = 0x024,
    kSECPPCINTEN = 0x028,
    kSECMSCINTSTAT = 0x030,
    kSECMSCINTCLR = 0x034,
    kSECMSCINTEN = 0x038,
    kBRGINTSTAT = 0x040,
    kBRGINTCLR = 0x044,
    kBRGINTEN = 0x048,
    kAHBNSPPC0 = 0x050,
    kAHBNSPPCEXP0 = 0x060,
    kAPBNSPPC0 = 0x070,
    kAPBNSPPC1 = 0x074,
    kAPBNSPPCEXP0 = 0x080,
    kAHBSPPPC0 = 0x090,  // AHBNSPPPC0 in the non-secure view
    kAHBSPPPCEXP0 = 0x0A0,
    kAPBSPPPC0 = 0x0B0,
    kAPBSPPPC1 = 0x0B4,
    kAPBSPPPCEXP0 = 0x0C0,
    kNSMSCEXP = 0x0D0,
};

// One row of a region table: which rule of the route decision an address range follows.
struct Region {
    uint64_t start;
    uint64_t end;    // inclusive
    uint32_t alias;  // 1: the non-secure alias of a range, 0: the secure one
    uint32_t kind;
};
enum Kind : uint32_t { kFlash = 0, kSram = 1, kApbSlots = 5, kAhbSlots = 6, kAhbOneBit = 7, kAhbPrivBit = 8, kUnmapped = 13 };
// The table of a platform type (0, or any other), ascending and gap-free over 32 bits, and
// the range that extra_psram adds in front of it.
std::span<const Region> regionTable(bool otherPlatform);
const Region& extraPsramRegion(bool otherPlatform);
// Whether an address lies in a register block mapped at a secure address only.
struct SecureView {
    uint64_t start, end;  // inclusive
};
bool secureView(bool otherPlatform, uint64_t address);

} // namespace scb

class Component__Brisa_SecureCtrl : public TableComponent {
public:
    using ValueStatePort = Tolv_Brisa_Orvel_Q5__ValueState;

    Component__Brisa_SecureCtrl(const std::string& name, kestel::SimulationContext* context,
                                const kestel::Params& params);
    ~Component__Brisa_SecureCtrl() override;

    // The gate of one memory (flash or SRAM) behind the filter path.
    class BrisaMemGating : public MemGating {
    public:
        BrisaMemGating(Component__Brisa_SecureCtrl* owner, unsigned bit) : owner_(owner), bit_(bit) {}
        bool isViolation(bool nonSecure, uint8_t alias, bool nonSecureBlock) override;
        bool isAllowed(bool nonSecure, uint8_t alias, bool nonSecureBlock) override;
        void reportViolation(pv::RemapRequest*, bool, uint8_t, bool) override;
        bool respondWithError(bool nonSecure) override { return errorResponse || !nonSecure; }

        bool errorResponse = false;  // control bit 4

    private:
        Component__Brisa_SecureCtrl* owner_;
        unsigned bit_;  // its SecErrState bit
    };

    // An interrupt input: the group it belongs to and its index.
    struct InterruptInput : kestel::StateSignal {
        Component__Brisa_SecureCtrl* owner = nullptr;
        unsigned group = 0;
        unsigned index = 0;
        void set(kestel::Signal::State s) { owner->inputChanged(group, index, s); }
        kestel::Signal::State get() { return owner->inputLevel(group, index); }
    };
    enum Group : unsigned { kMpc = 0, kPpc = 1, kMsc = 2, kBrg = 3 };

    // Parameters.
    bool NSC_CFG_0 = false;
    bool NSC_CFG_1 = false;
    bool DISABLE_GATING = false;
    uint32_t FLASH_BLOCK_CFG = 3;
    uint32_t SRAM_BLOCK_CFG = 3;
    bool FLASH_WATERMARK_SUPPORTED = true;
    bool SRAM_WATERMARK_SUPPORTED = true;
    uint32_t platform_type = 0;
    bool extra_psram = false;
    uint32_t APBPPCEXP_DIS0 = 0, APBPPCEXP_DIS1 = 0, APBPPCEXP_DIS2 = 0, APBPPCEXP_DIS3 = 0;
    uint32_t AHBPPCEXP_DIS0 = 0, AHBPPCEXP_DIS1 = 0, AHBPPCEXP_DIS2 = 0, AHBPPCEXP_DIS3 = 0;

    // Ports, in the order of publication.
    kestel::Signal dbgen_out, niden_out, spiden_out, spniden_out, nsdefslv_out;
    kestel::Signal cpuwait_out[2];
    kestel::Signal dma0_secure, dma1_secure, dma2_secure, dma3_secure;
    kestel::Signal SecureErrorIRQ;
    ValueStatePort apbnsppc0, apbnsppc1, ahbnsppcexp[4], apbnsppcexp[4];
    ValueStatePort apbpppc0, apbpppc1, ahbpppcexp[4], apbpppcexp[4];
    ValueStatePort security_resp;
    pv::Bus pvbus_secure_brisa, pvbus_secure_ostra, pvbus_nonsecure_brisa, pvbus_nonsecure_ostra;
    pv::Bus mem_gating_filter_in, mem_gating_filter_out;
    // A second path that applies only the secure-view rule, for masters that join behind the
    // gating (the DMA controllers).
    pv::Bus secure_view_filter_in, secure_view_filter_out;
    pv::Bus idau;
    InterruptInput mpc_in[32];
    kestel::Signal mpc_out;
    InterruptInput ppc_in[32];
    kestel::Signal ppc_out;
    InterruptInput msc_in[32];
    kestel::Signal msc_out;
    InterruptInput brg_in[32];
    kestel::Signal brg_out;
    Tolv_Brisa_Orvel_Q5__PVBusRouterControl filter_platform_type;

    BrisaMemGating flashGate{this, 0};
    BrisaMemGating sramGate{this, 1};
    using Bank = kestel::RegisterBank<Component__Brisa_SecureCtrl>;
    static std::span<const kestel::RegisterDef<Component__Brisa_SecureCtrl>> registerTable(unsigned view);
    Bank boardSecure{this, registerTable(scb::kBoardSecure)};
    Bank boardNonSecure{this, registerTable(scb::kBoardNonSecure)};
    Bank subsystemSecure{this, registerTable(scb::kSubsystemSecure)};
    Bank subsystemNonSecure{this, registerTable(scb::kSubsystemNonSecure)};
    Bank& bank(unsigned view);

    // The register views (device ports) and the debugger's register ids.
    pv::Tx_Result viewRead(unsigned view, const pv::ReadTransaction& t);
    pv::Tx_Result viewWrite(unsigned view, const pv::WriteTransaction& t);
    uint32_t registerRead(uint32_t id) override;
    void registerWrite(uint32_t id, uint32_t value) override;

    // The filter paths' route decisions.
    uint32_t remap(pv::RemapRequest& request);
    uint32_t secureViewRemap(pv::RemapRequest& request);
    uint32_t filterPlatform(const pv::TransactionAttributes*, uint64_t, bool) { return platform_type != 0; }

    // Interrupt inputs.
    void inputChanged(unsigned group, unsigned index, kestel::Signal::State s);
    kestel::Signal::State inputLevel(unsigned group, unsigned index) const;

    // Register hooks of the board views.
    void ctrlWritten(uint32_t value, uint32_t previous);
    void cpuwaitWritten(uint32_t value, uint32_t previous);
    void ahbSelWritten(uint32_t value, uint32_t previous);
    void applyIfChanged(uint32_t value, uint32_t previous) {
        if (value != previous) applyGating();
    }
    uint32_t nscRead(uint32_t) { return (NSC_CFG_0 ? 1u : 0u) | (NSC_CFG_1 ? 2u : 0u); }
    template <unsigned G>
    uint32_t gateCtrlRead(uint32_t stored);
    template <unsigned G>
    void rlarWritten(uint32_t value, uint32_t previous);
    template <unsigned G>
    uint32_t blkCfgRead(uint32_t) { return G == 0 ? FLASH_BLOCK_CFG : SRAM_BLOCK_CFG; }
    template <unsigned G>
    void blkIdxWritten(uint32_t value, uint32_t previous);
    template <unsigned G>
    uint32_t lutRead(uint32_t stored);
    template <unsigned G>
    void lutWritten(uint32_t value, uint32_t previous);

    // Register hooks of the subsystem views.
    void secRespWritten(uint32_t value, uint32_t previous);
    void nsccfgWritten(uint32_t value, uint32_t previous);
    template <unsigned G>
    uint32_t statusRead(uint32_t) { return records_[G]; }
    template <unsigned G>
    void clearWritten(uint32_t value, uint32_t previous);
    template <unsigned G>
    void enableWritten(uint32_t, uint32_t) { reevaluate(G); }
    void applyWritten(uint32_t, uint32_t) { applyGating(); }
    template <unsigned C>
    void ppcConfigWritten(uint32_t, uint32_t) { sendPpcConfiguration(C); }
    void nsmscexpWritten(uint32_t value, uint32_t previous);

    // State the tests look at.
    bool gatingConfigured() const { return configured_; }
    BrisaMemGating& gate(unsigned g) { return g == 0 ? flashGate : sramGate; }

    static std::span<const kestel::PortDef<Component__Brisa_SecureCtrl>> portTable();

protected:
    void initBody() override;
    void resetBody(int32_t level) override;

private:
    friend class BrisaMemGating;
    // The device side of one register view.
    struct ViewPort : pv::Device {
        Component__Brisa_SecureCtrl* owner = nullptr;
        unsigned view = 0;
        pv::Tx_Result serveRead(pv::ReadTransaction t) { return owner->viewRead(view, t); }
        pv::Tx_Result serveWrite(pv::WriteTransaction t) { return owner->viewWrite(view, t); }
    };
    static void serveView(Component__Brisa_SecureCtrl& self, std::size_t view);
    template <unsigned G>
    static void serveInputs(Component__Brisa_SecureCtrl& self, std::size_t index);

    // An access the register views refuse because what it needs is not made yet: a lookup
    // table before the first reset, the IDAU generator before init.
    bool notReady(unsigned view, uint64_t offset, bool write) const;
    void computeBlockMax();
    void driveCtrl(uint32_t changed, uint32_t ctrl);
    void driveOutputsAtReset();
    void applyGating();
    void configureGate(unsigned g);
    void sendPpcConfiguration(unsigned channel);
    void drivePpc(unsigned channel);
    uint32_t disableMask(unsigned channel) const;
    void writeIdauRecord(unsigned bit, bool nonSecureCallable);
    void reevaluate(unsigned group);
    void send(ValueStatePort& port, uint32_t value);

    // Route decision steps.
    uint32_t response(uint32_t kind, bool nonSecure) const;
    // The secure-view rule both paths apply: 0 to go on, else the refusal's answer.
    uint32_t secureViewRoute(const pv::RemapRequest& request) const;
    uint32_t violation(pv::RemapRequest& request, int secErrBit, uint32_t kind, bool nonSecure);
    uint32_t slotRule(pv::RemapRequest& request, uint32_t kind, unsigned bit, bool nonSecure, bool alias,
                      bool privileged);
    void pulseSecureError();
    const scb::Region* lookUp(uint64_t address) const;

    ViewPort views_[4];
    pv::PVBusMapperControl mapperControl_;    // the control side of "bus_mapper"
    pv::PVBusMapperControl secureViewControl_;  // and of "secure_view_mapper"
    pv::TransactionMasterControl idauMaster_;  // "idau_busmaster"
    pv::TransactionGenerator* idauGenerator_ = nullptr;
    uint32_t records_[4] = {};  // bit i: input record i of the group
    kestel::Signal* combined_[4];
    ValueStatePort* nsOut_[10];  // per protection-controller channel: its non-secure configuration
    ValueStatePort* apOut_[10];  // and its unprivileged-access configuration
    bool configured_ = false;  // the gates hold a configuration (after the first reset)
};

kestel::ComponentFactory* Brisa_SecureCtrl_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
