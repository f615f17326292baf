#include "framework/debugger_gate.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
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
    // One thread runs actions at a time, so they run one after the other in the order asked
    // for: an opener, or a caller whose action runs at once, runs what is asked for meanwhile
    // before it returns.
    bool draining = false;
    uint64_t running = 0;  // ticket of the queued action running now
    std::thread::id runner;
};

Gate& gate() {
    // Never destroyed: a server may withdraw from a static destructor.
    static Gate* g = new Gate;
    return *g;
}

// Outside the gate's lock. An action that fails is reported; the ones after it still run.
void runAction(std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: a debugger's request failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Error: a debugger's request failed\n");
    }
    action = nullptr;
}

// Runs `first` (when given), then the actions queued, in the order they came, until none is
// left or the gate is closed. Each is taken only when it starts, outside the lock (a run in a
// single-threaded engine takes long), so a withdrawal before then keeps it from running; a
// closing meanwhile keeps the rest for the next opening.
void runRound(Gate& g, std::unique_lock<std::mutex>& hold, std::function<void()> first) {
    g.draining = true;
    g.runner = std::this_thread::get_id();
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
    if (first) {
        hold.unlock();
        runAction(first);
        hold.lock();
    }
    while (g.closings == 0 && !g.waiting.empty()) {
        auto next = g.waiting.begin();
        g.running = next->first;
        std::function<void()> action = std::move(next->second);
        g.waiting.erase(next);
        hold.unlock();
        runAction(action);
        hold.lock();
        g.running = 0;
        g.ended.notify_all();
    }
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
    // An opening while another thread runs actions (or from an action) leaves what is queued
    // to that thread's round. In the order they came: a server opened first is served first.
    if (!g.draining) runRound(g, hold, nullptr);
}

bool isOpen() { return gate().open.load(std::memory_order_acquire); }

uint64_t whenOpen(std::function<void()> action) {
    if (!action) return 0;
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    // Behind actions still waiting, or one running on another thread, it waits its turn, so
    // that they run one at a time in the order asked for. An action's own call runs inside it.
    if (g.closings == 0 && g.waiting.empty()) {
        if (!g.draining) {
            runRound(g, hold, std::move(action));
            return 0;
        }
        if (g.runner == std::this_thread::get_id()) {
            hold.unlock();
            runAction(action);
            return 0;
        }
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
