// The Orvel-Q5 core as a platform component: the hart behind the ports the platform
// connects, run by a scheduler thread in quanta, with its debugger view.
#pragma once

#include "bus/bus_master.h"
#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "engine/runnable.h"
#include "engine/scheduler_interface.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "standins/krunmodel/component/bus_memory.h"
#include "standins/krunmodel/component/plugin_host.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/semihosting.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cp {
class BaseCheckpoint;
class SerializationInterface;
} // namespace cp
namespace krun {
class ElfImage;
} // namespace krun

namespace krunmodel {

class CoreView;

class KrunCore : public TableComponent,
                 public kestel::v0_scheduler::SchedulerRunnable,
                 public kestel::RunBound::Taker,
                 public krun::HartSignals,
                 public krun::Console,
                 public kestel::v1_scheduler::SchedulerInterfaceForComponents::EventWatcher {
public:
    KrunCore(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~KrunCore() override;

    static const ComponentDef& def();

    // Parameters.
    uint32_t quantum = 10000;
    uint32_t resetVector = 0;
    uint32_t masterId = 0;

    // Ports.
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal clk_in;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal stclk;
    kestel::Signal intisr[krun::kIrqLines];
    kestel::Signal intnmi;
    kestel::Signal poreset;
    kestel::Signal sysreset;
    kestel::Signal lockupOut;
    kestel::Signal sysresetreq;
    kestel::Signal sleepingOut;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__InstructionCount ticks;
    pv::Bus ahbd;

    // Port behaviours.
    void setCoreClock(kestel::v0_scheduler::FrequencySource* source) { coreClock_ = source; }
    void setTimerClock(kestel::v0_scheduler::FrequencySource* source) { timerClock_ = source; }
    void nmiChanged(kestel::Signal::State state);
    void poresetChanged(kestel::Signal::State state) { resetLine(0, state); }
    void sysresetChanged(kestel::Signal::State state) { resetLine(1, state); }
    uint64_t ticksValue() { return instructions_.load(std::memory_order_relaxed); }
    uint32_t ticksRunState() { return running_.load(std::memory_order_relaxed) ? 1u : 0u; }
    pv::Tx_Result debugPortRead(pv::DownstreamRequest<pv::AccessRead>* request);
    pv::Tx_Result debugPortWrite(pv::DownstreamRequest<pv::AccessWrite>* request);
    void irqChanged(unsigned line, kestel::Signal::State state);
    // Binds line index of intisr to the hart's input of that number.
    static void bindIrq(KrunCore& core, std::size_t index);

    // Debugger services, called by the view.
    krun::Hart& hart() { return hart_; }
    BusMemory& memory() { return memory_; }
    uint64_t instructionCount() const { return instructions_.load(std::memory_order_relaxed); }
    uint64_t cycleCount() const { return cycles_.load(std::memory_order_relaxed); }
    // The hart's own cycles with the CPI plug-in's extra (possibly negative) cycles added,
    // held within 0 and the largest count instead of wrapping.
    static uint64_t addExtraCycles(uint64_t hartCycles, double extra);
    // a + b, held at the largest count instead of wrapping.
    static uint64_t countsAdded(uint64_t a, uint64_t b);
    // A count no run reaches (centuries of instructions or cycles): a restored count above it
    // is damaged, and from one below it the run counts on without being held at the largest.
    static constexpr uint64_t kMostCount = uint64_t(1) << 63;
    void loadApplication(const std::string& file);
    // Program breakpoints by id; the hart takes them at its next instruction boundary.
    void setProgramBreakpoints(std::map<uint32_t, uint32_t> addressesById);
    // Runs the simulation until `count` more instructions (inCycles: cycles, as the CPI
    // plug-in prices them) have run on this core; 0: no limit.
    veyapi::DexamReturn_t startRun(uint64_t count, bool inCycles);
    // kestel::RunBound::Taker: the count of the run startRun asked for, as that run starts, on
    // the thread that runs the simulation.
    void takeBound(uint64_t count, bool inCycles) override;
    // The simulation has stopped (on the simulation thread, the core parked): whatever stopped
    // it, a bounded run ends with it, also one the core had not taken up yet, and the next run
    // goes on until something stops it.
    void runStopped() {
        bounded_ = false;
        boundedStart_ = false;
    }
    // The breakpoint the last run stopped at, once (-1: none), for the view's stop report.
    int64_t takeBreakpointHit() { return pendingHit_.exchange(-1); }
    void printDisassembly();
    // The core-facing plug-ins this core hosts.
    PluginHost& plugins() { return plugins_; }
    // Saves or restores the hart and the core's counts (between runs).
    void serializeCheckpoint(cp::SerializationInterface& s);

    // kestel::v0_scheduler::SchedulerRunnable
    const char* name() const override { return "krun.core"; }
    void threadProc() override;
    bool stopRequest() override;
    void clearStopRequest() override { stopPending_ = false; }

    // kestel::v1_scheduler::SchedulerInterfaceForComponents::EventWatcher
    void eventScheduledBefore() override;

    // krun::HartSignals
    void sleeping(bool asleep) override;
    void lockup(bool locked) override;
    void resetRequest() override;

    // krun::Console: semihosting through the debugger's callbacks.
    void write(int stream, const char* data, size_t size) override;
    long read(char* data, size_t size) override;
    // Through the scheduler, so that a stop or a debugger's call lets a call held in the host go.
    long hostCall(long (*call)(void* context), void* context) override;

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void terminateBody() override;

private:
    struct IrqInput {
        KrunCore* core;
        unsigned line;
    };
    void configure(const kestel::Params&) {}
    void stepControl();
    void loadControl(const std::string& file);
    void resetLine(unsigned which, kestel::Signal::State state);
    void resetCore();
    // A reset line's reset: the run's counts go on across it, though the hart's own restart.
    void resetCoreFromLine();
    void driveOutputs();
    void applyPending();
    // Cycles a quantum may run: up to the next sync point of a global quantum, else the
    // quantum parameter.
    uint64_t freeQuantumCycles();
    // Cycles the next slice runs: the quantum, ended just past the board's next event.
    uint64_t sliceCycles();
    // The most cycles a slice can have: the largest quantum, or a global quantum's cycles.
    uint64_t longestSliceCycles() const;
    // The most ticks the timer's clock reaches in the scheduler's whole range of time.
    uint64_t mostTimerTicks() const;
    // Waits the ticks on the scheduler, then lets the timer see the time.
    void timedWait(uint64_t ticks);
    uint64_t cyclesToTicks(uint64_t cycles) const;
    void advanceTimer();
    void stopSimulation();
    // A stop the core was asked for is taken where it stands, with nothing run; the core goes
    // on from here once the simulation runs again.
    void takeStopHere();
    // The slice ran `cycles` of the core's cycles in `steps` of the hart's.
    void ranCycles(uint64_t cycles, uint64_t steps);
    // Cycles so far: the hart's, with the CPI plug-in's cycles in place of one per instruction.
    uint64_t coreCycles() const;
    static std::vector<std::pair<uint32_t, bool>> dataMarksOf(const krun::ElfImage& image);
    // Prints [from, to) as data; false when memory cannot be read.
    bool printData(uint64_t from, uint64_t to);
    static constexpr uint64_t kNoCycleLimit = UINT64_MAX;
    // Runs up to budget instructions; with plug-ins to feed, one at a time, and then no
    // further than the instruction that brings the core's cycles to cycleLimit.
    krun::StopReason runHart(uint64_t budget, uint64_t cycleLimit);
    krun::StopReason runObserved(uint64_t budget, uint64_t cycleLimit);
    void breakpointHit(uint32_t address);
    // The program's exit: its status becomes the run's, and the simulation stops.
    void programExited();
    // The view's "CheckpointInterface0".
    void offerCheckpoint();
    void withdrawCheckpoint();

    BusMemory memory_;
    krun::Hart hart_;
    krun::Semihosting semihosting_;
    PluginHost plugins_;
    double cpiExtra_ = 0.0;  // the CPI plug-in's cycles beyond one per instruction
    std::unique_ptr<CoreView> view_;
    std::unique_ptr<cp::BaseCheckpoint> checkpoint_;
    pv::BusMaster* master_ = nullptr;
    pv::SlaveBusNode debugNode_;
    IrqInput irqInputs_[krun::kIrqLines];

    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::unique_ptr<kestel::v0_scheduler::SchedulerThread> thread_;
    std::unique_ptr<kestel::v0_scheduler::ThreadSignal> wake_;
    kestel::v0_scheduler::FrequencySource* coreClock_ = nullptr;
    kestel::v0_scheduler::FrequencySource* timerClock_ = nullptr;
    uint64_t timerTicksSeen_ = 0;
    bool threadStarted_ = false;

    std::atomic<uint64_t> instructions_{0};
    std::atomic<uint64_t> cycles_{0};
    // What the hart counted before the reset lines last reset it, since the board's own reset.
    uint64_t instructionsBeforeReset_ = 0;
    uint64_t cyclesBeforeReset_ = 0;
    std::atomic<bool> running_{false};
    bool stopPending_ = false;
    // False: the first instruction after a resume runs, when the PC is still where the core stopped.
    bool checkFirstBreakpoint_ = true;
    uint32_t resumePc_ = 0;
    bool inRun_ = false;
    bool resetLevels_[2] = {false, false};
    bool resetPending_ = false;
    bool asleep_ = false;
    // The quantum in progress: cycles run and not yet waited for, and the instructions left of
    // the budget of one a stop cut short. A checkpoint holds them, with the rest of a wait
    // in progress, so that a restored core keeps the time the saved one would have kept.
    uint64_t quantumOwed_ = 0;
    uint64_t quantumLeft_ = 0;
    bool resumeQuantum_ = false;
    // Scheduler time the slice in progress ends at. A device that the instruction just run made
    // schedule an event before then ends the slice after that instruction (eventCut_).
    uint64_t sliceEnd_ = 0;
    bool eventCut_ = false;
    // Ticks from a restored quantum's resumption to its slice's end; kNoEvent: not saved, so
    // taken from the cycles the quantum runs.
    uint64_t restoredSliceTicks_ = 0;
    bool waiting_ = false;
    uint64_t waitEnd_ = 0;       // scheduler time the wait in progress ends at
    uint64_t restoredWait_ = 0;  // ticks a restored core waits before it runs
    bool restoredExit_ = false;  // restored after the program exited: the run ends as the exit ended it
    bool hostCallLetGo_ = false; // the slice ended at a host call let go for work waiting on the simulation thread

    // Set on debugger threads, taken on the simulation thread.
    std::mutex pendingMutex_;
    std::map<uint32_t, uint32_t> breakpoints_;  // id -> address
    std::vector<std::pair<uint32_t, uint32_t>> program_;  // loaded code: start, size
    // From the image's symbol table, by address: where its bytes turn to data (true) or to
    // code (false). Empty without a symbol table: everything loaded as code is code.
    std::vector<std::pair<uint32_t, bool>> dataMarks_;
    std::atomic<bool> breakpointsChanged_{false};
    std::map<uint32_t, uint32_t> activeBreakpoints_;  // simulation thread's copy
    // What is left of a bounded run (0: none): the hart's steps, or with stepInCycles_ the
    // core's cycles, which the CPI plug-in may make more than one an instruction.
    std::atomic<uint64_t> stepCycles_{0};
    std::atomic<bool> stepInCycles_{false};
    bool bounded_ = false;
    std::atomic<bool> boundedStart_{false};
    std::atomic<int64_t> pendingHit_{-1};

    std::atomic<bool> exited_{false};
};

kestel::ComponentFactory* KrunCore_ComponentFactory();

} // namespace krunmodel
