#pragma once
// The Ethernet controller as a platform component: its register window on the bus, its clock,
// interrupt line and host-network ports around the register core.
#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/async_signal.h"
#include "engine/device_timer.h"
#include "framework/table_component.h"
#include "host/smsc91c111/smsc_core.h"
#include "host/bridge/ethernet_frame.h"
#include "host/packet_pipe/pkt_listener.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kestel {

class SMSC : public TableComponent, public smsc::Listener {
public:
    SMSC(const std::string& name, SimulationContext* context, const Params& params);
    ~SMSC() override;

    // Parameters.
    bool enabled = false;
    std::string macAddress;
    bool promiscuous = true;
    uint32_t cacheSize = 65536;

    // Ports.
    pv::Bus pvbus;      // register accesses, passed on to the bus slave
    pv::Device device;  // the bus slave's device side
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal clock;
    Signal intr;
    VirtualEthernet eth;  // served by the host-bridge interface while it is selected
    ValueStatePort64 state;

    // Bus side of the register window.
    pv::Tx_Result busRead(pv::ReadTransaction t);
    pv::Tx_Result busWrite(pv::WriteTransaction t);
    pv::Tx_Result busDebugRead(pv::ReadTransaction t);
    pv::Tx_Result busDebugWrite(pv::WriteTransaction t);
    // A host interface queued a frame; any thread. The poll runs on the simulation thread.
    void packetArrived();
    void frameQueued() override { packetArrived(); }
    VirtualEthernet* virtualEthernetPort() override { return &eth; }
    // The clock timer: finishes a running command and polls for received frames.
    uint32_t tick();

    smsc::SMSCcore& core() { return *core_; }
    // Where the controller's diagnostics go; by default nowhere.
    void setDiagnosticSink(smsc::Log sink) { diagnostics_ = std::move(sink); }
    smsc::HSIF& hsif() { return hsif_; }
    const std::array<uint8_t, 6>& macBytes() const { return mac_; }
    bool macGiven() const { return macGiven_; }
    // Moves waiting host frames into packet memory while they fit.
    void receivePoll();

    // The register view: byte index = bank * 16 + offset.
    uint32_t registerRead(uint32_t id) override;
    void registerWrite(uint32_t id, uint32_t value) override;

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void terminateBody() override;
    // The controller and its clock timer; the host interface and its sockets are not saved.
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void applyMacParameter(const std::string& text);
    // The host packet interface of a kind, or null where this build has none.
    std::unique_ptr<smsc::PktInterface> makeInterface(const std::string& kind);
    pv::Tx_Result serveRead(const pv::ReadTransaction& t, bool debug);
    pv::Tx_Result serveWrite(const pv::WriteTransaction& t, bool debug);
    void afterAccess();
    void schedule();

    smsc::Log diagnostics_;
    smsc::HSIF hsif_;
    std::unique_ptr<smsc::SMSCcore> core_;
    std::array<uint8_t, 6> mac_{};
    bool macGiven_ = false;
    DeviceTimer timer_;
    uint32_t armed_ = 0;  // ticks the timer was last armed for
    std::unique_ptr<AsyncSignal> arrival_;  // "SMSC::packet_received"
    AsyncControl arrivalControl_;
    AsyncCallback arrivalCallback_;
};

// Six MAC bytes from text: pairs of hex digits (any other character counts 0 and is still
// consumed), one separator after each pair skipped; the end of the text leaves the rest as given.
void parseMacAddress(const std::string& text, std::array<uint8_t, 6>& mac);

ComponentFactory* newSMSC_Factory();
std::span<const ParameterDef> smscParameterTable();

// The MAC address before any parameter: a fixed prefix and bytes 4 and 5 of the first host adapter.
std::array<uint8_t, 6> smscInitialMac();

}  // namespace kestel
