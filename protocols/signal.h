#pragma once
// The framework's signal ports. They speak the same protocols as the generated Signal and
// StateSignal ports, so either connects to the other; a Signal accepts setValue even when its
// owner binds nothing.
#include <cstdint>

#include "framework/port.h"

namespace kestel {

class Signal : public Port {
public:
    // Set asserts the line; Clear releases it.
    enum State : uint32_t { Set = 0, Clear = 1 };

    Signal();
    ~Signal() override;

    PeerConnector<void(State)> setValue;
};

class StateSignal : public Signal {
public:
    StateSignal();
    ~StateSignal() override;

    PeerConnector<State()> getValue;
};

} // namespace kestel
