// The common part of the power policy units: parameters, ports, the 64 KB register window
// on a "busslave" sub-instance, the dispatch of register accesses with its five trace
// sources, the debugger's register view and the reset order. What a write or an input does
// to the power mode is the derived unit's (wakeRequestChanged, standbyWfiChanged,
// resetPolicy).
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace PPUBaseNS {

// Power mode codes; ppuhwstat carries 1 << code.
enum PowerMode : uint32_t {
    OFF = 0,
    MEM_RET = 1,
    LOGIC_RET = 2,
    FULL_RET = 3,
    MEM_OFF = 4,
    FUNC_RET = 5,
    ON = 6,
    WARM_RST = 7,
};

using RegisterName = trace_fixed_length_string<64>;

struct TraceRegRead : trace_source_t<void(uint64_t, uint32_t, RegisterName)> {
    void defineFields() override;
};
struct TraceRegWrite : trace_source_t<void(uint64_t, uint32_t, uint32_t, RegisterName)> {
    void defineFields() override;
};
struct TraceWriteToReadOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct TraceReadToWriteOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct TraceAccessToUnimplementedRegister : trace_source_t<void(bool, uint64_t)> {
    void defineFields() override;
};

class PowerPolicyUnitBase : public TableComponent {
public:
    PowerPolicyUnitBase(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
                        const TableComponentDef& frame);
    ~PowerPolicyUnitBase() override { deleteChildren(); }

    // The tables every unit's definition takes from the base.
    static std::span<const ParameterDef> parameterTable();
    static std::span<const SubInstanceDef> subInstanceTable();
    static std::span<const ConnectionDef> connectionTable();
    // The debugger-view rows of a unit's registers: every access of the view goes through
    // readRegister and writeRegister, trace events included.
    template <class D>
    static std::vector<::RegisterDef> viewRows(std::span<const kestel::RegisterDef<D>> table) {
        std::vector<::RegisterDef> rows;
        for (const kestel::RegisterDef<D>& r : table) rows.push_back(viewRow(r.name, r.offset, r.access, r.description));
        return rows;
    }
    static ::RegisterDef viewRow(const char* name, uint32_t offset, kestel::RegAccess access, const char* description);

    // Parameters.
    uint32_t device_channels = 0;
    bool default_power_state_on = false;
    uint32_t func_ret = 0;
    uint32_t mem_off = 0;
    uint32_t full_ret = 0;
    uint32_t mem_ret = 0;
    bool dynamic_off = false;
    bool dynamic_on = false;
    uint32_t logic_ret = 0;
    bool dynamic_warm_reset = false;
    bool use_active_signal = false;
    std::string revision = "r0p0";

    // Trace sources, listed with the component's trace once its debugger view exists.
    TraceRegRead traceRegRead;
    TraceRegWrite traceRegWrite;
    TraceWriteToReadOnlyRegister traceWriteToReadOnly;
    TraceReadToWriteOnlyRegister traceReadToWriteOnly;
    TraceAccessToUnimplementedRegister traceUnimplemented;

    // Ports.
    pv::Bus pvbus_s;
    kestel::Signal standbywfi;
    kestel::Signal smpen;
    kestel::Signal wakerequest;
    kestel::Signal irq;
    kestel::Signal powerdown;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value ppuhwstat;
    pv::Device device;  // the bus slave's device side; internal

    // Register dispatch by offset: refused and unmapped accesses read 0, change nothing and
    // are reported through the trace sources only.
    uint32_t readRegister(uint64_t offset);
    void writeRegister(uint64_t offset, uint32_t value);
    uint32_t registerRead(uint32_t id) override { return readRegister(id); }
    void registerWrite(uint32_t id, uint32_t value) override { writeRegister(id, value); }

    bool offPending = false;
    bool dynamicEnabled = false;
    bool standbyWfiAsserted = false;
    bool smpenAsserted = false;

protected:
    virtual void wakeRequestChanged(kestel::Signal::State state) = 0;
    virtual void standbyWfiChanged(kestel::Signal::State state) = 0;
    // Runs at reset after every register is back at its reset value.
    virtual void resetPolicy() = 0;

    // The derived unit's bank, set once in its constructor.
    void setRegisters(kestel::RegisterBankCore* bank) { regs_ = bank; }
    kestel::RegisterBankCore& regs() { return *regs_; }

    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;
    // Outputs; irq and powerdown are driven only when connected.
    void driveIrq(kestel::Signal::State s);
    void drivePowerdown(kestel::Signal::State s);
    void driveHwStat(uint32_t mode);
    bool irqAsserted() const { return irqAsserted_; }
    // What the outputs should show after the state was restored from a checkpoint.
    virtual void driveOutputs() = 0;
    // Whether the wake request line stands (its drivers' OR is Set).
    bool wakeRequested() const { return wakeLevel_ == kestel::Signal::Set; }

private:
    void configure(const kestel::Params& values);
    void wakeRequestIn(kestel::Signal::State s);
    void standbyWfiIn(kestel::Signal::State s) { standbyWfiChanged(s); }
    void smpenIn(kestel::Signal::State s) { smpenAsserted = s == kestel::Signal::Set; }
    int registerAt(uint64_t offset) const;

    kestel::RegisterBankCore* regs_ = nullptr;
    // The wake request line as last driven: a repeated Set is no new request.
    kestel::Signal::State wakeLevel_ = kestel::Signal::Clear;
    bool irqAsserted_ = false;
};

} // namespace PPUBaseNS
