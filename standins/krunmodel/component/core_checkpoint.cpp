// The core's checkpoint: the hart's state and the core's own counts, so that a restored
// core goes on with the next instruction and counts on from where it stopped.
#include "standins/krunmodel/component/core_view.h"
#include "standins/krunmodel/component/krun_core.h"
#include "trace/checkpoint_base.h"
#include "trace/checkpoint_fields.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace krunmodel {

namespace {

// Saves or restores a count the run keeps, which a restore takes only where the run can go on
// counting (no further than KrunCore::kMostCount).
void countField(cp::SerializationInterface& s, const char* name, uint64_t& value) {
    cp::boundedField<uint64_t>(s, name, value, 0, KrunCore::kMostCount);
}

void serializeHart(cp::SerializationInterface& s, krun::HartState& h) {
    s.start_object("hart");
    cp::numbersField(s, "x", std::span(h.x));
    // Every instruction is 2 or 4 bytes long and starts at an even address. A pc with nothing
    // behind it is one the core can be at (a jump or a trap vector there): its fetch faults.
    s.field("pc", h.pc);
    if (!s.isWriting() && h.pc % 2 != 0) {
        char held[32];
        std::snprintf(held, sizeof held, "holds 0x%08x", static_cast<unsigned>(h.pc));
        s.refuse("pc", std::string(held) + ", not an even address");
    }
    cp::checkedField(s, "mode", h.mode, krun::isMode, "a privilege mode the core has (0: user, 3: machine)");
    // Added later: a checkpoint without the hart's own counts takes its counter CSRs for them.
    // They came together: one of them alone is a damaged checkpoint, refused naming the other.
    const bool ownCounts = s.hasField("cycles") || s.hasField("instructions");
    s.start_object("csr");
    s.field("mstatus", h.mstatus);
    s.field("mie", h.mie);
    s.field("mtvec", h.mtvec);
    s.field("mepc", h.mepc);
    s.field("mcause", h.mcause);
    s.field("mtval", h.mtval);
    s.field("mscratch", h.mscratch);
    s.field("msecure", h.msecure);
    if (ownCounts) {
        s.field("mcycle", h.cycle);
        s.field("minstret", h.instret);
    } else {
        countField(s, "mcycle", h.cycle);
        countField(s, "minstret", h.instret);
        h.cycles = h.cycle;
        h.instructions = h.instret;
    }
    s.end_object("csr");
    if (ownCounts) {
        countField(s, "cycles", h.cycles);
        countField(s, "instructions", h.instructions);
    }
    s.start_object("interrupts");
    cp::numbersField(s, "level", std::span(h.irqLevel));
    cp::numbersField(s, "enable", std::span(h.irqEnable));
    cp::numbersField(s, "claimed", std::span(h.irqClaimed));
    s.field("nmi_level", h.nmiLevel);
    s.field("nmi_pending", h.nmiPending);
    s.field("msip", h.msip);
    s.field("mtime", h.mtime);
    s.field("mtimecmp", h.mtimecmp);
    s.end_object("interrupts");
    s.field("sleeping", h.sleeping);
    s.field("locked_up", h.lockedUp);
    s.field("exited", h.exited);
    s.field("exit_code", h.exitCode);
    s.field("reserved", h.reserved);
    s.field("reservation", h.reservation);
    s.field("last_trap_target", h.lastTrapTarget);
    s.field("last_trap_instret", h.lastTrapInstret);
    s.end_object("hart");
}

} // namespace

class KrunCoreCheckpoint : public cp::BaseCheckpoint {
public:
    KrunCoreCheckpoint(veyapi::CAInterface* owner, KrunCore& core) : cp::BaseCheckpoint(owner), core_(core) {}
    void doCheckpoint(cp::StreamInterface*, int32_t) override { core_.serializeCheckpoint(readCheckpointDocument("core")); }

private:
    KrunCore& core_;
};

void KrunCore::serializeCheckpoint(cp::SerializationInterface& s) {
    // Read into copies: a damaged checkpoint leaves the core as it was.
    krun::HartState hart = hart_.saveState();
    double cpiExtra = cpiExtra_;
    uint64_t timerTicksSeen = timerTicksSeen_;
    bool exited = exited_;
    uint64_t owed = quantumOwed_, left = quantumLeft_;
    uint64_t instructionsBefore = instructionsBeforeReset_, cyclesBefore = cyclesBeforeReset_;
    const uint64_t now = scheduler_ != nullptr ? scheduler_->currentTime() : 0;
    uint64_t waitLeft = waiting_ && waitEnd_ > now ? waitEnd_ - now : 0;
    uint64_t sliceLeft = (owed != 0 || left != 0) && sliceEnd_ > now ? sliceEnd_ - now : 0;
    serializeHart(s, hart);
    // Each value is checked against the restored counts: the run goes on counting from them,
    // and no slice or wait outlasts what the core could have run.
    const auto below = [](uint64_t count) { return kMostCount > count ? kMostCount - count : 0; };
    s.start_object("core");
    s.field("cpi_extra_cycles", cpiExtra);
    const uint64_t cycles = addExtraCycles(hart.cycles, cpiExtra);
    if (!s.isWriting() && (!std::isfinite(cpiExtra) || static_cast<double>(hart.cycles) + cpiExtra < 0.0 ||
                           cycles > kMostCount)) {
        s.refuse("cpi_extra_cycles", "holds " + cp::shown(cpiExtra) + ", which puts the core's " +
                                         cp::shown(hart.cycles) + " cycles outside 0 to " + cp::shown(kMostCount));
    }
    // Added later: a checkpoint without them counts from the last reset the saved run had.
    if (s.hasField("instructions_before_reset"))
        cp::boundedField<uint64_t>(s, "instructions_before_reset", instructionsBefore, 0, below(hart.instructions));
    if (s.hasField("cycles_before_reset"))
        cp::boundedField<uint64_t>(s, "cycles_before_reset", cyclesBefore, 0, below(cycles));
    const uint64_t runCycles = countsAdded(cyclesBefore, cycles);
    const uint64_t slice = longestSliceCycles();
    // The quantum in progress: what it ran is among the run's cycles (a slice of them when a
    // reset came after it), what it has left is within a slice.
    cp::boundedField<uint64_t>(s, "quantum_cycles_run", owed, 0, countsAdded(runCycles, slice));
    cp::boundedField<uint64_t>(s, "quantum_instructions_left", left, 0, slice);
    cp::boundedField<uint64_t>(s, "wait_ticks_left", waitLeft, 0, cyclesToTicks(countsAdded(runCycles, slice)));
    // Added later: a checkpoint without it ends the restored slice where its cycles do.
    const bool withSlice = s.hasField("slice_ticks_left");
    if (withSlice)
        cp::boundedField<uint64_t>(s, "slice_ticks_left", sliceLeft, 0, cyclesToTicks(countsAdded(owed, slice)));
    cp::boundedField<uint64_t>(s, "timer_ticks_seen", timerTicksSeen, 0, mostTimerTicks());
    s.field("exited", exited);
    s.end_object("core");
    if (s.isWriting()) return;
    if (!hart_.restoreState(hart)) throw std::runtime_error("core checkpoint: the saved privilege mode is not one the core has");
    cpiExtra_ = cpiExtra;
    timerTicksSeen_ = timerTicksSeen;
    exited_ = exited;
    restoredExit_ = exited;
    quantumOwed_ = owed;
    quantumLeft_ = left;
    resumeQuantum_ = owed != 0 || left != 0;
    restoredSliceTicks_ = withSlice ? sliceLeft : kestel::v1_scheduler::SchedulerInterfaceForComponents::kNoEvent;
    restoredWait_ = waitLeft;
    instructionsBeforeReset_ = instructionsBefore;
    cyclesBeforeReset_ = cyclesBefore;
    asleep_ = hart.sleeping;
    resetPending_ = false;
    ranCycles(0, 0);
}

void KrunCore::offerCheckpoint() {
    checkpoint_ = std::make_unique<KrunCoreCheckpoint>(view_.get(), *this);
    view_->interfaceRegistry().RegisterInterface("CheckpointInterface0", 0, checkpoint_.get());
}

void KrunCore::withdrawCheckpoint() {
    if (checkpoint_ && view_) view_->interfaceRegistry().UnregisterInterface("CheckpointInterface0");
    checkpoint_.reset();
}

} // namespace krunmodel
