// The secure subsystem's system control block: debug enables that pass from inputs to
// outputs under software override, nine reset request sources combined under a mask into the
// power-on and warm reset outputs with a syndrome of who asked, the CPUs' boot controls (wait
// lines, secure vector table addresses, wake-up interrupt controller enables), a retention
// register and, on the full subsystem, a window onto the power dependency control matrix
// through the block's own bus master.
#pragma once

#include "bus/bus_master.h"
#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Ostra_SystemControl : public TableComponent {
public:
    Component__Ostra_SystemControl(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params);
    ~Component__Ostra_SystemControl() override { deleteChildren(); }

    // Parameters.
    int32_t platform_type = 0;
    bool cpu0wait = false;
    bool cpu1wait = true;

    // Published ports, in publishing order.
    pv::Bus pvbus_s;
    pv::Bus pdcm_pvbus_m;
    pv::TransactionMasterControl busmaster_control;
    kestel::Signal dbgen_out, niden_out, spiden_out, spniden_out;
    Tolv_Brisa_Orvel_Q5__Value initsvtor[2];
    kestel::Signal cpuwait_out[2];
    kestel::Signal wicenable_out[2];
    kestel::Signal dbgen_in, niden_in, spiden_in, spniden_in;
    kestel::Signal nonsecure_watchdog_reset_request, secure_watchdog_reset_request,
        slow_clock_watchdog_reset_request, system_reset_cpu0_reset_request, system_reset_cpu1_reset_request,
        lockup_cpu0_reset_request, lockup_cpu1_reset_request, external_warm_reset_request;
    kestel::Signal po_reset;
    kestel::Signal warm_reset;
    pv::Device device;  // unpublished: busslave's device side

    kestel::RegisterBank<Component__Ostra_SystemControl> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<Component__Ostra_SystemControl>> registerTable();

    pv::Tx_Result read(pv::ReadTransaction t) { return serveRead(t, false); }
    pv::Tx_Result debugRead(pv::ReadTransaction t) { return serveRead(t, true); }
    pv::Tx_Result write(pv::WriteTransaction t) { return serveWrite(t, false); }
    pv::Tx_Result debugWrite(pv::WriteTransaction t) { return serveWrite(t, true); }

    // Inputs: debug enable k (0 dbgen, 1 niden, 2 spiden, 3 spniden), reset request source s (1-8).
    template <unsigned K>
    void debugIn(kestel::Signal::State s) {
        debugInput_[K] = s;
        evaluateDebug();
    }
    // Only a change is evaluated: the core's reset drives its request outputs Clear again, and
    // a held request must not assert the reset that has just released it once more.
    template <unsigned S>
    void resetRequestIn(kestel::Signal::State s) {
        if (source_[S] == s) return;
        source_[S] = s;
        evaluateResets();
    }

    // Register hooks.
    uint32_t debugStatus(uint32_t);
    void debugSetWritten(uint32_t value, uint32_t) { debugWritten(value, true); }
    void debugClearWritten(uint32_t value, uint32_t) { debugWritten(value, false); }
    uint32_t syndrome(uint32_t) { return syndrome_; }
    void syndromeWritten(uint32_t value, uint32_t) { syndrome_ = value; }
    uint32_t resetMask(uint32_t) { return mask_; }
    void resetMaskWritten(uint32_t value, uint32_t) { mask_ = value; }
    void swresetWritten(uint32_t value, uint32_t);
    uint32_t retention(uint32_t) { return gretreg_; }
    void retentionWritten(uint32_t value, uint32_t) { gretreg_ = value; }
    template <unsigned Cpu>
    uint32_t vectorTable(uint32_t) {
        return initsvtor_[Cpu];
    }
    template <unsigned Cpu>
    void vectorTableWritten(uint32_t value, uint32_t) {
        vectorTableWrite(Cpu, value);
    }
    uint32_t cpuWait(uint32_t) { return cpuwait_; }
    void cpuWaitWritten(uint32_t value, uint32_t) { driveCpuWait(value, false); }
    uint32_t wicControl(uint32_t);
    void wicControlWritten(uint32_t value, uint32_t);

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void terminateBody() override;

private:
    pv::Tx_Result serveRead(const pv::ReadTransaction& t, bool debug);
    pv::Tx_Result serveWrite(const pv::WriteTransaction& t, bool debug);
    bool windowed(uint64_t offset) const;
    // One 32-bit access to the power matrix at the offset; false when it did not succeed.
    bool windowAccess(bool isWrite, uint64_t offset, uint32_t& word, bool debug);
    void debugWritten(uint32_t value, bool set);
    void evaluateDebug();
    void evaluateResets();
    void driveResetOutput(kestel::Signal& out, bool& asserted, bool request);
    void vectorTableWrite(unsigned cpu, uint32_t value);
    // Takes the new CPUWAIT value; every line is driven when force is set, else the changed ones.
    void driveCpuWait(uint32_t value, bool force);

    std::array<kestel::Signal*, 4> debugOut_{&dbgen_out, &niden_out, &spiden_out, &spniden_out};
    std::array<bool, 4> debugValue_{};
    std::array<bool, 4> debugSelect_{};
    std::array<kestel::Signal::State, 4> debugInput_{kestel::Signal::Clear, kestel::Signal::Clear,
                                                     kestel::Signal::Clear, kestel::Signal::Clear};
    // Reset request sources 1 to 9 (9: the software request); index 0 unused.
    std::array<kestel::Signal::State, 10> source_{};
    uint32_t syndrome_ = 1;
    uint32_t mask_ = 0;
    uint32_t gretreg_ = 0;
    uint32_t cpuwait_ = 0;
    std::array<uint32_t, 2> initsvtor_{0x10000000, 0x10000000};
    std::array<bool, 2> wic_{};
    bool poAsserted_ = false;
    uint32_t poCause_ = 0;  // the syndrome bits of the sources that asserted "po_reset"
    bool warmAsserted_ = false;
    pv::RandomContextTransactionGenerator* window_ = nullptr;  // made at init, gone at terminate
    bool unconnectedWarned_ = false;
};

kestel::ComponentFactory* Ostra_SystemControl_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
