#include "standins/krunmodel/component/krun_core.h"

#include "bus/bus_component_factories.h"
#include "engine/component_with_scheduler_access.h"
#include "engine/simulation_engine.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "framework/target_exit_status.h"
#include "platform/core_shim/core_model_library.h"
#include "standins/krunmodel/component/core_view.h"
#include "standins/krunmodel/disassembler.h"
#include "standins/krunmodel/elf_image.h"
#include "trace/checkpoint_base.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

using veyapi::DEXAM_PARAM_INT;

namespace krunmodel {

namespace {

using D = KrunCore;
using ClockPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal;
using CountPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__InstructionCount;
using kestel::Signal;

constexpr ParameterDef kParameters[] = {
    {0x1001, "quantum", DEXAM_PARAM_INT, "Instructions per scheduling quantum when no global quantum is set", false,
     1, 0xFFFFFFFF, 10000, "", parameterField<&D::quantum>},
    {0x1002, "reset_vector", DEXAM_PARAM_INT, "Address of the first instruction after reset", false, 0, 0xFFFFFFFF,
     0, "", parameterField<&D::resetVector>},
    {0x1003, "master_id", DEXAM_PARAM_INT, "Master id of the core's transactions", false, 0, 0xFFFFFFFF, 0, "",
     parameterField<&D::masterId>},
};

constexpr SubInstanceDef kChildren[] = {
    {"pvbus", pv::PVBusMaster_ComponentFactory, {}, {}},
    {"ahbp", pv::PVBusMaster_ComponentFactory, {}, {}},
};

const kestel::PortDef<D> kPorts[] = {
    {"clk_in", "ClockSignal", kestel::portMember<&D::clk_in>,
     kestel::serves<&D::clk_in, &ClockPort::setClock, &D::setCoreClock>},
    {"stclk", "ClockSignal", kestel::portMember<&D::stclk>,
     kestel::serves<&D::stclk, &ClockPort::setClock, &D::setTimerClock>},
    {"intisr", "Signal", kestel::portMember<&D::intisr>, &D::bindIrq, krun::kIrqLines},
    {"intnmi", "Signal", kestel::portMember<&D::intnmi>, kestel::serves<&D::intnmi, &Signal::setValue, &D::nmiChanged>},
    {"poreset", "Signal", kestel::portMember<&D::poreset>,
     kestel::serves<&D::poreset, &Signal::setValue, &D::poresetChanged>},
    {"sysreset", "Signal", kestel::portMember<&D::sysreset>,
     kestel::serves<&D::sysreset, &Signal::setValue, &D::sysresetChanged>},
    {"lockup", "Signal", kestel::portMember<&D::lockupOut>},
    {"sysresetreq", "Signal", kestel::portMember<&D::sysresetreq>},
    {"sleeping", "Signal", kestel::portMember<&D::sleepingOut>},
    {"ticks", "InstructionCount", kestel::portMember<&D::ticks>,
     kestel::serves<&D::ticks, &CountPort::getValue, &D::ticksValue, &CountPort::getRunState, &D::ticksRunState>},
    {"ahbd", "PVBus", kestel::portMember<&D::ahbd>,
     kestel::serves<&D::ahbd, &pv::Bus::doReadAccess, &D::debugPortRead, &pv::Bus::doWriteAccess,
                    &D::debugPortWrite>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) KrunCore(n, c, p);
}

const ComponentDef kCore{kCoreModelName, "11.3.30", "Orvel-Q5 processor core (RV32IMAC)", "Core", kParameters,
                         kChildren, make};
const TableComponentDef kFrame{kCore, {}, {}};
const kestel::FactoryRegistration kRegistration{kCoreModelName, KrunCore_ComponentFactory};

// The ELF loader's memory: debug writes through the core's bus master.
class DebugMemory : public krun::MemoryInterface {
public:
    explicit DebugMemory(BusMemory& bus) : bus_(bus) {}
    krun::BusResult fetch(uint32_t a, unsigned s, uint32_t& v, const krun::Attributes&) override { return get(a, s, v); }
    krun::BusResult load(uint32_t a, unsigned s, uint32_t& v, const krun::Attributes&) override { return get(a, s, v); }
    krun::BusResult store(uint32_t a, unsigned s, uint32_t v, const krun::Attributes&) override {
        return bus_.debugWrite(a, reinterpret_cast<const uint8_t*>(&v), s) ? krun::BusResult::Ok : krun::BusResult::Abort;
    }
    krun::BusResult loadExclusive(uint32_t, uint32_t&, const krun::Attributes&) override { return krun::BusResult::Abort; }
    krun::BusResult storeExclusive(uint32_t, uint32_t, const krun::Attributes&) override { return krun::BusResult::Abort; }
    krun::BusResult atomic(uint32_t, krun::AmoOp, uint32_t, uint32_t&, const krun::Attributes&) override {
        return krun::BusResult::Abort;
    }

private:
    krun::BusResult get(uint32_t a, unsigned s, uint32_t& v) {
        v = 0;
        return bus_.debugRead(a, reinterpret_cast<uint8_t*>(&v), s) ? krun::BusResult::Ok : krun::BusResult::Abort;
    }
    BusMemory& bus_;
};

} // namespace

const ComponentDef& KrunCore::def() { return kCore; }
kestel::ComponentFactory* KrunCore_ComponentFactory() { return new (std::nothrow) TableComponentFactory(kCore); }

void KrunCore::bindIrq(KrunCore& core, std::size_t index) {
    IrqInput& in = core.irqInputs_[index];
    in = {&core, static_cast<unsigned>(index)};
    core.intisr[index].setValue.bind(&in, [](void* context, Signal::State state) {
        auto* line = static_cast<IrqInput*>(context);
        line->core->irqChanged(line->line, state);
    });
}

KrunCore::KrunCore(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kFrame),
      hart_(memory_),
      semihosting_(*this),
      plugins_(instancePath(), kCoreModelName, 0) {
    bindParameterFields(this);
    intakeParameters();
    hart_.setResetVector(resetVector);
    hart_.setSignals(this);
    hart_.setSemihosting(&semihosting_);

    bindControlBehaviours();
    auto& control = static_cast<kestel::KestelControlProtocol&>(controlPort());
    // The view is made here, not at configure: the frame's configure would make the generic one.
    control.configure.unbindMember<&TableComponent::configureStep>(this);
    control.configure.bindMember<&KrunCore::configure>(this);
    control.step.bindMember<&KrunCore::stepControl>(this);
    control.loadApplicationFile.bindMember<&KrunCore::loadControl>(this);
    kestel::publishPorts(*this, kPorts);
    constructSubInstances();
    connectTables();

    master_ = static_cast<pv::BusMaster*>(subInstance("pvbus"));
    publishPeerPort("pvbus_m", master_->findPort("pvbus_m"));
    publishPeerPort("ahbp_m", subInstance("ahbp")->findPort("pvbus_m"));
    memory_.attach(*master_, &hart_, masterId);
    // Plug-ins register with the simulation after the platform is built, before it runs.
    plugins_.attach(context);

    kestel::SimulationEngine* engine = context != nullptr ? context->getSimulationEngine() : nullptr;
    view_ = std::make_unique<CoreView>(*this, instancePath(), contextInterface(), engine);
    view_->dexamProtocolPort().connectTo(&dexamProtocolPort());
    dexamProtocolPort().GetApplicationsAndCommandLineParams.bindMember<&TableComponent::GetApplicationsAndCommandLineParams>(
        this);
    dexamMap_[instanceName()] = view_.get();
    offerCheckpoint();

    scheduler_ = kestel::getSchedulerInterface(context, "KrunCore", instanceName().c_str());
    if (scheduler_ != nullptr) {
        thread_.reset(scheduler_->newThread(instancePath().c_str(), this));
        wake_.reset(scheduler_->newThreadSignal(instancePath().c_str()));
    }
    resetCore();
}

KrunCore::~KrunCore() {
    plugins_.release();
    memory_.setDataObserver(nullptr);
    thread_.reset();
    wake_.reset();
    dexamMap_.clear();
    withdrawCheckpoint();
    view_.reset();
    memory_.detach();
    deleteChildren();
}

// ---- control

void KrunCore::initBody() {
    TableComponent::initBody();
    if (thread_ && !threadStarted_) {
        threadStarted_ = true;
        thread_->start();
    }
}

void KrunCore::resetBody(int32_t level) {
    instructionsBeforeReset_ = cyclesBeforeReset_ = 0;
    resetCore();
    TableComponent::resetBody(level);
}

void KrunCore::terminateBody() {
    // The plug-ins go after the platform stops: nothing they made may outlive them.
    memory_.setDataObserver(nullptr);
    plugins_.release();
    TableComponent::terminateBody();
}

void KrunCore::stepControl() {
    // The engine's cycle stepping: one instruction, outside the scheduler.
    applyPending();
    const uint64_t before = coreCycles(), stepsBefore = hart_.cycleCount();
    const krun::StopReason r = runHart(1, kNoCycleLimit);
    hostCallLetGo_ = false;  // a call let go is made at the next step
    ranCycles(coreCycles() - before, hart_.cycleCount() - stepsBefore);
    if (r == krun::StopReason::Exit) {
        exited_ = true;
        kestel::recordTargetExitStatus(hart_.exitCode());
    }
}

void KrunCore::loadControl(const std::string& file) {
    try {
        loadApplication(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        std::fflush(stderr);
    }
}

void KrunCore::resetCore() {
    hart_.setResetVector(resetVector);
    hart_.reset();
    semihosting_.reset();
    cpiExtra_ = 0.0;
    resetPending_ = false;
    // The first instruction after a reset stops at a breakpoint on it.
    checkFirstBreakpoint_ = true;
    exited_ = false;
    restoredExit_ = false;
    asleep_ = false;
    ranCycles(0, 0);
    driveOutputs();
    // A core parked after an exit or a lockup runs again.
    if (wake_) wake_->notify();
}

void KrunCore::resetCoreFromLine() {
    instructionsBeforeReset_ = countsAdded(instructionsBeforeReset_, hart_.instructionCount());
    cyclesBeforeReset_ = countsAdded(cyclesBeforeReset_, coreCycles());
    resetCore();
}

void KrunCore::driveOutputs() {
    sleepingOut.setValue(Signal::Clear);
    lockupOut.setValue(Signal::Clear);
    sysresetreq.setValue(Signal::Clear);
}

// ---- inputs

void KrunCore::irqChanged(unsigned line, Signal::State state) {
    hart_.setIrq(line, state == Signal::Set);
    if (asleep_ && wake_) wake_->notify();
}

void KrunCore::nmiChanged(Signal::State state) {
    hart_.setNmi(state == Signal::Set);
    if (asleep_ && wake_) wake_->notify();
}

void KrunCore::resetLine(unsigned which, Signal::State state) {
    const bool wasHeld = resetLevels_[0] || resetLevels_[1];
    resetLevels_[which] = state == Signal::Set;
    if (!resetLevels_[which]) {
        if (wasHeld && wake_) wake_->notify();
        return;
    }
    // Inside a run the hart finishes its instruction first.
    if (inRun_) {
        resetPending_ = true;
        hart_.requestStop();
    } else {
        resetCoreFromLine();
    }
}

// ---- outputs

void KrunCore::sleeping(bool asleep) {
    asleep_ = asleep;
    sleepingOut.setValue(asleep ? Signal::Set : Signal::Clear);
}

void KrunCore::lockup(bool locked) { lockupOut.setValue(locked ? Signal::Set : Signal::Clear); }

void KrunCore::resetRequest() {
    sysresetreq.setValue(Signal::Set);
    sysresetreq.setValue(Signal::Clear);
}

// ---- debug port: debugger accesses into the core's view of the bus

pv::Tx_Result KrunCore::debugPortRead(pv::DownstreamRequest<pv::AccessRead>* request) {
    if (debugNode_.probeCheck()) {
        debugNode_.setName(instancePath() + ".ahbd", true);
        return pv::Tx_Result(pv::tx::Success);
    }
    pv::TransactionPayload* p = request->payload;
    const uint64_t bytes = p->totalBytes();
    if (bytes == 0) return pv::Tx_Result(pv::tx::Success);
    if (bytes > 0x1000 || !memory_.debugRead(request->address, p->data, static_cast<uint32_t>(bytes)))
        return pv::Tx_Result(pv::tx::Error);
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result KrunCore::debugPortWrite(pv::DownstreamRequest<pv::AccessWrite>* request) {
    pv::TransactionPayload* p = request->payload;
    const uint64_t bytes = p->totalBytes();
    if (bytes == 0) return pv::Tx_Result(pv::tx::Success);
    if (bytes > 0x1000 || !memory_.debugWrite(request->address, p->data, static_cast<uint32_t>(bytes)))
        return pv::Tx_Result(pv::tx::Error);
    hart_.flushCode();
    return pv::Tx_Result(pv::tx::Success);
}

// ---- debugger services

void KrunCore::loadApplication(const std::string& file) {
    const krun::ElfImage image = krun::ElfImage::readFile(file);
    DebugMemory loader(memory_);
    image.load(loader);
    hart_.flushCode();
    hart_.setPc(image.entry());
    std::lock_guard<std::mutex> lock(pendingMutex_);
    program_.clear();
    for (const krun::ElfSegment& s : image.segments())
        if ((s.flags & 1) != 0 && s.fileSize != 0) program_.push_back({s.address, s.fileSize});
    dataMarks_ = dataMarksOf(image);
}

std::vector<std::pair<uint32_t, bool>> KrunCore::dataMarksOf(const krun::ElfImage& image) {
    // Objects and "$d" mapping symbols start data; functions and "$x" mapping symbols start
    // code. Where both start at one address, data wins: an object is never executed.
    constexpr uint8_t kObject = 1, kFunction = 2, kNoType = 0;
    std::vector<std::pair<uint32_t, bool>> marks;
    for (const krun::ElfSymbol& s : image.symbols()) {
        if (s.type == kObject && s.size != 0) marks.push_back({s.value, true});
        else if (s.type == kFunction) marks.push_back({s.value, false});
        else if (s.type == kNoType && s.name.rfind("$d", 0) == 0) marks.push_back({s.value, true});
        else if (s.type == kNoType && s.name.rfind("$x", 0) == 0) marks.push_back({s.value, false});
    }
    std::sort(marks.begin(), marks.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
    marks.erase(std::unique(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                marks.end());
    return marks;
}

void KrunCore::printDisassembly() {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<std::pair<uint32_t, bool>> marks;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        ranges = program_;
        marks = dataMarks_;
    }
    for (const auto& [start, size] : ranges) {
        const uint64_t end = uint64_t(start) + size;
        for (uint64_t pc = start; pc < end;) {
            // The last mark at or before pc says what the bytes are; the next one ends the run.
            auto next = std::upper_bound(marks.begin(), marks.end(), pc,
                                         [](uint64_t a, const auto& m) { return a < m.first; });
            if (next != marks.begin() && std::prev(next)->second) {
                const uint64_t stop = next != marks.end() ? std::min<uint64_t>(end, next->first) : end;
                if (!printData(pc, stop)) break;
                pc = stop;
                continue;
            }
            uint8_t bytes[4] = {};
            if (!memory_.debugRead(pc, bytes, 2)) break;
            const unsigned length = (bytes[0] & 3) == 3 ? 4 : 2;
            if (length == 4 && !memory_.debugRead(pc + 2, bytes + 2, 2)) break;
            const uint32_t bits = bytes[0] | bytes[1] << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
            std::printf("0x%08x:  %s\n", static_cast<uint32_t>(pc),
                        krun::disassemble(static_cast<uint32_t>(pc), bits, length).c_str());
            pc += length;
        }
    }
    std::fflush(stdout);
}

bool KrunCore::printData(uint64_t from, uint64_t to) {
    // Whole aligned words where they fit, else halves and bytes, in little-endian order.
    for (uint64_t at = from; at < to;) {
        const unsigned width = (at % 4 == 0 && to - at >= 4) ? 4 : (at % 2 == 0 && to - at >= 2) ? 2 : 1;
        uint8_t bytes[4] = {};
        if (!memory_.debugRead(at, bytes, width)) return false;
        const uint32_t v = bytes[0] | bytes[1] << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        if (width == 4) std::printf("0x%08x:  .word 0x%08x\n", static_cast<uint32_t>(at), v);
        else if (width == 2) std::printf("0x%08x:  .half 0x%04x\n", static_cast<uint32_t>(at), v);
        else std::printf("0x%08x:  .byte 0x%02x\n", static_cast<uint32_t>(at), v);
        at += width;
    }
    return true;
}

void KrunCore::setProgramBreakpoints(std::map<uint32_t, uint32_t> addressesById) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    breakpoints_ = std::move(addressesById);
    breakpointsChanged_ = true;
}

void KrunCore::takeBound(uint64_t count, bool inCycles) {
    stepCycles_ = count;
    stepInCycles_ = inCycles;
    boundedStart_ = true;
    // A core parked where it cannot run takes it up too: it ends a bounded run at once.
    if (wake_) wake_->notify();
}

veyapi::DexamReturn_t KrunCore::startRun(uint64_t count, bool inCycles) {
    kestel::DexamExecutionControlProtocolWright& control = view_->execControlPort();
    // The bound goes with the run queued here, and is set when that run starts: a run under
    // way (one a stop queued before will end) or queued before this one never meets it.
    if (!control.runIfStopped.isUnbound()) return control.runIfStopped(kestel::RunBound{this, count, inCycles});
    if (control.run.isUnbound()) {
        view_->SetLastError("the core is not connected to a simulation");
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    if (!control.getExecMode.isUnbound() && control.getExecMode() == veyapi::DEXAM_EXECMODE_Run)
        return veyapi::DEXAM_STATUS_TargetBusy;
    takeBound(count, inCycles);
    return control.run();
}

// ---- the run loop

void KrunCore::applyPending() {
    if (breakpointsChanged_.exchange(false)) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        activeBreakpoints_ = breakpoints_;
        hart_.clearBreakpoints();
        for (const auto& [id, address] : activeBreakpoints_) hart_.addBreakpoint(address);
    }
    if (boundedStart_.exchange(false)) {
        bounded_ = stepCycles_ != 0;
        // A step runs the instruction at the PC; a continue goes on as the last stop left it.
        if (bounded_) checkFirstBreakpoint_ = false;
    }
}

void KrunCore::ranCycles(uint64_t cycles, uint64_t steps) {
    instructions_.store(countsAdded(instructionsBeforeReset_, hart_.instructionCount()), std::memory_order_relaxed);
    cycles_.store(countsAdded(cyclesBeforeReset_, coreCycles()), std::memory_order_relaxed);
    const uint64_t ran = stepInCycles_ ? cycles : steps;
    if (bounded_ && ran != 0) {
        const uint64_t left = stepCycles_.load();
        stepCycles_ = left > ran ? left - ran : 0;
    }
}

uint64_t KrunCore::addExtraCycles(uint64_t hartCycles, double extra) {
    constexpr double kRange = 18446744073709551616.0;  // 2^64
    const double whole = std::floor(extra);
    if (std::isnan(whole)) return hartCycles;
    if (whole >= 0.0) {
        if (whole >= kRange) return UINT64_MAX;
        const uint64_t more = static_cast<uint64_t>(whole);
        return hartCycles > UINT64_MAX - more ? UINT64_MAX : hartCycles + more;
    }
    if (-whole >= kRange) return 0;
    const uint64_t less = static_cast<uint64_t>(-whole);
    return hartCycles > less ? hartCycles - less : 0;
}

uint64_t KrunCore::countsAdded(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t KrunCore::coreCycles() const { return addExtraCycles(hart_.cycleCount(), cpiExtra_); }

krun::StopReason KrunCore::runHart(uint64_t budget, uint64_t cycleLimit) {
    // Without plug-ins a cycle is one of the hart's steps: the budget alone is exact.
    if (!plugins_.active()) [[likely]]
        return hart_.run(budget);
    memory_.setDataObserver(plugins_.observesData() ? &plugins_ : nullptr);
    return runObserved(budget, cycleLimit);
}

krun::StopReason KrunCore::runObserved(uint64_t budget, uint64_t cycleLimit) {
    krun::StopReason reason = krun::StopReason::Budget;
    const uint64_t start = coreCycles();
    for (uint64_t i = 0; i < budget && reason == krun::StopReason::Budget; ++i) {
        const uint32_t pc = hart_.pc();
        // A run of one never checks breakpoints: the first instruction of the whole run is
        // exempt as the hart's own loop makes it.
        if (i != 0 && std::any_of(activeBreakpoints_.begin(), activeBreakpoints_.end(),
                                  [pc](const auto& b) { return b.second == pc; }))
            return krun::StopReason::Breakpoint;
        uint32_t word = 0;
        bool compressed = false;
        memory_.peekCode(pc, word, compressed);
        const uint64_t retired = hart_.instructionCount(), spent = hart_.cycleCount();
        reason = hart_.run(1);
        // A trapping instruction does not retire, but it was fetched and took its cycle: the
        // plug-ins see it too.
        if (hart_.instructionCount() != retired || hart_.cycleCount() != spent) {
            uint32_t nextWord = 0;
            bool nextCompressed = false;
            memory_.peekCode(hart_.pc(), nextWord, nextCompressed);
            cpiExtra_ += plugins_.executed(pc, word, compressed, hart_.pc(), nextCompressed) - 1.0;
        }
        // The instruction that reaches the limit is the last: the run ends within its cycles.
        if (cycleLimit != kNoCycleLimit && coreCycles() - start >= cycleLimit) break;
    }
    return reason;
}

uint64_t KrunCore::freeQuantumCycles() {
    uint64_t cycles = quantum != 0 ? quantum : 1;
    if (scheduler_ != nullptr && scheduler_->globalQuantum() != 0) {
        // The scheduler answers the ticks left until its next sync point.
        const uint64_t ticks = scheduler_->getNextSyncPoint();
        const double f = coreClock_ != nullptr ? coreClock_->getFrequency() : 0.0;
        if (ticks != 0) cycles = f > 0.0 ? std::max<uint64_t>(1, kestel::scaledTicks(ticks, f, scheduler_)) : ticks;
    }
    return std::max<uint64_t>(cycles, 1);
}

uint64_t KrunCore::longestSliceCycles() const {
    uint64_t cycles = std::numeric_limits<decltype(quantum)>::max();
    if (scheduler_ != nullptr && scheduler_->globalQuantum() != 0) {
        const uint64_t ticks = scheduler_->globalQuantum();
        const double f = coreClock_ != nullptr ? coreClock_->getFrequency() : 0.0;
        cycles = std::max(cycles, f > 0.0 ? kestel::scaledTicks(ticks, f, scheduler_) : ticks);
    }
    return cycles;
}

uint64_t KrunCore::mostTimerTicks() const {
    if (timerClock_ == nullptr || scheduler_ == nullptr) return UINT64_MAX;  // the count is never used
    return kestel::scaledTicks(UINT64_MAX, timerClock_->getFrequency(), scheduler_);
}

uint64_t KrunCore::sliceCycles() {
    uint64_t cycles = freeQuantumCycles();
    // The slice ends just past the board's next scheduled event (a timer's expiry, a character
    // time): the wait for its cycles lets the event happen, and the firmware sees each expiry at
    // its own time, where a level line raised by several expiries in one slice shows one.
    const uint64_t ticks = scheduler_->ticksToNextEvent();
    if (ticks == kestel::v1_scheduler::SchedulerInterfaceForComponents::kNoEvent) return cycles;
    const double f = coreClock_ != nullptr ? coreClock_->getFrequency() : 0.0;
    // Without a clock a cycle is a tick (cyclesToTicks).
    const double toEvent = f > 0.0 ? static_cast<double>(ticks) * scheduler_->simulatedTimeResolution() * f
                                   : static_cast<double>(ticks);
    if (toEvent < static_cast<double>(cycles)) cycles = static_cast<uint64_t>(toEvent) + 1;
    return cycles;
}

void KrunCore::timedWait(uint64_t ticks) {
    waitEnd_ = scheduler_->currentTime() + ticks;
    waiting_ = true;
    scheduler_->wait(ticks);
    waiting_ = false;
    advanceTimer();
}

uint64_t KrunCore::cyclesToTicks(uint64_t cycles) const {
    const uint64_t ticks = kestel::convertTicksRounded(cycles, coreClock_, scheduler_);
    // Without a clock each cycle is one tick: time must still move on.
    return ticks != 0 ? ticks : cycles;
}

void KrunCore::advanceTimer() {
    if (timerClock_ == nullptr || scheduler_ == nullptr) return;
    const double seen = static_cast<double>(scheduler_->currentTime()) * scheduler_->simulatedTimeResolution() *
                        timerClock_->getFrequency();
    const uint64_t total = seen > 0.0 ? static_cast<uint64_t>(std::floor(seen)) : 0;
    if (total > timerTicksSeen_) hart_.tickTimer(total - timerTicksSeen_);
    timerTicksSeen_ = total;
}

// A device the firmware programmed in this slice scheduled an event before the slice's end: the
// slice ends after this instruction, and the next one just past the event.
void KrunCore::eventScheduledBefore() {
    if (!inRun_) return;
    eventCut_ = true;
    hart_.requestStop();
}

bool KrunCore::stopRequest() {
    stopPending_ = true;
    if (inRun_) hart_.requestStop();
    return true;
}

void KrunCore::stopSimulation() {
    if (scheduler_ != nullptr) scheduler_->stopRequest();
}

void KrunCore::programExited() {
    exited_ = true;
    kestel::recordTargetExitStatus(hart_.exitCode());
    stopSimulation();
}

void KrunCore::takeStopHere() {
    if (!stopPending_) return;
    running_ = false;
    scheduler_->stopAcknowledge(this);
    applyPending();
}

void KrunCore::breakpointHit(uint32_t address) {
    uint32_t id = 0;
    for (const auto& [number, at] : activeBreakpoints_)
        if (at == address) {
            id = number;
            break;
        }
    // Reported with the stop, when the simulation no longer runs: a debugger that steps on
    // the notice finds the core stopped, not busy.
    pendingHit_ = id;
    stopSimulation();
}

void KrunCore::threadProc() {
    // The thread is entered when it starts, at init: nothing runs before the simulation does.
    scheduler_->wait(0);
    for (;;) {
        applyPending();
        if (restoredWait_ != 0) {
            // The saved core was waiting: the restored one waits out what was left.
            timedWait(std::exchange(restoredWait_, 0));
            continue;
        }
        if (std::exchange(restoredExit_, false) && exited_) {
            // Restored after the program's exit: the run ends at once, as the exit ended the
            // saved one, and the core then stays parked.
            programExited();
            takeStopHere();
            continue;
        }
        if (resetLevels_[0] || resetLevels_[1] || exited_ || hart_.lockedUp()) {
            // Held in reset, exited or locked up: nothing runs until a reset changes that. A
            // step or a bounded continue ends at once, with nothing run; a continue goes on.
            if (std::exchange(bounded_, false)) {
                stopSimulation();
                takeStopHere();
                continue;
            }
            running_ = false;
            scheduler_->waitForSignal(wake_.get());
            continue;
        }
        if ((checkFirstBreakpoint_ || hart_.pc() != resumePc_) && activeBreakpoints_.size() != 0) {
            const uint32_t pc = hart_.pc();
            if (std::any_of(activeBreakpoints_.begin(), activeBreakpoints_.end(),
                            [pc](const auto& b) { return b.second == pc; })) {
                breakpointHit(pc);
                // Resumed from here, the instruction runs; a reset meanwhile checks again.
                checkFirstBreakpoint_ = false;
                resumePc_ = pc;
                if (stopPending_) scheduler_->stopAcknowledge(this);
                continue;
            }
        }
        checkFirstBreakpoint_ = true;

        // A restored core first finishes the quantum the save cut short, as the run that was
        // not cut would have: the rest of its budget, then the wait for all of its cycles.
        // The slice's length and end are fixed once, at its start.
        const bool resuming = std::exchange(resumeQuantum_, false);
        const uint64_t whole = resuming ? quantumLeft_ : sliceCycles();
        if (!resuming)
            sliceEnd_ = scheduler_->currentTime() + cyclesToTicks(whole);
        else if (restoredSliceTicks_ != kestel::v1_scheduler::SchedulerInterfaceForComponents::kNoEvent)
            sliceEnd_ = scheduler_->currentTime() + restoredSliceTicks_;
        else
            sliceEnd_ = scheduler_->currentTime() + cyclesToTicks(quantumOwed_ + whole);
        uint64_t budget = whole;
        uint64_t cycleLimit = kNoCycleLimit;
        if (bounded_ && budget != 0) {
            budget = std::max<uint64_t>(1, std::min<uint64_t>(budget, stepCycles_.load()));
            if (stepInCycles_) cycleLimit = stepCycles_.load();
        }
        krun::StopReason reason = krun::StopReason::Budget;
        bool stepped = false;
        if (budget != 0) {
            const uint64_t before = coreCycles();
            const uint64_t stepsBefore = hart_.cycleCount();
            const uint64_t retiredBefore = hart_.instructionCount();
            running_ = true;
            inRun_ = true;
            scheduler_->watchEvents(this, sliceEnd_);
            reason = runHart(budget, cycleLimit);
            scheduler_->watchEvents(nullptr, 0);
            inRun_ = false;
            const uint64_t cycles = coreCycles() - before;
            const uint64_t retired = hart_.instructionCount() - retiredBefore;
            stepped = hart_.cycleCount() != stepsBefore;
            ranCycles(cycles, hart_.cycleCount() - stepsBefore);
            quantumOwed_ += cycles;
            // Only a quantum stopped from outside (a step's end, a stop, a breakpoint) has a rest;
            // one the program ended (a wait for an interrupt, an exit) has none, nor one that an
            // event scheduled before its end has ended.
            const bool cut = reason == krun::StopReason::Budget || reason == krun::StopReason::StopRequest ||
                             reason == krun::StopReason::Breakpoint;
            const bool eventCut = std::exchange(eventCut_, false);
            quantumLeft_ = cut && !eventCut && whole > retired ? whole - retired : 0;
            // The run may have ended by its budget before it reached the event's stop request.
            if (eventCut && !stopPending_ && !resetPending_) hart_.withdrawStopRequest();
        }

        // The core stands before the host call: a stop finds it there, and the run goes on with
        // the call, not with its breakpoint.
        const bool letGo = std::exchange(hostCallLetGo_, false);
        if (letGo) {
            checkFirstBreakpoint_ = false;
            resumePc_ = hart_.pc();
        }
        switch (reason) {
        case krun::StopReason::Breakpoint: breakpointHit(hart_.pc()); break;
        case krun::StopReason::Exit: programExited(); break;
        default: break;
        }
        if (bounded_ && stepCycles_ == 0) {
            bounded_ = false;
            stopSimulation();
        }
        const bool reset = resetPending_;
        if (reset) resetCoreFromLine();
        if (stopPending_) {
            running_ = false;
            // Resumed: the instruction at the PC runs even when it has a breakpoint,
            // unless a reset has put the PC at the reset address since.
            checkFirstBreakpoint_ = reset;
            resumePc_ = hart_.pc();
            scheduler_->stopAcknowledge(this);
            applyPending();
        }

        // Resumed without a restore, the rest of a cut quantum is dropped: the next one is whole.
        const uint64_t owed = std::exchange(quantumOwed_, 0);
        quantumLeft_ = 0;
        if (owed != 0) {
            timedWait(cyclesToTicks(owed));
        } else if (reason == krun::StopReason::WaitForInterrupt) {
            uint32_t mie = 0;
            hart_.readCsr(krun::csr::mie, mie);
            if ((mie & krun::kMipMtip) != 0 && timerClock_ != nullptr) {
                // The timer may wake the core: let time pass a quantum at a time, and no further
                // than the board's next event, whose interrupt may wake it first.
                const uint64_t toEvent = scheduler_->ticksToNextEvent();
                timedWait(std::min(cyclesToTicks(quantum != 0 ? quantum : 1), std::max<uint64_t>(toEvent, 1)));
            } else {
                running_ = false;
                scheduler_->waitForSignal(wake_.get());
            }
        } else if (letGo || (stepped && reason != krun::StopReason::Exit)) {
            // A slice whose instructions added no whole cycle (a CPI below one) still ends at its
            // instruction bound and yields: the scheduler's idle pass takes stops, posted work and
            // events only when no thread is ready. So does one that ended at a host call let go
            // for such work, before the core makes the call again.
            timedWait(0);
        }
    }
}

// ---- semihosting console

void KrunCore::write(int stream, const char* data, size_t size) {
    kestel::DexamBase::CallbackObj& callbacks = view_->callbackObj();
    if (!callbacks.anyEnabled(kestel::DexamBase::CallbackObj::AppliOutput)) {
        std::fwrite(data, 1, size, stream == 2 ? stderr : stdout);
        std::fflush(stream == 2 ? stderr : stdout);
        return;
    }
    for (size_t done = 0; done < size;) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size - done, 0x10000));
        uint32_t actual = 0;
        callbacks.appliOutput(stream == 2 ? 2 : 1, chunk, &actual, data + done);
        done += chunk;
    }
}

long KrunCore::hostCall(long (*call)(void* context), void* context) {
    if (scheduler_ == nullptr) return krun::Console::hostCall(call, context);
    const long result = scheduler_->hostCall(call, context);
    if (result < 0 && errno == EINTR) hostCallLetGo_ = true;
    return result;
}

long KrunCore::read(char* data, size_t size) {
    kestel::DexamBase::CallbackObj& callbacks = view_->callbackObj();
    if (size == 0 || !callbacks.anyEnabled(kestel::DexamBase::CallbackObj::AppliInput)) return 0;
    // A read that the run's end woke before it took anything (the callback says so in errno) is let
    // go as a held host call is: the stop it waits behind finds the core before the call, and the
    // call is made again after it. An end of input is the firmware's, whatever work waits. A host
    // call of nothing asks the scheduler whether such work waits.
    const auto workWaits = [this] { return hostCall([](void*) -> long { return 0; }, nullptr) < 0; };
    if (workWaits()) return -1;
    uint32_t actual = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, 0x10000));
    errno = 0;
    callbacks.appliInput(0, want, &actual, data);
    if (actual == 0 && errno == EINTR && workWaits()) return -1;
    return static_cast<long>(std::min<size_t>(actual, want));
}

} // namespace krunmodel
