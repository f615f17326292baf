/*
 * Moves data through two bus masters for DMA channels that software programs over a register
 * window. Enabling a channel binds its request lines and bus generators, then scheduleChannels
 * picks the lowest-numbered channel with work. runEngine steps it through a state machine,
 * carrying items through its FIFO within a budget; the clock timer then waits as many ticks as
 * were spent before tick runs the next quantum, and blocked_ holds off new starts meanwhile. Bus
 * accesses and responses can call back into the controller, so a channel's epoch counts changes
 * and lets a running step notice them.
 */
#include "peripherals/dma/qd634_dmac.h"

#include "bus/bus_component_factories.h"
#include "bus/register_bank_port.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_fields.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

using kestel::Signal;
using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__QD634_DMAC;
using State = D::State;

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;
// Both parameters are later cast to uint32_t, so this upper limit keeps the casts lossless.
constexpr int64_t kUnits = 0xFFFFFFFF;

// fifo_size has no useful range here: initBody clamps it to what the fixed buffer and the item
// widths allow, and warns once.
constexpr ParameterDef kParameters[] = {
    {0x10000030, "fifo_size", DEXAM_PARAM_INT, "Channel FIFO size in bytes", false, kMin, kMax, 16, "",
     parameterField<&D::fifoSize>},
    // A budget and a delay are counts of 32 bits: a negative one would become a 2^32-tick wait.
    {0x10000031, "max_transfer", DEXAM_PARAM_INT, "Largest atomic transfer", false, 0, kUnits, 256, "",
     parameterField<&D::maxTransfer>},
    {0x10000032, "generate_clear", DEXAM_PARAM_BOOL, "Generate clear response", false, 0, 1, 0, "false",
     parameterField<&D::generateClear>},
    {0x10000033, "activate_delay", DEXAM_PARAM_INT, "request delay", false, 0, kUnits, 0, "",
     parameterField<&D::activateDelay>},
};

// The values follow the word order inside a channel's register block. The read and write switches
// treat kConfig as their default case, so a sixth register needs its own case in both.
enum ChannelRegister : unsigned { kSrcAddr = 0, kDstAddr = 1, kLLI = 2, kControl = 3, kConfig = 4 };

// Control fields.
constexpr uint32_t kCount = 0xFFF;
// Belongs to the list item, not to the channel: each loaded item brings its own Control word, so
// one chain can raise the terminal count on its last item only.
constexpr uint32_t kTerminalCountIrq = 1u << 31;
// Config fields.
constexpr uint32_t kEnable = 1u << 0;
// A set mask bit lets the raw status through to the masked status and the outputs; a clear bit
// holds it back.
constexpr uint32_t kErrorMask = 1u << 14;
constexpr uint32_t kTCMask = 1u << 15;
constexpr uint32_t kActive = 1u << 17;
// Stops the opening of new source bursts; see startSourceBurst. Software resumes the channel with
// a Config write that has this bit clear.
constexpr uint32_t kHalt = 1u << 18;
// Configuration fields.
constexpr uint32_t kControllerEnable = 1u << 0;

// Indexed by the 3-bit burst codes in Control. Lengths are in items of that side's width, not in
// bytes: code 1 with 4-byte items is a burst of 16 bytes.
constexpr uint32_t kBurstLengths[8] = {1, 4, 8, 16, 32, 64, 128, 256};
// Codes 0, 1 and 2 give items of 1, 2 and 4 bytes. Codes 3 to 7 fall back to single bytes, which
// keeps the shift within the 0..2 that the data path and the checkpoint check expect.
constexpr uint32_t widthShift(uint32_t code) { return code <= 2 ? code : 0; }

// A channel's block is 0x20 bytes and starts at 0x100, so channel 3's Control sits at 0x10C + 0x60
// = 0x16C. Channel and register number are template arguments, because a row's handler gets only
// the value and an unused second argument.
#define VP_DMA_CHANNEL_ROWS(n)                                                                                  \
    {.name = "C" #n "SrcAddr", .offset = 0x100 + 0x20 * n, .read = &D::channelRead<n, kSrcAddr>,               \
     .write = &D::channelWritten<n, kSrcAddr>, .description = "Channel Source Address"},                       \
        {.name = "C" #n "DstAddr", .offset = 0x104 + 0x20 * n, .read = &D::channelRead<n, kDstAddr>,           \
         .write = &D::channelWritten<n, kDstAddr>, .description = "Channel Dest Address"},                     \
        {.name = "C" #n "LLI", .offset = 0x108 + 0x20 * n, .read = &D::channelRead<n, kLLI>,                   \
         .write = &D::channelWritten<n, kLLI>, .description = "Channel Linked List"},                          \
        {.name = "C" #n "Control", .offset = 0x10C + 0x20 * n, .read = &D::channelRead<n, kControl>,           \
         .write = &D::channelWritten<n, kControl>, .description = "Channel Control"},                          \
        {.name = "C" #n "Config", .offset = 0x110 + 0x20 * n, .read = &D::channelRead<n, kConfig>,             \
         .write = &D::channelWritten<n, kConfig>, .description = "Channel Config"}

// Every value lives in the controller's own state; the rows' stored words are unused. The
// read-back quirks (Control bits 11:0 read 0, Config bit 17 shows the FIFO level) are pure:
// a later read shows the same, so no read changes what software can see.
constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "IntStatus", .offset = 0x000, .read = &D::intStatusRead, .description = "Interrupt Status (R0)"},
    {.name = "IntTCStatus", .offset = 0x004, .read = &D::intTCStatusRead,
     .description = "Terminal Condition Status (R0)"},
    {.name = "IntTCClear", .offset = 0x008, .read = &D::zeroRead, .write = &D::intTCClearWritten,
     .description = "Terminal Condition Clear (W0)"},
    {.name = "IntErrorStatus", .offset = 0x00C, .read = &D::intErrorStatusRead, .description = "Error Status (R0)"},
    {.name = "IntErrClear", .offset = 0x010, .read = &D::zeroRead, .write = &D::intErrClearWritten,
     .description = "Error Status Clear (WO)"},
    {.name = "RawIntTCStatus", .offset = 0x014, .read = &D::rawTCRead, .description = "Raw TC Status"},
    {.name = "RawIntErrorStatus", .offset = 0x018, .read = &D::rawErrorRead, .description = "Raw Error Status"},
    {.name = "EnabledChannels", .offset = 0x01C, .read = &D::enabledChannelsRead, .description = "Enabled Channels"},
    {.name = "SoftBReq", .offset = 0x020, .read = &D::softRequestRead<D::kBurst>,
     .write = &D::softRequestWritten<D::kBurst>, .description = "Software Burst Request"},
    {.name = "SoftSReq", .offset = 0x024, .read = &D::softRequestRead<D::kSingle>,
     .write = &D::softRequestWritten<D::kSingle>, .description = "Software Single Request"},
    {.name = "SoftLBReq", .offset = 0x028, .read = &D::softRequestRead<D::kLastBurst>,
     .write = &D::softRequestWritten<D::kLastBurst>, .description = "Software Last Burst Request"},
    {.name = "SoftLSReq", .offset = 0x02C, .read = &D::softRequestRead<D::kLastSingle>,
     .write = &D::softRequestWritten<D::kLastSingle>, .description = "Software Last Single Request"},
    {.name = "Configuration", .offset = 0x030, .read = &D::configurationRead, .write = &D::configurationWritten,
     .description = "Configuration"},
    {.name = "Sync", .offset = 0x034, .read = &D::syncRead, .write = &D::syncWritten,
     .description = "Synchronisation"},
    VP_DMA_CHANNEL_ROWS(0), VP_DMA_CHANNEL_ROWS(1), VP_DMA_CHANNEL_ROWS(2), VP_DMA_CHANNEL_ROWS(3),
    VP_DMA_CHANNEL_ROWS(4), VP_DMA_CHANNEL_ROWS(5), VP_DMA_CHANNEL_ROWS(6), VP_DMA_CHANNEL_ROWS(7),
};
#undef VP_DMA_CHANNEL_ROWS

// Peripheral and component identification at 0xFE0 to 0xFFC; not in the register view.
constexpr uint32_t kIdentification[8] = {0x80, 0x10, 0x14, 0x0A, 0x0D, 0xF0, 0x05, 0xB1};

// The instance names are used again in kWires and in the constructor's lookup of "timer", so a
// rename has to be made in all of these places.
constexpr SubInstanceDef kChildren[] = {
    {"busslave", pv::newBusSlaveFactory, {}, pv::kWindow4K},
    {"busmaster0", pv::newBusMasterFactory, {}, {}},
    {"busmaster1", pv::newBusMasterFactory, {}, {}},
    {"timer", kestel::newClockTimerFactory, {}, {}},
};
// Software's accesses enter through busslave and arrive at the device port, which serves the
// register bank. Transfers leave through the two bus masters, whose control ports are where
// initBody gets its transaction generators.
constexpr ConnectionDef kWires[] = {
    {"self.pvbus_s", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
    {"busmaster0.pvbus_m", "self.pvbus0_m"},
    {"busmaster1.pvbus_m", "self.pvbus1_m"},
    {"self.clk_in", "timer.clk_in"},
    {"self.busmaster0_control", "busmaster0.control"},
    {"self.busmaster1_control", "busmaster1.control"},
};

// Each request line's port carries its own line record as the call's context.
void requestThunk(void* context, uint32_t bits) {
    // The cast holds only while the context bound for a port is the address of a Line, which is
    // why lines_ must stay in place for the life of the component.
    auto* line = static_cast<D::Line*>(context);
    line->owner->request(line->index, bits);
}
void bindRequest(D& owner, std::size_t index);

// The nothrow form returns null when memory runs out. An exception thrown by the constructor
// itself still reaches the caller.
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"QD634_DMAC", "11.3.30", "Veyra Tamber DMA Controller(QD634/635)", "Peripheral",
                              kParameters, kChildren, make, kWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", "../Docs/DMAC.pdf"}};
const TableComponentDef kFrame{kComponent, kProperties, {}, false, {"QD634_DMAC", "11.3.30", 1, false}};
const kestel::FactoryRegistration kRegistration{"QD634_DMAC", QD634_DMAC_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* QD634_DMAC_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

std::span<const kestel::RegisterDef<D>> D::registerTable() { return kRegisters; }

std::span<const kestel::PortDef<D>> D::portTable() {
    // Static, because the returned span only points at the rows and must outlive this call.
    static const kestel::PortDef<D> rows[] = {
        {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>},
        {"clk_in", "ClockSignal", kestel::portMember<&D::clk_in>},
        {"reset_in", "Signal", kestel::portMember<&D::reset_in>,
         kestel::serves<&D::reset_in, &Signal::setValue, &D::resetSignal>},
        {"pvbus0_m", "PVBus", kestel::portMember<&D::pvbus0_m>},
        {"pvbus1_m", "PVBus", kestel::portMember<&D::pvbus1_m>},
        {"interr", "Signal", kestel::portMember<&D::interr>},
        {"intr", "Signal", kestel::portMember<&D::intr>},
        {"inttc", "Signal", kestel::portMember<&D::inttc>},
        {"dma_port", "QD634_DMAC_DmaPortProtocol", kestel::portMember<&D::dma_port>, bindRequest, kLines},
        {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
        {"busmaster0_control", "PVTransactionMaster", kestel::portMember<&D::master0_>, nullptr, 1, true},
        {"busmaster1_control", "PVTransactionMaster", kestel::portMember<&D::master1_>, nullptr, 1, true},
    };
    return rows;
}

namespace {
void bindRequest(D& owner, std::size_t index) { owner.dma_port[index].request.bind(owner.lineContext(index), requestThunk); }
} // namespace

D::Component__QD634_DMAC(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    // Each line learns its owner and index before the ports are built: requestThunk reads both
    // from the record when a request comes in.
    for (unsigned i = 0; i < kLines; ++i) lines_[i] = Line{this, i};
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, portTable(), &bank);
    timer_.attach<&D::tick>(this, subInstance("timer"));
}

// ---- life cycle

void D::initBody() {
    TableComponent::initBody();
    // The generators are laid out as master * 2 + side, with side 0 for source reads and
    // linked-list loads and side 1 for destination writes. Writes through master 1 therefore use
    // generators_[3]. setupChannel and the checkpoint restore rely on the same layout.
    pv::TransactionMasterControl* masters[2] = {&master0_, &master1_};
    for (unsigned m = 0; m < 2; ++m)
        for (unsigned side = 0; side < 2; ++side) {
            pv::TransactionGenerator*& g = generators_[m * 2 + side];
            // A generator is made once and kept when init runs again. With the control port
            // unbound it stays null, and a transfer that needs it ends in the Error state as if
            // the bus had refused the access.
            if (g == nullptr && !masters[m]->createTransactionGenerator.isUnbound())
                g = masters[m]->createTransactionGenerator();
            if (g == nullptr) continue;
            g->setNonSecure(true);
            g->setPrivileged(false);
            g->setMasterId(kMasterId);
        }
    // The engine stays shut until software sets the enable bit in Configuration; enableEngine then
    // opens it.
    blocked_ = true;
    // The FIFO is a fixed buffer: a larger size would run past it, a smaller one than the
    // widths need would leave the step loop unable to move anything.
    const int64_t size = std::clamp<int64_t>(fifoSize, kFifoMinimum, kFifoBytes);
    // The flag keeps a repeated init from sending the same warning again.
    if (size != fifoSize && !fifoWarned_) {
        deliverMessage(instanceName() + ": fifo_size " + std::to_string(fifoSize) + " is out of range; using " +
                           std::to_string(size) + "\n",
                       kSeverityWarning);
        fifoWarned_ = true;
    }
    // Both settings are stored in the channels before the reset below, which carries them over
    // into the fresh records.
    for (Channel& c : channels_) {
        c.fifoCapacity = static_cast<uint32_t>(size);
        c.generateClear = generateClear;
    }
    tcLevel_ = errLevel_ = intLevel_ = false;
    resetControllerState();
}

void D::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    resetSignal(Signal::Set);
}

// Only the assertion of reset acts; its release does nothing. The engine is shut and the timer
// cancelled before the state is wiped, so no quantum is left pending on cleared channels. The
// outputs are updated last and fall, because the raw status is then zero.
void D::resetSignal(Signal::State state) {
    if (state != Signal::Set) return;
    blocked_ = true;
    timer_.cancel();
    resetControllerState();
    updateInterruptOutputs();
}

void D::terminateBody() {
    // The generators belong to the masters, which forget them when they go.
    std::fill(std::begin(generators_), std::end(generators_), nullptr);
    // The channels hold copies of the generator pointers, so these have to be dropped as well.
    for (Channel& c : channels_) c.srcGen = c.dstGen = nullptr;
    TableComponent::terminateBody();
}

void D::resetControllerState() {
    current_ = kNone;
    rawTC_ = rawError_ = tcMask_ = errorMask_ = 0;
    configuration_ = sync_ = 0;
    bigEndian_[0] = bigEndian_[1] = false;
    enabledSet_ = 0;
    for (Channel& c : channels_) {
        const uint32_t capacity = c.fifoCapacity;
        const bool clear = c.generateClear;
        // The epoch moves on instead of going back to its default. If a transfer's own access
        // causes this reset, the step still on the stack sees a different epoch and stops.
        const uint32_t epoch = c.epoch + 1;
        c = Channel{};
        c.fifoCapacity = capacity;
        c.generateClear = clear;
        c.epoch = epoch;
    }
    // The hardware bits are left alone: they mirror what the peripheral last sent through request,
    // and it need not send them again after a reset.
    for (Line& l : lines_) {
        l.channel = kNone;
        l.software = 0;
    }
}

// ---- registers

uint32_t D::intStatusRead(uint32_t) { return (rawTC_ & tcMask_) | (rawError_ & errorMask_); }
uint32_t D::intTCStatusRead(uint32_t) { return rawTC_ & tcMask_; }
uint32_t D::intErrorStatusRead(uint32_t) { return rawError_ & errorMask_; }

// Write one to clear: 0x05 drops channels 0 and 2 and leaves the others. The output falls only
// when no other unmasked channel still holds a terminal count.
void D::intTCClearWritten(uint32_t value, uint32_t) {
    rawTC_ &= ~value;
    updateInterruptOutputs();
}

void D::intErrClearWritten(uint32_t value, uint32_t) {
    rawError_ &= ~value;
    updateInterruptOutputs();
}

// Answers for 0xFE0 to 0xFFC and returns false elsewhere, leaving value untouched. Reads take one
// table entry per word, so 0xFE8 gives entry 2, which is 0x14. Writes in the range are accepted
// and have no effect.
bool D::identification(uint64_t wordOffset, bool write, uint32_t& value) {
    if (wordOffset < 0xFE0 || wordOffset > 0xFFC) return false;
    if (!write) value = kIdentification[(wordOffset - 0xFE0) / 4];
    return true;
}

void D::configurationWritten(uint32_t value, uint32_t) {
    value &= 7;
    // Rewriting the current value must not disturb a running engine or drop software requests.
    if (value == configuration_) return;
    configuration_ = value;
    // Bits 1 and 2 set the byte order of masters 0 and 1. A channel copies the setting in
    // setupChannel, so a change reaches it when it is next enabled or loads its next list item.
    bigEndian_[0] = (value & 2) != 0;
    bigEndian_[1] = (value & 4) != 0;
    if (value & kControllerEnable) {
        enableEngine();
        return;
    }
    // Disabling stops the clock and withdraws the software requests, but the channels keep their
    // enable bits, counts and FIFO bytes. Setting the enable bit again continues from there.
    blocked_ = true;
    timer_.cancel();
    for (unsigned i = 0; i < kLines; ++i) clearSoftwareRequest(i);
}

template <uint32_t Bit>
uint32_t D::softRequestRead(uint32_t) {
    uint32_t v = 0;
    for (unsigned i = 0; i < kLines; ++i)
        if (lines_[i].bits() & Bit) v |= 1u << i;
    return v;
}

// A zero bit withdraws nothing: a software request lasts until its item completes or fails, or the
// controller is disabled or reset. Lines are raised first and scheduling runs once afterwards, so
// the choice falls on the lowest-numbered channel among those woken.
template <uint32_t Bit>
void D::softRequestWritten(uint32_t value, uint32_t) {
    for (unsigned i = 0; i < kLines; ++i)
        if (value & (1u << i)) softwareRequest(i, Bit);
    scheduleChannels();
}

template <unsigned N, unsigned R>
uint32_t D::channelRead(uint32_t) {
    return readChannelRegister(N, R);
}

template <unsigned N, unsigned R>
void D::channelWritten(uint32_t value, uint32_t) {
    writeChannelRegister(N, R, value);
}

uint32_t D::readChannelRegister(unsigned n, unsigned r) {
    const Channel& c = channels_[n];
    switch (r) {
    case kSrcAddr: return c.src;
    case kDstAddr: return c.dst;
    case kLLI: return c.lli;
    case kControl: return c.control & ~kCount;
    default: return (c.config & ~kActive) | (c.fifoLevel() != 0 ? kActive : 0);
    }
}

void D::writeChannelRegister(unsigned n, unsigned r, uint32_t value) {
    Channel& c = channels_[n];
    switch (r) {
    case kSrcAddr: c.src = value; break;
    case kDstAddr: c.dst = value; break;
    // Bit 0 selects the master that fetches the next item and bits 31:2 are its address; bit 1 is
    // not kept. Writing 0x20000003 stores 0x20000001, the item at 0x20000000 read through master
    // 1.
    case kLLI: c.lli = value & ~2u; break;
    case kControl: writeChannelControl(c, value); break;
    default: writeChannelConfig(n, value); break;
    }
}

// Unpacks Control into the fields the step loop works on. loadNextItem calls it too, so a list
// item and a register write are decoded alike. The new epoch makes a step that is under way on
// this channel stop instead of going on with mixed old and new values.
void D::writeChannelControl(Channel& c, uint32_t value) {
    ++c.epoch;
    c.control = value;
    c.srcBurstLen = kBurstLengths[(value >> 12) & 7];
    c.dstBurstLen = kBurstLengths[(value >> 15) & 7];
    c.srcShift = widthShift((value >> 18) & 7);
    c.dstShift = widthShift((value >> 21) & 7);
    c.srcCount = value & kCount;
    // The same number of bytes in destination items, rounded down: 16 single bytes to a 4-byte
    // side give (16 << 0) >> 2 = 4, and 18 bytes give 4 as well.
    c.dstCount = (c.srcCount << c.srcShift) >> c.dstShift;
    c.srcMaster = (value >> 24) & 1;
    c.dstMaster = (value >> 25) & 1;
    // An increment of 0 keeps the address fixed, as needed for a peripheral's data register.
    c.srcInc = (value & (1u << 26)) ? 1u << c.srcShift : 0;
    c.dstInc = (value & (1u << 27)) ? 1u << c.dstShift : 0;
    c.srcBurst = c.dstBurst = 0;
    c.srcResponse = c.dstResponse = 0;
}

void D::writeChannelConfig(unsigned n, uint32_t value) {
    Channel& c = channels_[n];
    ++c.epoch;
    const bool wasEnabled = (c.config & kEnable) != 0;
    c.halt = (value & kHalt) != 0;
    // Request lines and flow are taken only when the channel goes from disabled to enabled. On an
    // enabled channel the write makes it Active, which is how clearing the halt bit resumes it; if
    // it still lacks a request, the next burst start sends it back to Waiting.
    if (wasEnabled) {
        c.state = State::Active;
    } else if (value & kEnable) {
        c.srcLine = static_cast<int>((value >> 1) & 0xF);
        c.dstLine = static_cast<int>((value >> 6) & 0xF);
        c.flow = (value >> 11) & 7;
        // The flow tells which sides have a request line. Neither has one in flow 0, only the
        // destination in 1 and 5, only the source in 2 and 6, and both in 3, 4 and 7. Flows 0 to 3
        // end by the transfer size; flows 4 and 5 end on the destination's last request, and 6 and
        // 7 on the source's.
        switch (c.flow) {
        case 0: c.srcLine = c.dstLine = kNone; break;
        case 1: c.srcLine = kNone; break;
        case 2: c.dstLine = kNone; break;
        case 3: break;
        default:
            // The peripheral, not the transfer size, ends the transfer.
            c.srcCount = c.dstCount = 1;
            if (c.flow == 5) c.srcLine = kNone;
            if (c.flow == 6) c.dstLine = kNone;
            if (c.flow == 6 || c.flow == 7) c.srcFinished = false;
            break;
        }
        c.state = State::Idle;
    } else {
        c.state = State::Idle;
    }
    c.config = value;
    // The masks follow every Config write, whether or not the channel is enabled. Unmasking a
    // channel whose raw status is already set raises the output at once through the update below.
    tcMask_ = (tcMask_ & ~(1u << n)) | ((value & kTCMask) ? 1u << n : 0);
    errorMask_ = (errorMask_ & ~(1u << n)) | ((value & kErrorMask) ? 1u << n : 0);
    updateInterruptOutputs();
    // Clearing the enable bit throws away bytes still in the FIFO. Software that wants them
    // delivered has to halt first and wait until the active bit reads 0.
    if (wasEnabled && !(value & kEnable)) {
        enabledSet_ &= ~(1u << n);
        c.config &= ~kEnable;
        emptyFifo(c);
        c.state = State::Idle;
    } else if (!wasEnabled && (value & kEnable)) {
        // The channel starts Active even without a request. Its first step finds that out and
        // parks it in Waiting, so the request rules stay in the burst-start methods alone.
        setupChannel(n);
        enabledSet_ |= 1u << n;
        c.config |= kEnable;
        c.state = State::Active;
    }
    scheduleChannels();
}

// ---- request lines

void D::passLineToChannel(unsigned line) {
    // Bits that arrive before a channel uses the line stay in the line record, and setupChannel
    // picks them up later. One line may serve both sides of a channel, hence two separate tests.
    // Any request bit wakes a Waiting channel; the burst start then decides whether it is the
    // right kind.
    const Line& l = lines_[line];
    if (l.channel == kNone) return;
    Channel& c = channels_[l.channel];
    if (c.srcLine == static_cast<int>(line)) c.srcReq = l.bits();
    if (c.dstLine == static_cast<int>(line)) c.dstReq = l.bits();
    if ((c.srcReq | c.dstReq) != 0 && c.state == State::Waiting) c.state = State::Active;
}

void D::softwareRequest(unsigned line, uint32_t bit) {
    lines_[line].software |= bit;
    passLineToChannel(line);
}

void D::clearSoftwareRequest(unsigned line) {
    // Withdraws every kind of software request on the line at once. What the peripheral drives is
    // kept and passed on again.
    lines_[line].software = 0;
    passLineToChannel(line);
}

void D::request(unsigned line, uint32_t bits) {
    if (line >= kLines) return;
    // The new bits replace the old ones, so a peripheral withdraws a request by sending a value
    // without it.
    lines_[line].hardware = bits;
    const int n = lines_[line].channel;
    if (n == kNone) return;
    passLineToChannel(line);
    const State s = channels_[n].state;
    // A lower number has priority, so a request can displace the current channel only from below.
    // With channel 2 running, channel 1 takes over and channel 5 waits for the next scheduling.
    if ((s == State::Active || s == State::Complete || s == State::Error) && (current_ == kNone || n < current_))
        makeCurrent(n);
    kickEngine();
}

void D::respond(int line, uint32_t& pending) {
    const uint32_t value = pending;
    // Cleared before the call, because the peripheral may answer straight away with a new request
    // that leads back here. For a side without a line the response is dropped.
    pending = 0;
    if (value == 0 || line == kNone) return;
    if (!dma_port[line].response.isUnbound()) dma_port[line].response(value);
}

// ---- interrupt outputs

void D::drive(Signal& port, bool& level, bool on) {
    // The level is recorded only when the port is driven, and before the call, so a receiver that
    // calls back meets the new level and does not cause a second change.
    if (on == level || port.setValue.isUnbound()) return;
    level = on;
    port.setValue(on ? Signal::Set : Signal::Clear);
}

void D::updateInterruptOutputs() {
    const bool tc = (rawTC_ & tcMask_) != 0;
    const bool err = (rawError_ & errorMask_) != 0;
    drive(inttc, tcLevel_, tc);
    drive(interr, errLevel_, err);
    drive(intr, intLevel_, tc || err);
}

// ---- scheduling

uint32_t D::budget() const { return static_cast<uint32_t>(maxTransfer); }

void D::enableEngine() {
    // A set timer means that the engine is already running, for instance when only a byte-order
    // bit of Configuration changed. Its tick carries on by itself.
    if (timer_.isSet()) return;
    blocked_ = false;
    scheduleChannels();
}

void D::makeCurrent(int n) {
    if (n == current_) return;
    // The displaced channel may be in the middle of a step. The flag ends its loop after the
    // current move, and its open bursts stay in the channel to be resumed later.
    if (current_ != kNone) channels_[current_].yield = true;
    current_ = n;
}

// Fixed priority: the lowest enabled channel that can do something wins. Waiting channels are
// passed over, so one without a request does not hold up those above it.
int D::firstChannelWithWork() const {
    for (unsigned n = 0; n < kChannels; ++n) {
        const State s = channels_[n].state;
        if ((enabledSet_ & (1u << n)) && (s == State::Active || s == State::Complete || s == State::Error))
            return static_cast<int>(n);
    }
    return kNone;
}

void D::scheduleChannels() {
    const int chosen = firstChannelWithWork();
    if (chosen == kNone) {
        current_ = kNone;
        return;
    }
    makeCurrent(chosen);
    kickEngine();
}

// Starts a quantum unless one is pending or the controller is off. With an activate delay nothing
// moves yet: the timer runs out first and tick does the work.
void D::kickEngine() {
    if (blocked_) return;
    // Shut before the engine runs. A peripheral that answers a response with a new request comes
    // back here in the same call stack and must not start a second loop.
    blocked_ = true;
    if (activateDelay != 0) {
        timer_.set(static_cast<uint32_t>(activateDelay));
        return;
    }
    // The data moves at once and its time is paid afterwards: a quantum that spends 40 units keeps
    // the engine shut for the next 40 ticks.
    const uint32_t used = runEngine(budget());
    // A quantum that disabled the controller leaves it blocked with no timer.
    if (!(configuration_ & kControllerEnable)) return;
    if (used != 0) timer_.set(used);
    else blocked_ = false;
}

// The returned count is the timer's next wait. A quantum that found nothing to do returns 0 and
// opens the engine again, so the next request or register write can start it directly.
uint32_t D::tick() {
    const uint32_t used = runEngine(budget());
    if (!(configuration_ & kControllerEnable)) return 0;
    if (used == 0) blocked_ = false;
    return used;
}

uint32_t D::runEngine(uint32_t start) {
    uint32_t left = start;
    // Bounded: each pass either spends budget or retires a channel (stops it, loads an item,
    // or drops it from the choice), and no channel is retired twice without budget spent.
    unsigned idlePasses = 0;
    while (current_ != kNone && left != 0 && idlePasses <= 4 * kChannels) {
        const unsigned n = static_cast<unsigned>(current_);
        Channel& c = channels_[n];
        const uint32_t before = left;
        switch (c.state) {
        case State::Idle:
        // The current channel can no longer run. Either another one takes its place, or current_
        // becomes kNone and the loop ends.
        case State::Waiting: scheduleChannels(); break;
        case State::Active:
            left = transferStep(c, left);
            // Responses go out after the step has returned, when the channel's fields are
            // consistent, since the peripheral may change its request lines during the call.
            respond(c.srcLine, c.srcResponse);
            respond(c.dstLine, c.dstResponse);
            // Must happen before the Complete pass: loading the next item replaces Control and
            // with it this item's interrupt bit.
            if (c.state == State::Complete && (c.control & kTerminalCountIrq)) {
                rawTC_ |= 1u << n;
                updateInterruptOutputs();
            }
            if (c.halt && c.state == State::Active) c.state = State::Waiting;
            break;
        case State::Complete:
            // A software request covers one list item. It is withdrawn before the next item loads,
            // so that item does not start on the old request.
            if (c.srcLine != kNone && lines_[c.srcLine].software) clearSoftwareRequest(c.srcLine);
            if (c.dstLine != kNone && lines_[c.dstLine].software) clearSoftwareRequest(c.dstLine);
            if (!loadNextItem(n)) stopChannel(n);
            break;
        case State::Error:
            if (c.srcLine != kNone && lines_[c.srcLine].software) clearSoftwareRequest(c.srcLine);
            if (c.dstLine != kNone && lines_[c.dstLine].software) clearSoftwareRequest(c.dstLine);
            rawError_ |= 1u << n;
            updateInterruptOutputs();
            stopChannel(n);
            break;
        }
        idlePasses = left == before ? idlePasses + 1 : 0;
    }
    return start - left;
}

void D::emptyFifo(Channel& c) { c.fifoRead = c.fifoWrite = 0; }

// Used when a list ends and after an error. Software sees the end as a cleared enable bit in
// Config. Bytes left in the FIFO are dropped, and the search for another channel with work
// follows.
void D::stopChannel(unsigned n) {
    Channel& c = channels_[n];
    ++c.epoch;
    enabledSet_ &= ~(1u << n);
    c.config &= ~kEnable;
    c.state = State::Idle;
    emptyFifo(c);
    scheduleChannels();
}

// ---- the step loop

uint32_t D::transferStep(Channel& c, uint32_t left) {
    // The destination leads: a destination burst is opened first, bytes already held are written
    // out, and the source is read only when no whole destination item is held. Open bursts live in
    // the channel, so when the budget runs out in mid-burst the next quantum goes on where this
    // one stopped.
    c.yield = false;
    const uint32_t epoch = c.epoch;
    // A step goes on only while nothing outside it (a register written by one of its own
    // accesses, a peripheral answering a response) changed the channel.
    auto unchanged = [&] { return c.epoch == epoch && c.state == State::Active; };
    // Items and burst starts cost one unit each. Sixteen words in bursts of 4 on both sides, with
    // a 16-byte FIFO and flow 0, take four rounds of 1 + 1 + 4 reads + 4 writes, 40 units in all.
    for (;;) {
        if (c.dstBurst != 0) {
            const uint32_t held = c.fifoLevel() >> c.dstShift;
            if (held != 0) {
                const uint32_t k = std::min({held, left, c.dstBurst});
                // The counters are reduced before the access. The access may rewrite Control,
                // which resets the bursts, and a later subtraction would then damage the new
                // values.
                c.dstBurst -= k;
                left -= k;
                if (!writeFifoToDestination(c, k) || !unchanged()) break;
                if (c.dstBurst == 0 && (!finishDestinationBurst(c) || !unchanged())) break;
            } else if (c.srcBurst != 0) {
                const uint32_t room = (c.fifoCapacity - c.fifoLevel()) >> c.srcShift;
                const uint32_t k = std::min({room, left, c.srcBurst});
                c.srcBurst -= k;
                left -= k;
                if (!readSourceIntoFifo(c, k) || !unchanged()) break;
                if (c.srcBurst == 0 && (!finishSourceBurst(c) || !unchanged())) break;
            } else {
                // Even a start that fails costs a unit, so a channel that keeps failing to open a
                // burst still uses up its budget and the loop ends.
                --left;
                compactFifo(c);
                if (!startSourceBurst(c)) break;
            }
        } else {
            --left;
            compactFifo(c);
            if (!startDestinationBurst(c)) break;
        }
        if (c.yield || left == 0) break;
    }
    c.yield = false;
    return left;
}

// Moves the unread bytes to the front of the buffer: 8 bytes at offset 4 go to offset 0, leaving
// read 0 and write 8. Old and new place can overlap, as they do here, hence memmove.
void D::compactFifo(Channel& c) {
    const uint32_t level = c.fifoLevel();
    if (c.fifoRead != 0 && level != 0) std::memmove(c.fifo, c.fifo + c.fifoRead, level);
    c.fifoRead = 0;
    c.fifoWrite = level;
}

// The burst left of a count: a full one, the rest, or nothing.
static bool takeBurst(uint32_t& count, uint32_t length, uint32_t& counter) {
    // The count drops when the burst opens, not as items move. A count of 10 with length 4 gives
    // bursts of 4, 4 and 2, then false.
    if (count == 0) return false;
    counter = std::min(count, length);
    count -= counter;
    return true;
}

// Returns true when a destination burst is open. False ends the step, with the state set to
// Complete or Waiting where the reason calls for it.
bool D::startDestinationBurst(Channel& c) {
    switch (c.flow) {
    case 0:
    case 2:
    case 1:
    case 3:
        if (c.dstCount == 0) {
            // Nothing to write under the controller's count: done at once instead of burning
            // every quantum on burst starts.
            c.state = State::Complete;
            return false;
        }
        // Under the controller's count the destination's line must ask for a burst; its other
        // request bits do not start one here. The burst may still be shorter than asked when the
        // count runs out.
        if ((c.flow == 1 || c.flow == 3) && !(c.dstReq & kBurst)) {
            c.state = State::Waiting;
            return false;
        }
        return takeBurst(c.dstCount, c.dstBurstLen, c.dstBurst);
    case 4:
    case 5: {
        if (c.dstCount == 0) return false;
        if (c.dstReq == 0) {
            c.state = State::Waiting;
            return false;
        }
        const uint32_t burst = (c.dstReq & (kBurst | kLastBurst)) ? c.dstBurstLen : 1;
        c.dstBurst = burst;
        // The last request empties the count now, and finishDestinationBurst reads that as the end
        // once this burst is written.
        if (c.dstReq & (kLastBurst | kLastSingle)) c.dstCount = 0;
        // Source items needed to fill the burst, rounded up. Four 4-byte items from a 2-byte
        // source give (16 + 2 - 1) >> 1 = 8, and one byte from a 4-byte source gives (1 + 4 - 1)
        // >> 2 = 1. Rounding down would give 0 there, and the burst would never fill.
        c.srcCount = ((burst << c.dstShift) + (1u << c.srcShift) - 1) >> c.srcShift;
        return true;
    }
    // No request is needed on this side and the total is not known yet, so a full burst is opened.
    // finishSourceBurst shortens it if the source ends early.
    case 6: c.dstBurst = c.dstBurstLen; return true;
    default:
        if (!(c.dstReq & kBurst)) {
            c.state = State::Waiting;
            return false;
        }
        c.dstBurst = c.dstBurstLen;
        return true;
    }
}

bool D::startSourceBurst(Channel& c) {
    // Within a step, halt takes effect only here: a source burst that is already open is read to
    // its end, and its items can still be written out.
    if (c.halt) {
        c.state = State::Waiting;
        return false;
    }
    switch (c.flow) {
    case 0:
    case 1:
    case 5: return takeBurst(c.srcCount, c.srcBurstLen, c.srcBurst);
    case 2:
    case 3:
    case 4:
        if (c.srcCount == 0) return false;
        // A burst request takes up to a full burst and wins over a single one, which takes one
        // item. With neither, the channel waits for its line.
        if (c.srcReq & kBurst) return takeBurst(c.srcCount, c.srcBurstLen, c.srcBurst);
        if (c.srcReq & kSingle) return takeBurst(c.srcCount, 1, c.srcBurst);
        c.state = State::Waiting;
        return false;
    default:
        if (c.srcCount == 0) return false;
        if (c.srcReq == 0) {
            c.state = State::Waiting;
            return false;
        }
        c.srcBurst = (c.srcReq & (kBurst | kLastBurst)) ? c.srcBurstLen : 1;
        // The zero count marks the burst now opening as the last; finishSourceBurst acts on it
        // when the items have been read.
        if (c.srcReq & (kLastBurst | kLastSingle)) c.srcCount = 0;
        return true;
    }
}

// Returns true only if the step may go on. A pending response makes it false, so that runEngine
// can deliver it before more data moves.
bool D::finishDestinationBurst(Channel& c) {
    switch (c.flow) {
    case 0:
    case 2:
        if (c.dstCount == 0) {
            c.state = State::Complete;
            return false;
        }
        return c.dstResponse == 0;
    case 6:
        // The transfer ends when the source has sent its last item and the FIFO has drained,
        // whichever destination burst that falls in.
        if (c.srcFinished && c.fifoLevel() == 0) {
            c.srcFinished = false;
            c.state = State::Complete;
            return false;
        }
        return c.dstResponse == 0;
    case 7:
        if (c.generateClear) c.dstResponse = kRespClear;
        if (c.srcFinished && c.fifoLevel() == 0) {
            c.srcFinished = false;
            c.dstResponse |= kRespTerminalCount;
            c.state = State::Complete;
        }
        return c.dstResponse == 0;
    default:
        // The clear is assigned and the terminal count added to it, so a last burst can send both
        // in one response. With generateClear off and items still to come the response stays 0 and
        // the step runs on without a break.
        if (c.generateClear) c.dstResponse = kRespClear;
        if (c.dstCount == 0) {
            c.dstResponse |= kRespTerminalCount;
            c.state = State::Complete;
        }
        return c.dstResponse == 0;
    }
}

bool D::finishSourceBurst(Channel& c) {
    switch (c.flow) {
    case 0:
    case 1:
    case 5: return c.srcResponse == 0;
    case 2:
    case 3:
    case 4:
        if (c.generateClear) c.srcResponse = kRespClear;
        // In flow 4 the source count covers just the current destination burst, so reaching 0
        // there is not the end. The terminal count goes out only when the destination has also
        // made its last request.
        if (c.srcCount == 0 && (c.flow != 4 || c.dstCount == 0)) c.srcResponse |= kRespTerminalCount;
        return c.srcResponse == 0;
    default:
        if (c.generateClear) c.srcResponse = kRespClear;
        if (c.srcCount != 0) return c.srcResponse == 0;
        c.srcResponse |= kRespTerminalCount;
        c.srcFinished = true;
        {
            const uint32_t d = c.fifoLevel() >> c.dstShift;
            if (d > c.dstBurst) {
                c.dstCount = d - c.dstBurst;
            } else {
                // The source will send no more, so the open burst shrinks to what is held. With 2
                // items held and 4 left in the burst it becomes 2; otherwise it would wait for
                // items that never come.
                c.dstBurst = d;
                c.dstCount = 0;
            }
        }
        // Always ends the step: the terminal count set above has to reach the source.
        return false;
    }
}

// ---- data

// A big-endian master reverses the byte lanes of each item, and finds a narrow item at the
// mirrored lane of its word.
static uint32_t laneAddress(uint32_t address, uint32_t shift, bool big) {
    // A byte at offset 1 of its word is found at 1 ^ 3 = 2, and a halfword at offset 0 at 0 ^ 2 =
    // 2. Whole words keep their address.
    return big && shift < 2 ? address ^ (shift == 0 ? 3u : 2u) : address;
}

bool D::readSourceIntoFifo(Channel& c, uint32_t items) {
    const uint32_t epoch = c.epoch;
    const uint32_t width = 1u << c.srcShift;
    for (uint32_t i = 0; i < items; ++i) {
        uint8_t lanes[8] = {};  // the bus may fill a whole 8-byte beat buffer
        const bool ok = c.srcGen != nullptr &&
                        c.srcGen->read(laneAddress(c.src, c.srcShift, c.srcBig), static_cast<int32_t>(c.srcShift),
                                       lanes, false, nullptr);
        // The access may have reached these registers or a peripheral that changed the channel.
        if (c.epoch != epoch) return false;
        // Tested after the epoch: if the access changed the channel, a failure must not put the
        // newly programmed channel into Error.
        if (!ok) {
            c.state = State::Error;
            return false;
        }
        if (c.srcBig) std::reverse(lanes, lanes + width);
        std::memcpy(c.fifo + c.fifoWrite, lanes, width);
        c.fifoWrite += width;
        // The address moves on only after the item is stored, so after a failed read the source
        // register still shows the address that failed.
        c.src += c.srcInc;
    }
    return true;
}

bool D::writeFifoToDestination(Channel& c, uint32_t items) {
    const uint32_t epoch = c.epoch;
    const uint32_t width = 1u << c.dstShift;
    for (uint32_t i = 0; i < items; ++i) {
        uint8_t lanes[8] = {};  // the bus may fill a whole 8-byte beat buffer
        std::memcpy(lanes, c.fifo + c.fifoRead, width);
        if (c.dstBig) std::reverse(lanes, lanes + width);
        const bool ok = c.dstGen != nullptr &&
                        c.dstGen->write(laneAddress(c.dst, c.dstShift, c.dstBig), static_cast<int32_t>(c.dstShift),
                                        lanes, false, nullptr);
        if (c.epoch != epoch) return false;
        if (!ok) {
            c.state = State::Error;
            return false;
        }
        // An item leaves the FIFO only once the bus has taken it.
        c.fifoRead += width;
        c.dst += c.dstInc;
    }
    return true;
}

// ---- linked lists and set-up

bool D::loadNextItem(unsigned n) {
    Channel& c = channels_[n];
    // A zero address ends the list, even when the master bit is set.
    if ((c.lli & ~3u) == 0) return false;
    // Taken into a local first, because c.lli is overwritten by the third word while the fetch is
    // still going on.
    const uint32_t address = c.lli & ~3u;
    pv::TransactionGenerator* g = generators_[(c.lli & 1) ? 2 : 0];
    const uint32_t epoch = c.epoch;
    uint32_t words[4] = {};
    unsigned got = 0;
    for (; got < 4; ++got) {
        if (g == nullptr || !g->read32(address + 4 * got, &words[got]) || c.epoch != epoch) break;
        // The words go into the channel as they arrive. If the third read fails, source and
        // destination already hold the new item's values while the link and Control are still the
        // old ones.
        if (got == 0) c.src = words[0];
        if (got == 1) c.dst = words[1];
        if (got == 2) c.lli = words[2];
    }
    if (c.epoch != epoch) return true;  // rewritten meanwhile: the engine takes the channel as it now is
    if (got == 4) {
        // Control comes last and is decoded as if software had written it. The item carries no
        // Config, so request lines and flow stay as they were when the channel was enabled.
        writeChannelControl(c, words[3]);
        // The decoded size does not apply when the peripheral ends the transfer; the counts go
        // back to their "not finished" value.
        if (c.flow >= 4) c.srcCount = c.dstCount = 1;
        c.state = State::Active;
        setupChannel(n);
        return true;
    }
    c.state = State::Error;
    if (c.config & kErrorMask) {
        rawError_ |= 1u << n;
        updateInterruptOutputs();
    }
    return false;
}

// Binds the channel to the masters named in Control, their present byte order and its request
// lines. It runs when a channel is enabled and after each list item, as either may change the
// masters. It must follow the decoding of Control and the choice of lines.
void D::setupChannel(unsigned n) {
    Channel& c = channels_[n];
    c.srcGen = generators_[c.srcMaster * 2];
    c.dstGen = generators_[c.dstMaster * 2 + 1];
    c.srcBig = bigEndian_[c.srcMaster];
    c.dstBig = bigEndian_[c.dstMaster];
    if (c.srcLine != kNone) {
        // A line serves one channel at a time: the last one set up on it takes it over, and later
        // requests go there.
        lines_[c.srcLine].channel = static_cast<int>(n);
        c.srcReq = lines_[c.srcLine].bits();
        if (c.dstLine == c.srcLine) c.dstReq = c.srcReq;
    }
    if (c.dstLine != kNone) {
        lines_[c.dstLine].channel = static_cast<int>(n);
        c.dstReq = lines_[c.dstLine].bits();
    }
    if ((c.srcReq | c.dstReq) != 0 && c.state == State::Waiting) c.state = State::Active;
}

// ---- checkpoints

namespace {

// A saved value that the controller's tables cannot hold would index past them: the restore fails.
template <class T>
void checked(cp::SerializationInterface& s, const char* name, T& value, int64_t lowest, int64_t highest) {
    cp::boundedField(s, name, value, static_cast<T>(lowest), static_cast<T>(highest));
}

} // namespace

// Runs for saving and restoring alike, so field names and order are shared; the part after the
// isWriting test is for a restore only. Enumerations and indexes go through checked, because they
// select table entries, generators or lines.
void D::serializeChannel(cp::SerializationInterface& s, Channel& c) {
    s.field("src", c.src);
    s.field("dst", c.dst);
    s.field("lli", c.lli);
    s.field("control", c.control);
    s.field("config", c.config);
    uint8_t state = static_cast<uint8_t>(c.state);
    checked(s, "state", state, 0, static_cast<int64_t>(State::Error));
    c.state = static_cast<State>(state);
    checked(s, "src_line", c.srcLine, kNone, kLines - 1);
    checked(s, "dst_line", c.dstLine, kNone, kLines - 1);
    checked(s, "flow", c.flow, 0, 7);
    s.field("src_count", c.srcCount);
    s.field("dst_count", c.dstCount);
    s.field("src_burst", c.srcBurst);
    s.field("dst_burst", c.dstBurst);
    checked(s, "src_burst_length", c.srcBurstLen, 1, 256);
    checked(s, "dst_burst_length", c.dstBurstLen, 1, 256);
    checked(s, "src_shift", c.srcShift, 0, 2);
    checked(s, "dst_shift", c.dstShift, 0, 2);
    s.field("src_increment", c.srcInc);
    s.field("dst_increment", c.dstInc);
    checked(s, "src_master", c.srcMaster, 0, 1);
    checked(s, "dst_master", c.dstMaster, 0, 1);
    s.field("src_big_endian", c.srcBig);
    s.field("dst_big_endian", c.dstBig);
    s.field("src_request", c.srcReq);
    s.field("dst_request", c.dstReq);
    s.field("src_finished", c.srcFinished);
    s.field("halt", c.halt);
    // The FIFO's unread bytes, kept at their offset: the step loop goes on from the same view.
    checked(s, "fifo_read", c.fifoRead, 0, kFifoBytes);
    // The level is worked out from the read and write positions when saving. A restore gets it
    // from the number of saved bytes and rebuilds the write position from it.
    std::size_t level = c.fifoLevel();
    if (!cp::bytesField(s, "fifo", std::span<uint8_t>(c.fifo + c.fifoRead, kFifoBytes - c.fifoRead), level))
        s.refuse("fifo", "does not fit the channel's FIFO");
    if (s.isWriting()) return;
    // fifo_size is a parameter and not part of the checkpoint, so a state saved with a larger FIFO
    // may not fit this instance.
    if (level > c.fifoCapacity) s.refuse("fifo", "holds more than fifo_size bytes");
    c.fifoWrite = c.fifoRead + static_cast<uint32_t>(level);
    // Set at every step's start, answered in the same step: neither outlives one.
    c.yield = false;
    c.srcResponse = c.dstResponse = 0;
    // Pointers are not saved. They are found again from the restored master numbers, in the same
    // layout that setupChannel uses.
    c.srcGen = generators_[c.srcMaster * 2];
    c.dstGen = generators_[c.dstMaster * 2 + 1];
    ++c.epoch;
}

void D::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->field("raw_tc", rawTC_);
    s->field("raw_error", rawError_);
    s->field("tc_mask", tcMask_);
    s->field("error_mask", errorMask_);
    s->field("configuration", configuration_);
    s->field("sync", sync_);
    s->field("src_big_endian", bigEndian_[0]);
    s->field("dst_big_endian", bigEndian_[1]);
    s->field("enabled_channels", enabledSet_);
    checked(*s, "current", current_, kNone, kChannels - 1);
    s->field("blocked", blocked_);
    s->field("inttc", tcLevel_);
    s->field("interr", errLevel_);
    s->field("intr", intLevel_);
    char name[] = "channel0";
    for (unsigned n = 0; n < kChannels; ++n) {
        name[7] = static_cast<char>('0' + n);
        s->start_object(name);
        serializeChannel(*s, channels_[n]);
        s->end_object(name);
    }
    char line[] = "line00";
    for (unsigned i = 0; i < kLines; ++i) {
        line[4] = static_cast<char>('0' + i / 10);
        line[5] = static_cast<char>('0' + i % 10);
        s->start_object(line);
        checked(*s, "channel", lines_[i].channel, kNone, kChannels - 1);
        s->field("hardware", lines_[i].hardware);
        s->field("software", lines_[i].software);
        s->end_object(line);
    }
    // The rest of the current wait is saved along with blocked_. The two belong together: an
    // enabled controller that is blocked relies on this timer to open it again.
    timer_.serialize("quantum_timer", *s);
    if (s->isWriting()) return;
    // An enabled controller serves a channel with work as soon as it has one: with none chosen,
    // the transfer would wait for ever.
    const int waiting = firstChannelWithWork();
    if ((configuration_ & kControllerEnable) && current_ == kNone && waiting != kNone)
        s->refuse("current", "holds -1, but channel " + std::to_string(waiting) + " has a transfer to serve");
    // The outputs are driven again: what they reach (a wired OR, the core) may hold other levels.
    for (auto [port, level] : {std::pair{&inttc, tcLevel_}, std::pair{&interr, errLevel_}, std::pair{&intr, intLevel_}})
        if (!port->setValue.isUnbound()) port->setValue(level ? Signal::Set : Signal::Clear);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
