// The core's checkpoint: the hart's state and the core's own counts, so that a restored
// core goes on with the next instruction and counts on from where it stopped.
#include "standins/krunmodel/component/core_view.h"
#include "standins/krunmodel/component/krun_core.h"
#include "trace/checkpoint_base.h"
#include "trace/checkpoint_fields.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace krunmodel {

namespace {

// fetchable: whether the core can read an instruction at a restored pc.
template <class Fetchable>
void serializeHart(cp::SerializationInterface& s, krun::HartState& h, Fetchable fetchable) {
    s.start_object("hart");
    cp::numbersField(s, "x", std::span(h.x));
    // Every instruction is 2 or 4 bytes long and starts at an even address, in memory the core
    // can read: a restore elsewhere would only fault at its first fetch.
    s.field("pc", h.pc);
    if (!s.isWriting()) {
        char held[32];
        std::snprintf(held, sizeof held, "holds 0x%08x", static_cast<unsigned>(h.pc));
        if (h.pc % 2 != 0) s.refuse("pc", std::string(held) + ", not an even address");
        if (!fetchable(h.pc)) s.refuse("pc", std::string(held) + ", not an address the core can fetch from");
    }
    s.field("mode", h.mode);
    s.start_object("csr");
    s.field("mstatus", h.mstatus);
    s.field("mie", h.mie);
    s.field("mtvec", h.mtvec);
    s.field("mepc", h.mepc);
    s.field("mcause", h.mcause);
    s.field("mtval", h.mtval);
    s.field("mscratch", h.mscratch);
    s.field("msecure", h.msecure);
    s.field("mcycle", h.cycle);
    s.field("minstret", h.instret);
    s.end_object("csr");
    // The hart's own counts. Added later: a checkpoint without them takes its counter CSRs for them.
    if (s.hasField("cycles") && s.hasField("instructions")) {
        s.field("cycles", h.cycles);
        s.field("instructions", h.instructions);
    } else {
        h.cycles = h.cycle;
        h.instructions = h.instret;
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
    serializeHart(s, hart, [this](uint32_t pc) {
        uint8_t code[2];
        return !memory_.attached() || memory_.debugRead(pc, code, sizeof code);
    });
    s.start_object("core");
    s.field("cpi_extra_cycles", cpiExtra);
    s.field("timer_ticks_seen", timerTicksSeen);
    s.field("exited", exited);
    s.field("quantum_cycles_run", owed);
    s.field("quantum_instructions_left", left);
    s.field("wait_ticks_left", waitLeft);
    // Added later: a checkpoint without it ends the restored slice where its cycles do.
    const bool withSlice = s.hasField("slice_ticks_left");
    if (withSlice) s.field("slice_ticks_left", sliceLeft);
    // Added later: a checkpoint without them counts from the last reset the saved run had.
    if (s.hasField("instructions_before_reset")) s.field("instructions_before_reset", instructionsBefore);
    if (s.hasField("cycles_before_reset")) s.field("cycles_before_reset", cyclesBefore);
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
