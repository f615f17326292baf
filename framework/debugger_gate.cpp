#include "framework/debugger_gate.h"

#include <atomic>
#include <map>
#include <mutex>

namespace kestel::debugger_gate {

namespace {

struct Gate {
    std::mutex mutex;
    std::atomic<bool> open{true};
    unsigned closings = 0;
    uint64_t nextTicket = 1;
    std::map<uint64_t, std::function<void()>> waiting;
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
    std::lock_guard<std::mutex> hold(g.mutex);
    if (g.closings == 0 || --g.closings > 0) return;
    g.open.store(true, std::memory_order_release);
    // In the order they came: a server opened first is also served first.
    std::map<uint64_t, std::function<void()>> ready;
    ready.swap(g.waiting);
    for (auto& [ticket, action] : ready) action();
}

bool isOpen() { return gate().open.load(std::memory_order_acquire); }

uint64_t whenOpen(std::function<void()> action) {
    if (!action) return 0;
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    if (g.closings == 0) {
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
    std::lock_guard<std::mutex> hold(g.mutex);
    g.waiting.erase(ticket);
}

} // namespace kestel::debugger_gate
