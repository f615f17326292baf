#pragma once
// The bus master's "potential deadlock" event. Until component trace sources
// carry it, a listener may be attached directly.

#include <cstdint>

namespace pv {

struct bus_deadlock_trace_t {
    static constexpr const char* name = "ArchMsg.Warning.BusDeadlockDetected";
    static constexpr const char* description = "A potential bus deadlock has been detected";
    struct Field {
        const char* name;
        const char* description;
    };
    static constexpr Field fields[3] = {
        {"MASTER_RESET", "Bus master reset"},
        {"INTERCONNECT_RESET", "Bus interconnect reset"},
        {"SLAVE_RESET", "Bus slave reset"},
    };

    using Listener = void (*)(void* context, bool masterReset, bool interconnectReset, bool slaveReset);

    void attach(Listener l, void* context) {
        listener_ = l;
        context_ = context;
    }
    void detach() { listener_ = nullptr; }
    bool enabled() const { return listener_ != nullptr; }
    void fire(bool m, bool i, bool s) const {
        if (listener_) listener_(context_, m, i, s);
    }

private:
    Listener listener_ = nullptr;
    void* context_ = nullptr;
};

} // namespace pv
