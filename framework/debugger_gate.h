// The gate in front of the debuggers' servers. The front end calls the
// targets on its own thread while it sets the simulation up (callbacks,
// applications and data files, breakpoints, start addresses, a restored
// checkpoint); those calls take none of the locks a debugger's call takes, so
// a server that served a client meanwhile would race with them, and the
// client would meet a half-loaded target. The front end closes the gate
// before it builds the simulation and opens it once the set-up is done: a
// server accepts its clients, and hands queued requests to the targets, only
// while the gate is open. A program without a front end never closes it.
#pragma once

#include <cstdint>
#include <functional>

namespace kestel::debugger_gate {

// Closings nest: the gate opens when every closing has been matched. The
// opening that opens it runs the actions queued meanwhile, one after the
// other on its thread; an opening while such a round is under way leaves the
// queue to that round. Actions run one at a time, in the order asked for; one
// that throws is reported on standard error, and the rest still run.
void close();
void open();
// One acquire load: what the front end did before it opened the gate is
// visible to the thread that sees it open.
bool isOpen();

// Runs `action` at once when the gate is open and no earlier action waits or
// runs (and returns 0), and then the actions asked for meanwhile; else it runs
// after those, when the gate is open (and returns a ticket for withdraw). An
// action's own call runs at once when nothing waits. Actions run outside the
// gate's lock: they may call the gate, and other threads' calls do not wait
// for them.
uint64_t whenOpen(std::function<void()> action);
// The action of `ticket` never runs; one running meanwhile on another thread
// has ended when this returns (so the caller must not hold what it waits
// for), one withdrawing itself is let be. Ticket 0 is nothing.
void withdraw(uint64_t ticket);

// Closes the gate for the life of the object unless opened sooner.
class Closed {
public:
    Closed() { close(); }
    ~Closed() { openNow(); }
    Closed(const Closed&) = delete;
    Closed& operator=(const Closed&) = delete;
    void openNow() {
        if (closed_) open();
        closed_ = false;
    }

private:
    bool closed_ = true;
};

} // namespace kestel::debugger_gate
