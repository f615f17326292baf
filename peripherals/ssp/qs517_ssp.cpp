/*
 * Models a serial port whose registers sit in a bank and whose received frames wait in a ring
 * buffer. Frames arrive through received and leave when software reads the data register through
 * popFrame; both then call update, which works out the status and interrupt registers from the
 * fill count and drives the lines that changed. They also restart a timer that flags frames left
 * unread. Transmitted words bypass all of this and go straight out. Code that changes the fill
 * count, the mask or a latched interrupt bit must call update afterwards, or registers and lines
 * fall out of step.
 */
#include "peripherals/ssp/qs517_ssp.h"
#include "trace/checkpoint_fields.h"

#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "bus/register_bank_port.h"
#include "trace/checkpoint_interfaces.h"

#include <algorithm>
#include <cstdio>
#include <new>

using kestel::RegAccess;
using kestel::Signal;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__QS517_SSP_Brisa;
using DmaPort = Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol;
using ValuePort = Tolv_Brisa_Orvel_Q5__Value;

// Raw interrupt bits.
constexpr uint32_t kOverrun = 1u << 0;
constexpr uint32_t kTimeout = 1u << 1;
constexpr uint32_t kReceive = 1u << 2;
constexpr uint32_t kTransmit = 1u << 3;  // the transmit FIFO is always empty
// This bit lies above the four raw interrupt bits, so lines_ can hold the combined line beside
// them.
constexpr uint32_t kCombined = 1u << 4;  // the intr line, in the driven-levels word

// Status bits.
constexpr uint32_t kTransmitEmpty = 1u << 0;
constexpr uint32_t kTransmitNotFull = 1u << 1;
constexpr uint32_t kReceiveFull = 1u << 3;

// DMA request codes: a burst, a single transfer.
constexpr uint32_t kBurst = 1;
constexpr uint32_t kSingle = 2;

// SSPDR has separate read and peek hooks because a read removes the frame, while a peek returns
// the head and leaves the FIFO as it was. The SSPCPSR write mask keeps bit 0 at zero, so the
// stored divisor is even.
constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "SSPCR0", .offset = kSspCr0, .description = "Control register 0"},
    {.name = "SSPCR1", .offset = kSspCr1, .description = "Control register 1"},
    {.name = "SSPDR", .offset = kSspDr, .read = &D::popFrame, .peek = &D::headFrame, .write = &D::transmit,
     .sideEffects = true, .description = "FIFO data"},
    {.name = "SSPSR", .offset = kSspSr, .access = RegAccess::RO, .reset = kTransmitEmpty | kTransmitNotFull,
     .read = &D::statusRead, .description = "Status"},
    {.name = "SSPCPSR", .offset = kSspCpsr, .writeMask = 0xFE, .description = "Clock prescale"},
    {.name = "SSPIMSC", .offset = kSspImsc, .write = &D::maskWritten, .description = "Interrupt mask set/clear"},
    {.name = "SSPRIS", .offset = kSspRis, .access = RegAccess::RO, .reset = kTransmit,
     .description = "Raw interrupt status"},
    {.name = "SSPMIS", .offset = kSspMis, .access = RegAccess::RO, .read = &D::maskedRead,
     .description = "Masked interrupt status"},
    {.name = "SSPICR", .offset = kSspIcr, .access = RegAccess::WO, .write = &D::clearWritten,
     .description = "Interrupt clear"},
    {.name = "SSPDMACR", .offset = kSspDmacr, .description = "DMA control"},
    {.name = "SSPPeriphID0", .offset = 0xFE0, .access = RegAccess::RO, .reset = 0x22, .description = "Peripheral ID bits 7:0"},
    {.name = "SSPPeriphID1", .offset = 0xFE4, .access = RegAccess::RO, .reset = 0x10, .description = "Peripheral ID bits 15:8"},
    {.name = "SSPPeriphID2", .offset = 0xFE8, .access = RegAccess::RO, .reset = 0x04, .description = "Peripheral ID bits 23:16"},
    {.name = "SSPPeriphID3", .offset = 0xFEC, .access = RegAccess::RO, .reset = 0x00, .description = "Peripheral ID bits 31:24"},
    {.name = "SSPTamberID0", .offset = 0xFF0, .access = RegAccess::RO, .reset = 0x0D, .description = "Tamber ID bits 7:0"},
    {.name = "SSPTamberID1", .offset = 0xFF4, .access = RegAccess::RO, .reset = 0xF0, .description = "Tamber ID bits 15:8"},
    {.name = "SSPTamberID2", .offset = 0xFF8, .access = RegAccess::RO, .reset = 0x05, .description = "Tamber ID bits 23:16"},
    {.name = "SSPTamberID3", .offset = 0xFFC, .access = RegAccess::RO, .reset = 0xB1, .description = "Tamber ID bits 31:24"},
};

constexpr SubInstanceDef kSubInstances[] = {
    {"prescaler", kestel::newClockDividerFactory, {}, {}},
    pv::kBusSlave4K,
    {"timer", kestel::newClockTimerFactory, {}, {}},  // the receive time-out
};

// The timer counts on the prescaler's output, not on clk directly, and clkin appears in no wire.
constexpr ConnectionDef kWires[] = {
    pv::kBusSlave4KWires[0],
    pv::kBusSlave4KWires[1],
    {"self.clk", "prescaler.clk_in"},
    {"prescaler.clk_out", "timer.clk_in"},
};

// The receive time-out: 32 bit periods, a bit period being CPSDVSR x (1 + SCR) clock periods
// (CPSR bits 7:1, at least 2; CR0 bits 15:8).
constexpr uint32_t kTimeoutBits = 32;

// Both DMA ports send their responses to an empty handler, so the model does not wait for a DMA
// transfer to finish. The device row uses bindDevice because bus reads need a check of their own
// before they reach the bank.
const kestel::PortDef<D> kPorts[] = {
    {"rxintr", "Signal", kestel::portMember<&D::rxintr>},
    {"txintr", "Signal", kestel::portMember<&D::txintr>},
    {"rorintr", "Signal", kestel::portMember<&D::rorintr>},
    {"rtintr", "Signal", kestel::portMember<&D::rtintr>},
    {"intr", "Signal", kestel::portMember<&D::intr>},
    {"txd", "Value", kestel::portMember<&D::txd>},
    {"rxd", "Value", kestel::portMember<&D::rxd>, kestel::serves<&D::rxd, &ValuePort::setValue, &D::received>},
    {"clkin", "ClockSignal", kestel::portMember<&D::clkin>},
    {"clk", "ClockSignal", kestel::portMember<&D::clk>},
    {"rx_dma_port", "QD634_DMAC_DmaPortProtocol", kestel::portMember<&D::rx_dma_port>,
     kestel::serves<&D::rx_dma_port, &DmaPort::response, &D::dmaResponse>},
    {"tx_dma_port", "QD634_DMAC_DmaPortProtocol", kestel::portMember<&D::tx_dma_port>,
     kestel::serves<&D::tx_dma_port, &DmaPort::response, &D::dmaResponse>},
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"device", "PVDevice", kestel::portMember<&D::device>, &D::bindDevice, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"QS517_SSP_Brisa", "0.0.2479", "Veyra Tamber Synchronous Serial Port(QS517)",
                              "Peripheral", {}, kSubInstances, make, kWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", "../Docs/SynchronousSerialPort.pdf"}};
const TableComponentDef kFrame{kComponent, kProperties, {}, false, {"QS517_SSP_Brisa", "11.3.30", 1, false}};

const kestel::FactoryRegistration kRegistration{"QS517_SSP_Brisa", newQS517_SSP_BrisaFactory};

} // namespace

// The header's bank member calls this in its initializer, while the table itself is local to this
// file.
std::span<const kestel::RegisterDef<D>> Component__QS517_SSP_Brisa::registerTable() { return kRegisters; }
kestel::ComponentFactory* newQS517_SSP_BrisaFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

// Debug reads get their own handler so that the debug flag reaches readBank; debug writes share
// the ordinary write handler.
void Component__QS517_SSP_Brisa::bindDevice(D& self, std::size_t) {
    self.device.read.bindMember<&D::busRead>(&self);
    self.device.debugRead.bindMember<&D::busDebugRead>(&self);
    self.device.write.bindMember<&D::busWrite>(&self);
    self.device.debugWrite.bindMember<&D::busWrite>(&self);
}

Component__QS517_SSP_Brisa::Component__QS517_SSP_Brisa(const std::string& name, kestel::SimulationContext* context,
                                                       const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts, &bank);
    // The prescaler's output is published under this component's own name, so peers can connect to
    // clkout without knowing the sub-instance.
    publishPeerPort("clkout", subInstance("prescaler")->findPort("clk_out"));
    timer_.attach<&D::timedOut>(this, subInstance("timer"));
}

// Each frame in or out of the receive FIFO starts the time-out again; an empty FIFO has none.
void Component__QS517_SSP_Brisa::restartTimeout() {
    // Cancelling comes before the empty check, so that taking out the last frame also ends the
    // pending time-out.
    timer_.cancel();
    if (count_ == 0) return;
    // A prescale of 0 counts as 2, so the shortest time-out is 32 x 2 x 1 = 64; a prescale of 8
    // with SCR 3 gives 32 x 8 x 4 = 1024. The largest, 32 x 254 x 256, still fits in 32 bits.
    // Writing these registers does not restart a running time-out; the new rate counts from the
    // next restart.
    const uint32_t divisor = std::max<uint32_t>(bank.get(kSspCpsr) & 0xFE, 2);
    const uint32_t rate = 1 + ((bank.get(kSspCr0) >> 8) & 0xFF);
    timer_.set(kTimeoutBits * divisor * rate);
}

// Latches the time-out bit, which stays set until software clears it through SSPICR. Nothing here
// arms the timer again.
uint32_t Component__QS517_SSP_Brisa::timedOut() {
    if (count_ != 0) {
        bank.set(kSspRis, bank.get(kSspRis) | kTimeout);
        update();
    }
    return 0;
}

pv::Tx_Result Component__QS517_SSP_Brisa::read(const pv::ReadTransaction& t, bool debug) {
    const pv::TransactionPayload& p = *t.payload;
    const unsigned bytes = p.beatBytes();
    // A negative beat size skips the check. A four-byte read at 0x006 fails because 6 % 4 is 2,
    // while a two-byte read there passes.
    if (p.log2_beat_size >= 0 && (bytes > 4 || t.address % bytes != 0)) return pv::Tx_Result(pv::tx::Error);
    return pv::readBank(bank, t, debug);
}

// Removes the oldest frame by moving the head, leaving the slot's contents in place. Reading an
// empty FIFO gives 0 and changes neither head nor count.
uint32_t Component__QS517_SSP_Brisa::popFrame(uint32_t) {
    uint32_t v = 0;
    if (count_ != 0) {
        v = fifo_[head_];
        head_ = (head_ + 1) % kFifoDepth;
        --count_;
    }
    update();
    restartTimeout();
    rx_dma_port.request(count_ <= kWatermark ? kBurst : kSingle);
    return v;
}

void Component__QS517_SSP_Brisa::transmit(uint32_t value, uint32_t) {
    txd.setValue(value);  // the whole word, bits beyond a frame included
}

void Component__QS517_SSP_Brisa::received(uint32_t value) {
    // The eight waiting frames are kept and the new one is dropped. The early return leaves the
    // running time-out alone, since the FIFO has not changed.
    if (count_ == kFifoDepth) {  // the frame is lost
        bank.set(kSspRis, bank.get(kSspRis) | kOverrun);
        update();
        return;
    }
    // The write slot follows from head and count: head 6 with 3 frames gives 9 % 8 = 1. The cast
    // keeps the low 16 bits.
    fifo_[(head_ + count_) % kFifoDepth] = static_cast<uint16_t>(value);
    ++count_;
    update();
    restartTimeout();
    rx_dma_port.request(count_ < kWatermark ? kBurst : kSingle);
}

// Writing 1 clears the overrun or time-out bit; the other bits of the value have no effect, as
// those interrupts follow FIFO state. Clearing the time-out does not start the timer again, so
// with frames still waiting it returns after the next frame in or out.
void Component__QS517_SSP_Brisa::clearWritten(uint32_t value, uint32_t) {
    bank.set(kSspRis, bank.get(kSspRis) & ~(value & (kOverrun | kTimeout)));
    update();
}

// Recomputes everything from the fill count, the latched bits and the mask, so repeated calls do
// no harm. Four waiting frames with mask 0x4 give raw 0xC, masked 0x4 and levels 0x14, which
// raises rxintr and intr.
void Component__QS517_SSP_Brisa::update() {
    bank.set(kSspSr, kTransmitEmpty | kTransmitNotFull | (count_ == kFifoDepth ? kReceiveFull : 0));
    // The receive interrupt is a level: it holds while the FIFO is at or above its watermark.
    // The time-out and the overrun hold until ICR clears them.
    const uint32_t ris = (bank.get(kSspRis) & (kOverrun | kTimeout)) | kTransmit | (count_ >= kWatermark ? kReceive : 0);
    bank.set(kSspRis, ris);
    const uint32_t mis = ris & bank.get(kSspImsc);
    bank.set(kSspMis, mis);
    // The transmit bit stays out of the levels, so SSPMIS can show it while txintr and intr do not
    // follow it.
    uint32_t levels = mis & (kOverrun | kTimeout | kReceive);
    if (levels != 0) levels |= kCombined;
    drive(rtintr, kTimeout, levels);
    drive(rorintr, kOverrun, levels);
    drive(rxintr, kReceive, levels);
    drive(intr, kCombined, levels);
}

void Component__QS517_SSP_Brisa::drive(Signal& line, uint32_t bit, uint32_t levels) {
    // Peers hear of changes of level, not of each update.
    if ((lines_ & bit) == (levels & bit)) return;
    // The new level is recorded before the call out, so an update that re-enters from the peer
    // compares against the current state. It is recorded for an unbound line too.
    lines_ = (lines_ & ~bit) | (levels & bit);
    if (!line.setValue.isUnbound()) line.setValue((levels & bit) != 0 ? Signal::Set : Signal::Clear);
}

// Reports accesses outside the map and writes at 0xFE0 or above on standard output; it has no
// return value with which to fail the access.
void Component__QS517_SSP_Brisa::accessed(uint64_t offset, bool write, uint32_t, bool mapped) {
    if (mapped && !(write && offset >= 0xFE0)) return;  // identification registers take no writes
    std::printf("%s: Access(%s) Error: Invalid address 0x%x\n", instanceName().c_str(), write ? "write" : "read",
                static_cast<unsigned>(offset));
}

void Component__QS517_SSP_Brisa::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    head_ = count_ = 0;
    // The record is zeroed and all five lines are then cleared without going through drive, which
    // would skip a line already recorded as low. The update at the end starts from that known
    // state.
    lines_ = 0;
    timer_.cancel();
    for (Signal* line : {&rxintr, &txintr, &rorintr, &rtintr, &intr})
        if (!line->setValue.isUnbound()) line->setValue(Signal::Clear);
    update();
}

// Frames are stored oldest first, whatever their slots: with head 6 and 3 frames, slots 6, 7 and 0
// become rx0, rx1 and rx2, and loading puts them in slots 0 to 2.
void Component__QS517_SSP_Brisa::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    uint32_t count = count_;
    cp::boundedField(*s, "rx_count", count, 0u, uint32_t{kFifoDepth});
    // Head and count must be in place before the loop, which uses both to choose the slots it
    // fills.
    if (!s->isWriting()) {
        head_ = 0;
        count_ = count;
    }
    char name[] = "rx0";
    for (unsigned i = 0; i < count_; ++i) {
        // One digit is enough, as the depth of 8 keeps the index at 7 or below.
        name[2] = static_cast<char>('0' + i);
        uint16_t& entry = fifo_[(head_ + i) % kFifoDepth];
        s->field(name, entry);
    }
    // The driven levels and the remaining time are not saved. Loading therefore drives the lines
    // that differ from this instance's record and gives waiting frames a full new time-out.
    if (!s->isWriting()) {
        update();
        restartTimeout();
    }
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
