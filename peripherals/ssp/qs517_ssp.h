// The board's synchronous serial port, modelled on whole frames: a data-register write leaves
// at once on txd, each frame on rxd enters an eight-entry receive FIFO. Frames left in the
// FIFO raise the receive time-out after 32 bit periods at the rate the prescale and control
// registers set; otherwise those registers are stored only.
#pragma once

#include "bus/bus_port.h"
#include "engine/device_timer.h"
#include "bus/bus_slave.h"
#include "bus/register_bank_port.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__QS517_SSP_Brisa : public TableComponent {
public:
    Component__QS517_SSP_Brisa(const std::string& name, kestel::SimulationContext* context,
                               const kestel::Params& params);
    ~Component__QS517_SSP_Brisa() override { deleteChildren(); }

    // Ports.
    kestel::Signal rxintr;
    kestel::Signal txintr;
    kestel::Signal rorintr;
    kestel::Signal rtintr;
    kestel::Signal intr;
    Tolv_Brisa_Orvel_Q5__Value txd;
    Tolv_Brisa_Orvel_Q5__Value rxd;
    Tolv_Brisa_Orvel_Q5__ClockSignal clkin;  // for the board's clock wiring; not used
    Tolv_Brisa_Orvel_Q5__ClockSignal clk;    // into the prescaler
    Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol rx_dma_port;
    Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol tx_dma_port;
    pv::Bus pvbus;      // register accesses, passed on to "busslave"
    pv::Device device;  // the bus slave's device side

    kestel::RegisterBank<Component__QS517_SSP_Brisa> bank{
        this, registerTable(), {.anyAccess = true, .readSizes = kestel::kAccess8 | kestel::kAccess16 | kestel::kAccess32},
        {.accessed = &Component__QS517_SSP_Brisa::accessed}};

    static std::span<const kestel::RegisterDef<Component__QS517_SSP_Brisa>> registerTable();
    static void bindDevice(Component__QS517_SSP_Brisa& self, std::size_t);

    static constexpr unsigned kFifoDepth = 8;
    static constexpr unsigned kWatermark = 4;  // half the FIFO

    // Register hooks.
    uint32_t popFrame(uint32_t);
    uint32_t headFrame(uint32_t) const { return count_ == 0 ? 0 : fifo_[head_]; }
    void transmit(uint32_t value, uint32_t);
    uint32_t statusRead(uint32_t stored) { return stored | kReceiveNotEmpty; }
    uint32_t maskedRead(uint32_t) { return bank.get(0x018) & bank.get(0x014); }
    void maskWritten(uint32_t, uint32_t) { update(); }
    void clearWritten(uint32_t value, uint32_t);
    void accessed(uint64_t offset, bool write, uint32_t value, bool mapped);

    // A frame from the peer.
    void received(uint32_t value);
    // The time-out timer's expiry.
    uint32_t timedOut();
    void dmaResponse(uint32_t) {}

protected:
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    // Bus reads wider than a word or not aligned to their width abort; writes are never checked.
    pv::Tx_Result busRead(pv::ReadTransaction t) { return read(t, false); }
    pv::Tx_Result busDebugRead(pv::ReadTransaction t) { return read(t, true); }
    pv::Tx_Result busWrite(pv::WriteTransaction t) { return pv::writeBank(bank, t); }
    pv::Tx_Result read(const pv::ReadTransaction& t, bool debug);
    // Status, raw and masked interrupt bits from the FIFO, then the lines that changed.
    void update();
    void drive(kestel::Signal& line, uint32_t bit, uint32_t levels);
    void restartTimeout();
    kestel::DeviceTimer timer_;

    static constexpr uint32_t kReceiveNotEmpty = 1u << 2;  // always shown: the LCD never answers
    std::array<uint16_t, kFifoDepth> fifo_{};
    unsigned head_ = 0;
    unsigned count_ = 0;
    uint32_t lines_ = 0;  // the interrupt levels last driven, RIS bit layout; bit 4 the combined line
};

kestel::ComponentFactory* newQS517_SSP_BrisaFactory();

enum : uint32_t {
    kSspCr0 = 0x000,
    kSspCr1 = 0x004,
    kSspDr = 0x008,
    kSspSr = 0x00C,
    kSspCpsr = 0x010,
    kSspImsc = 0x014,
    kSspRis = 0x018,
    kSspMis = 0x01C,
    kSspIcr = 0x020,
    kSspDmacr = 0x024,
};

} // namespace Tolv_Brisa_Orvel_Q5_NMS
