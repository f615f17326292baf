// Pieces the tests of the secure subsystem's controllers share: probes of output lines,
// a driver of any attribute set on a bus, the control calls of a component.
#pragma once

#include "bus/bus_master.h"
#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "framework/table_component.h"
#include "protocols/signal.h"
#include "tests/common/test_bus.h"
#include "tests/engine/fake_simulation.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sectest {

inline kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

// Builds a component by its type name as a board would, typed.
template <class T>
std::unique_ptr<T> build(kestel::FakeSimulation& sim, const char* type, const char* name,
                         const kestel::Params& values = {}) {
    return std::unique_ptr<T>(dynamic_cast<T*>(kestel::instantiateComponent(type, name, &sim, values)));
}

// configure, init and a first reset, as the simulation runs them.
inline void start(kestel::ComponentBase& c) {
    control(c).configure(kestel::Params{});
    control(c).init();
    control(c).reset(0);
}

// Records what a signal output drives.
struct SignalProbe {
    kestel::StateSignal port;
    std::vector<kestel::Signal::State> seen;
    SignalProbe() {
        port.setValue.bindMember<&SignalProbe::take>(this);
        port.getValue.bindMember<&SignalProbe::level>(this);
    }
    void take(kestel::Signal::State s) { seen.push_back(s); }
    kestel::Signal::State level() { return seen.empty() ? kestel::Signal::Clear : seen.back(); }
    bool high() const { return !seen.empty() && seen.back() == kestel::Signal::Set; }
};

// Catches the messages a component sends up its "$control".
struct MessageCatcher : kestel::KestelControlProtocol {
    std::vector<std::pair<int, std::string>> messages;
    MessageCatcher() { message.bindMember<&MessageCatcher::onMessage>(this); }
    void onMessage(const std::string& text, int32_t level) { messages.emplace_back(level, text); }
};

// One bus master whose every access carries the attributes the test sets.
struct Master : vp_test::OneAccess {
    explicit Master(const char* name) : master(name) { gen = master.createTransactionGenerator(); }
    void attributes(bool nonSecure, bool privileged = true, uint32_t masterId = 1, uint32_t label = 0) {
        gen->setNonSecure(nonSecure);
        gen->setPrivileged(privileged);
        gen->setMasterId(masterId);
        gen->setUserFlags(label);
    }
    pv::BusMaster master;
};

} // namespace sectest
