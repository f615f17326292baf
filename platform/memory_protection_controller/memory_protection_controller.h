// The memory protection controller: stands in the bus path in front of one memory and lets
// an access through only when its security matches the lookup-table bit of its block. Secure,
// privileged software programs the table through a 4 KiB register block.
#pragma once

#include "bus/bus_mapper.h"
#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "bus/mem_gating.h"
#include "engine/scheduler_interface.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_MemoryProtectionController : public TableComponent, private kestel::RunStateObserver {
public:
    Component__Ostra_MemoryProtectionController(const std::string& name, kestel::SimulationContext* context,
                                                const kestel::Params& params);
    ~Component__Ostra_MemoryProtectionController() override;

    // The gating object: the lookup table, the geometry, the response and the interrupt
    // enable as last applied.
    class OstraMemGating : public MemGating {
    public:
        explicit OstraMemGating(Component__Ostra_MemoryProtectionController* owner) : owner_(owner) {}
        bool isViolation(bool nonSecure, uint8_t, bool gateBit) override { return nonSecure != gateBit; }
        bool isAllowed(bool nonSecure, uint8_t, bool gateBit) override { return nonSecure == gateBit; }
        void reportViolation(pv::RemapRequest* request, bool nonSecure, uint8_t, bool gateBit) override;
        bool respondWithError(bool) override { return errorResponse; }

        bool errorResponse = false;
        bool interruptEnable = false;

    private:
        Component__Ostra_MemoryProtectionController* owner_;
    };

    // Parameters.
    uint32_t BLK_CFG = 3;
    uint32_t BLK_MAX = 0xFFFF;
    uint32_t GATE_RESP = 0;
    bool DISABLE_GATING = false;

    // Published ports.
    Tolv_Brisa_Orvel_Q5__Value_64 idau_invalidate_region;
    kestel::StateSignal mpc_irq;
    pv::Bus pvbus_s;
    pv::Bus pvbus_m;
    pv::Bus config_pvbus_s;
    // Unpublished: bus_mapper's controller, busslave's device, the thread event's control.
    pv::PVBusMapperControl mapperControl;
    pv::Device device;
    Tolv_Brisa_Orvel_Q5__SchedulerThreadEventControl threadEvent;

    OstraMemGating gating{this};
    kestel::RegisterBank<Component__Ostra_MemoryProtectionController> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<Component__Ostra_MemoryProtectionController>> registerTable();

    // bus_mapper's question for each route.
    uint32_t remap(pv::RemapRequest& request);
    void invalidateRegion(uint64_t) { mapperControl.allBusMapChanging(); }

    // The register block, behind busslave.
    pv::Tx_Result read(pv::ReadTransaction t) { return serveRead(t, false); }
    pv::Tx_Result debugRead(pv::ReadTransaction t) { return serveRead(t, true); }
    pv::Tx_Result write(pv::WriteTransaction t);

    // Register hooks.
    void ctrlWritten(uint32_t value, uint32_t previous);
    uint32_t blkMax(uint32_t) { return BLK_MAX; }
    uint32_t blkCfg(uint32_t) { return BLK_CFG; }
    void blkIdxWritten(uint32_t value, uint32_t previous);
    uint32_t lutRead(uint32_t stored);
    uint32_t lutPeek(uint32_t stored) const;
    void lutWritten(uint32_t value, uint32_t previous);
    uint32_t intStat(uint32_t) { return interruptPending_ ? 1u : 0u; }
    void intClearWritten(uint32_t value, uint32_t previous);
    void intEnWritten(uint32_t value, uint32_t) { gating.interruptEnable = (value & 1) != 0; }
    uint32_t intInfo1(uint32_t) { return recordAddress_; }
    uint32_t intInfo2(uint32_t);
    void intSetWritten(uint32_t value, uint32_t previous);

    bool interruptPending() const { return interruptPending_; }
    uint64_t regionSize() const { return regionSize_; }
    const std::vector<uint32_t>& table() { return gating.bitmap(); }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void terminateBody() override;

private:
    friend class OstraMemGating;
    pv::Tx_Result serveRead(const pv::ReadTransaction& t, bool debug);
    // The checks every register access passes: at most 4 bytes wide and privileged; a
    // BLK_LUT access needs the table that init and reset make.
    bool accessAllowed(const pv::ReadTransaction& t);
    void applyGating();
    void advanceIndex();
    void violation(uint64_t address, const pv::TransactionAttributes* attributes, bool nonSecure, bool gateBit);
    void driveInterrupt(bool pending);
    // Waits while the gating request stands; false when the access must fail instead.
    bool awaitGatingRelease();
    void notify_running() override {}
    void notify_stopped() override;
    void computeGeometry();

    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    bool observing_ = false;
    uint64_t stops_ = 0;
    bool cannotWaitWarned_ = false;
    uint64_t regionSize_ = 0;  // 0 until init
    uint32_t blockSize_ = 0;
    bool interruptPending_ = false;
    uint32_t recordAddress_ = 0;
    uint32_t recordMasterId_ = 0;
    bool recordNonSecure_ = false;
    bool recordGateBit_ = false;
};

// Register offsets of the block.
namespace mpc {
enum : uint32_t {
    kCTRL = 0x000,
    kBLK_MAX = 0x010,
    kBLK_CFG = 0x014,
    kBLK_IDX = 0x018,
    kBLK_LUT = 0x01C,
    kINT_STAT = 0x020,
    kINT_CLEAR = 0x024,
    kINT_EN = 0x028,
    kINT_INFO1 = 0x02C,
    kINT_INFO2 = 0x030,
    kINT_SET = 0x034,
};
// The IDAU label: bit 1 of the label word (the attributes' user flags).
inline constexpr uint64_t kIdauLabel = 1u << 1;
} // namespace mpc

kestel::ComponentFactory* Ostra_MemoryProtectionController_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
