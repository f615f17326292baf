// The board's eight-channel DMA controller: a 4 KB register window, sixteen peripheral request
// lines, two bus masters and three interrupt outputs. Transfers run in quanta of at most
// "max_transfer" units (one per item moved and one per burst start); the units a quantum used
// are then charged as clock ticks on the timer before the next quantum runs.
#pragma once

#include "bus/bus_master.h"
#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/device_timer.h"
#include "framework/clock_signal.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

using DmaPort = Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol;

class Component__QD634_DMAC : public TableComponent {
public:
    static constexpr unsigned kChannels = 8;
    static constexpr unsigned kLines = 16;
    static constexpr uint32_t kFifoBytes = 1028;  // the largest source burst (256 words) plus 3 left-over bytes
    // Big enough for any pair of widths: a source item always fits while less than one
    // destination item is held.
    static constexpr uint32_t kFifoMinimum = 7;
    // Every transaction is non-secure and unprivileged and carries this master id: software
    // programming the controller gains no rights through it.
    static constexpr uint32_t kMasterId = 0x634;

    // Request bits of the DMA port protocol, and response bits.
    enum : uint32_t { kBurst = 1, kSingle = 2, kLastBurst = 4, kLastSingle = 8 };
    enum : uint32_t { kRespTerminalCount = 1, kRespClear = 2 };
    enum class State : uint8_t { Idle = 0, Waiting = 1, Active = 2, Complete = 3, Error = 4 };
    static constexpr int kNone = -1;

    struct Channel {
        uint32_t src = 0, dst = 0, lli = 0, control = 0, config = 0;
        State state = State::Idle;
        int srcLine = kNone, dstLine = kNone;
        uint32_t flow = 0;
        uint32_t srcCount = 0, dstCount = 0;
        uint32_t srcBurst = 0, dstBurst = 0;        // items left in the burst in progress
        uint32_t srcBurstLen = 1, dstBurstLen = 1;
        uint32_t srcShift = 0, dstShift = 0;
        uint32_t srcInc = 0, dstInc = 0;
        uint32_t srcMaster = 0, dstMaster = 0;
        bool srcBig = false, dstBig = false;
        pv::TransactionGenerator* srcGen = nullptr;
        pv::TransactionGenerator* dstGen = nullptr;
        uint32_t srcReq = 0, dstReq = 0;
        uint32_t fifoRead = 0, fifoWrite = 0, fifoCapacity = 16;
        bool yield = false;
        uint32_t srcResponse = 0, dstResponse = 0;
        bool srcFinished = false;
        bool halt = false;
        bool generateClear = false;
        // Bumped by every change from outside the step (register writes, stop, reset): a
        // step whose bus access changed it goes no further with its stale view.
        uint32_t epoch = 0;
        uint8_t fifo[kFifoBytes] = {};
        uint32_t fifoLevel() const { return fifoWrite - fifoRead; }
    };
    struct Line {
        Component__QD634_DMAC* owner = nullptr;
        unsigned index = 0;
        int channel = kNone;
        uint32_t hardware = 0, software = 0;
        uint32_t bits() const { return hardware | software; }
    };

    Component__QD634_DMAC(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__QD634_DMAC() override { deleteChildren(); }

    // Parameters.
    int64_t fifoSize = 16;
    int64_t maxTransfer = 256;
    bool generateClear = false;
    int64_t activateDelay = 0;

    // Ports.
    pv::Bus pvbus_s;
    pv::Device device;
    kestel::ClockSignal clk_in;
    kestel::Signal reset_in;
    pv::Bus pvbus0_m, pvbus1_m;
    kestel::Signal interr, intr, inttc;
    DmaPort dma_port[kLines];

    kestel::RegisterBank<Component__QD634_DMAC> bank{
        this, registerTable(), {.readSizes = kestel::kAccess32, .writeSizes = kestel::kAccess32},
        {.word = &Component__QD634_DMAC::identification}};
    static std::span<const kestel::RegisterDef<Component__QD634_DMAC>> registerTable();
    static std::span<const kestel::PortDef<Component__QD634_DMAC>> portTable();

    // Register hooks.
    uint32_t intStatusRead(uint32_t);
    uint32_t intTCStatusRead(uint32_t);
    uint32_t intErrorStatusRead(uint32_t);
    uint32_t rawTCRead(uint32_t) { return rawTC_; }
    uint32_t rawErrorRead(uint32_t) { return rawError_; }
    uint32_t enabledChannelsRead(uint32_t) { return enabledSet_; }
    uint32_t zeroRead(uint32_t) { return 0; }
    uint32_t configurationRead(uint32_t) { return configuration_; }
    uint32_t syncRead(uint32_t) { return sync_; }
    void intTCClearWritten(uint32_t value, uint32_t);
    void intErrClearWritten(uint32_t value, uint32_t);
    void configurationWritten(uint32_t value, uint32_t);
    void syncWritten(uint32_t value, uint32_t) { sync_ = value & 0xFFFF; }
    template <uint32_t Bit>
    uint32_t softRequestRead(uint32_t);
    template <uint32_t Bit>
    void softRequestWritten(uint32_t value, uint32_t);
    template <unsigned N, unsigned R>
    uint32_t channelRead(uint32_t);
    template <unsigned N, unsigned R>
    void channelWritten(uint32_t value, uint32_t);
    bool identification(uint64_t wordOffset, bool write, uint32_t& value);

    // Peripheral side.
    void request(unsigned line, uint32_t bits);
    void resetSignal(kestel::Signal::State state);

    void* lineContext(std::size_t line) { return &lines_[line]; }

    // What tests look at.
    const Channel& channel(unsigned n) const { return channels_[n]; }
    bool engineBlocked() const { return blocked_; }
    bool timerRunning() { return timer_.isSet(); }
    uint32_t remainingTicks() { return timer_.remaining(); }
    pv::TransactionGenerator* generator(unsigned master, bool destination) const {
        return generators_[master * 2 + (destination ? 1 : 0)];
    }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void terminateBody() override;
    // The controller, its channels with their FIFO contents and the bursts in progress, the
    // request lines and the quantum timer: a transfer cut by a save goes on after the restore.
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void serializeChannel(cp::SerializationInterface& s, Channel& c);
    uint32_t readChannelRegister(unsigned n, unsigned r);
    void writeChannelRegister(unsigned n, unsigned r, uint32_t value);
    void writeChannelControl(Channel& c, uint32_t value);
    void writeChannelConfig(unsigned n, uint32_t value);
    void softwareRequest(unsigned line, uint32_t bit);
    void clearSoftwareRequest(unsigned line);
    void passLineToChannel(unsigned line);
    void updateInterruptOutputs();
    void drive(kestel::Signal& port, bool& level, bool on);
    void resetControllerState();
    void enableEngine();
    // The channel the engine serves next: the first enabled one with work; kNone if none has.
    int firstChannelWithWork() const;
    void scheduleChannels();
    void makeCurrent(int n);
    void kickEngine();
    uint32_t tick();
    uint32_t runEngine(uint32_t budget);
    uint32_t transferStep(Channel& c, uint32_t budget);
    bool startSourceBurst(Channel& c);
    bool startDestinationBurst(Channel& c);
    bool finishSourceBurst(Channel& c);
    bool finishDestinationBurst(Channel& c);
    bool readSourceIntoFifo(Channel& c, uint32_t items);
    bool writeFifoToDestination(Channel& c, uint32_t items);
    void compactFifo(Channel& c);
    bool loadNextItem(unsigned n);
    void setupChannel(unsigned n);
    void stopChannel(unsigned n);
    void emptyFifo(Channel& c);
    void respond(int line, uint32_t& pending);
    uint32_t budget() const;

    std::array<Channel, kChannels> channels_{};
    std::array<Line, kLines> lines_{};
    uint32_t rawTC_ = 0, rawError_ = 0, tcMask_ = 0, errorMask_ = 0;
    uint32_t configuration_ = 0, sync_ = 0;
    bool bigEndian_[2] = {false, false};
    bool tcLevel_ = false, errLevel_ = false, intLevel_ = false;
    uint32_t enabledSet_ = 0;  // bit n: channel n is enabled
    int current_ = kNone;
    bool blocked_ = true;
    bool fifoWarned_ = false;
    pv::TransactionGenerator* generators_[4] = {};  // master 0 source, destination; master 1 source, destination
    pv::TransactionMasterControl master0_, master1_;
    kestel::DeviceTimer timer_;
};

kestel::ComponentFactory* QD634_DMAC_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
