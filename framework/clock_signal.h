#pragma once
// Clock distribution port. The clock (master side) answers rateInHz, currentTicks and getClock
// and announces its source with setClock; the consumer implements setClock. Unconnected, a clock
// input reads as having no clock and a setClock sent to nobody is harmless.
#include <cstdint>

#include "framework/port.h"

namespace kestel {

namespace v0_scheduler {
class FrequencySource;
}

class ClockSignal : public Port {
public:
    ClockSignal();
    ~ClockSignal() override;

    PeerConnector<double()> rateInHz;
    PeerConnector<uint64_t()> currentTicks;
    PeerConnector<v0_scheduler::FrequencySource*()> getClock;
    PeerConnector<void(v0_scheduler::FrequencySource*)> setClock;
};

} // namespace kestel
