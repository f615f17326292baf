#include "framework/debugger_gate.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kestel::debugger_gate {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable ended;  // the running action has returned
    std::atomic<bool> open{true};
    unsigned closings = 0;
    uint64_t nextTicket = 1;
    std::map<uint64_t, std::function<void()>> waiting;
    // One opener runs the queued actions at a time, so they run in order.
    bool draining = false;
    uint64_t running = 0;  // ticket of the queued action running now
    std::thread::id runner;
};

Gate& gate() {
    // Never destroyed: a server may withdraw from a static destructor.
    static Gate* g = new Gate;
    return *g;
}

} // namespace

void close() {
    Gate& g = gate();
    std::lock_guard<std::mutex> hold(g.mutex);
    ++g.closings;
    g.open.store(false, std::memory_order_release);
}

void open() {
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    if (g.closings == 0 || --g.closings > 0) return;
    g.open.store(true, std::memory_order_release);
    // An opening during another opener's round (from its action, or after a
    // closing meanwhile) leaves what is queued to that round.
    if (g.draining) return;
    g.draining = true;
    struct EndOfRound {
        Gate& g;
        std::unique_lock<std::mutex>& hold;
        ~EndOfRound() {
            if (!hold.owns_lock()) hold.lock();
            g.running = 0;
            g.draining = false;
            g.ended.notify_all();
        }
    } endOfRound{g, hold};
    // In the order they came: a server opened first is also served first.
    // Each is taken only when it starts, outside the lock (a run in a
    // single-threaded engine takes long), so a withdrawal before then keeps it
    // from running; a closing meanwhile keeps the rest for the next opening.
    while (g.closings == 0 && !g.waiting.empty()) {
        auto first = g.waiting.begin();
        g.running = first->first;
        g.runner = std::this_thread::get_id();
        std::function<void()> action = std::move(first->second);
        g.waiting.erase(first);
        hold.unlock();
        action();
        action = nullptr;
        hold.lock();
        g.running = 0;
        g.ended.notify_all();
    }
}

bool isOpen() { return gate().open.load(std::memory_order_acquire); }

uint64_t whenOpen(std::function<void()> action) {
    if (!action) return 0;
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    // Behind actions still waiting (an opening's round under way) it waits its turn, so that
    // they run in the order asked for.
    if (g.closings == 0 && g.waiting.empty()) {
        // Outside the lock: the action may take long (a run in a single-threaded engine).
        hold.unlock();
        action();
        return 0;
    }
    const uint64_t ticket = g.nextTicket++;
    g.waiting.emplace(ticket, std::move(action));
    return ticket;
}

void withdraw(uint64_t ticket) {
    if (ticket == 0) return;
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    if (g.waiting.erase(ticket)) return;
    // The action withdrawing itself is ending anyway.
    if (g.running == ticket && g.runner == std::this_thread::get_id()) return;
    g.ended.wait(hold, [&] { return g.running != ticket; });
}

} // namespace kestel::debugger_gate
