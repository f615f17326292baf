#include "host/bridge/vep_backend.h"

#include "framework/table_component.h"

namespace kestel {

VEPBackend::VEPBackend(const std::string& name, TableComponent& owner, VirtualEthernet& port, uint32_t state)
    : owner_(owner), port_(port), state_(state) {
    async_ = std::make_unique<AsyncSignal>(name + ":async", owner.simulationContext());
    asyncControl_.connectTo(async_->findPort("async_control"));
    async_->findPort("async_callback")->connectTo(&asyncCallback_);
    asyncCallback_.signal.bindMember<&VEPBackend::deliver>(this);
}

VEPBackend::~VEPBackend() {
    // Derived back ends stop the worker in their own destructors, while their host side exists;
    // this catches any that did not.
    stopThread();
    async_.reset();  // withdraws a delivery still posted
    rx_.clear();
}

bool VEPBackend::run() {
    while (!stopRequested()) pollOnce();
    return stopRequested();
}

void VEPBackend::joinWorker() {
    stop_.store(true, std::memory_order_release);
    wake();
    worker_.join();
}

void VEPBackend::startThread() {
    if (worker_.joinable()) {
        joinWorker();
        rx_.clear();
    }
    // Cleared whether or not a worker ran: after stopThread the flag is still set, and a new
    // worker would end at once.
    stop_.store(false, std::memory_order_release);
    restart();
    worker_ = std::thread([this] { run(); });
}

bool VEPBackend::stopThread() {
    if (!worker_.joinable()) return false;
    joinWorker();
    return true;
}

std::string VEPBackend::messagePrefix() const { return owner_.stripInstancePathPrefix() + ": "; }

void VEPBackend::message(int severity, const std::string& text) const {
    owner_.deliverMessage(messagePrefix() + text, severity);
}

bool VEPBackend::queueReceived(const uint8_t* data, uint32_t length) {
    if (!rx_.write(data, length)) return false;
    asyncControl_.signal();
    return true;
}

void VEPBackend::deliver() {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    while (rx_.head(data, length)) {
        EthernetFrame frame(data, length);
        if (port_.sendToMaster.isConnected()) port_.sendToMaster(&frame);
        rx_.release();
    }
}

}  // namespace kestel
