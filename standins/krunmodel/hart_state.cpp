// The hart's state as a checkpoint holds it.
#include "standins/krunmodel/hart.h"

#include <cstring>

namespace krun {

HartState Hart::saveState() const {
    HartState s;
    std::memcpy(s.x, x_, sizeof s.x);
    s.pc = pc_;
    s.mode = static_cast<uint8_t>(mode_);
    s.mstatus = mstatus_;
    s.mie = mie_;
    s.mtvec = mtvec_;
    s.mepc = mepc_;
    s.mcause = mcause_;
    s.mtval = mtval_;
    s.mscratch = mscratch_;
    s.msecure = msecure_;
    s.cycle = cycle_;
    s.instret = instret_;
    s.cycles = cycleCount();
    s.instructions = instructionCount();
    std::memcpy(s.irqLevel, irqLevel_, sizeof s.irqLevel);
    std::memcpy(s.irqEnable, irqEnable_, sizeof s.irqEnable);
    std::memcpy(s.irqClaimed, irqClaimed_, sizeof s.irqClaimed);
    s.nmiLevel = nmiLevel_;
    s.nmiPending = nmiPending_;
    s.msip = msip_;
    s.mtime = mtime_;
    s.mtimecmp = mtimecmp_;
    s.sleeping = sleeping_;
    s.lockedUp = lockedUp_;
    s.exited = exited_;
    s.exitCode = exitCode_;
    s.reserved = reserved_;
    s.reservation = reservation_;
    s.lastTrapTarget = lastTrapTarget_;
    s.lastTrapInstret = lastTrapInstret_ == kNoTrap ? kNoTrap : lastTrapInstret_ - instretWritten_;
    return s;
}

bool Hart::restoreState(const HartState& s) {
    if (!isMode(s.mode)) return false;
    std::memcpy(x_, s.x, sizeof s.x);
    x_[0] = 0;
    pc_ = s.pc & ~1u;
    mode_ = static_cast<Mode>(s.mode);
    // Only the bits the CSRs can hold: a damaged value must not make a state no program could reach.
    mstatus_ = legalMstatus(s.mstatus);
    mie_ = s.mie & (kMipMsip | kMipMtip | kMipMeip);
    mtvec_ = (s.mtvec & 3) == 1 ? s.mtvec : (s.mtvec & ~3u);
    mepc_ = s.mepc & ~1u;
    mcause_ = s.mcause;
    mtval_ = s.mtval;
    mscratch_ = s.mscratch;
    msecure_ = s.msecure & 1;
    cycle_ = s.cycle;
    instret_ = s.instret;
    cycleWritten_ = s.cycles - s.cycle;
    instretWritten_ = s.instructions - s.instret;
    std::memcpy(irqLevel_, s.irqLevel, sizeof irqLevel_);
    std::memcpy(irqEnable_, s.irqEnable, sizeof irqEnable_);
    std::memcpy(irqClaimed_, s.irqClaimed, sizeof irqClaimed_);
    nmiLevel_ = s.nmiLevel;
    nmiPending_ = s.nmiPending;
    msip_ = s.msip;
    mtime_ = s.mtime;
    mtimecmp_ = s.mtimecmp;
    // The outputs follow the restored levels.
    if (sleeping_ != s.sleeping)
        signals_->sleeping(s.sleeping);
    if (lockedUp_ != s.lockedUp)
        signals_->lockup(s.lockedUp);
    sleeping_ = s.sleeping;
    lockedUp_ = s.lockedUp;
    exited_ = s.exited;
    exitCode_ = s.exitCode;
    reserved_ = s.reserved;
    reservation_ = s.reservation;
    lastTrapTarget_ = s.lastTrapTarget;
    lastTrapInstret_ = s.lastTrapInstret == kNoTrap ? kNoTrap : s.lastTrapInstret + instretWritten_;
    irqCheck_ = true;
    stopRequest_.store(false, std::memory_order_relaxed);
    // Cached translations and code were made under the old attributes and contents.
    attributesChanged();
    flushTlb();
    flushCode();
    return true;
}

} // namespace krun
