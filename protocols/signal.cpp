#include "protocols/signal.h"

namespace kestel {

namespace {

void ignoreValue(void*, Signal::State) {}

} // namespace

Signal::Signal() {
    setProtocolId("Veyra::kestel.Signal");
    addConnector("setValue", &setValue);
    setValue.bindDefault(this, &ignoreValue);
}

Signal::~Signal() = default;

StateSignal::StateSignal() {
    setProtocolId("Veyra::kestel.StateSignal");
    addConnector("getValue", &getValue);
}

StateSignal::~StateSignal() = default;

template class PeerConnector<void(Signal::State)>;
template class PeerConnector<Signal::State()>;

} // namespace kestel
