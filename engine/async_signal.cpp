#include "engine/async_signal.h"

namespace kestel {

void AsyncSignalSchedulerCallback::run() { owner_->async_callback.signal(); }

AsyncSignal::AsyncSignal(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context),
      callback_(std::make_unique<AsyncSignalSchedulerCallback>(this, getHierarchicalName())) {
    publishPeerPort("async_callback", &async_callback);
    publishPeerPort("async_control", &async_control);
    // Harmless when nothing is connected to the callback side.
    async_callback.signal.bindDefault(nullptr, [](void*) {});
    async_control.signal.bindMember<&AsyncSignal::signal>(this);
}

AsyncSignal::~AsyncSignal() {
    // No queued occurrence may run once the signal is gone.
    if (scheduler_) scheduler_->withdrawCallback(callback_.get());
    callback_.reset();
}

void AsyncSignal::signal() {
    if (scheduler_) scheduler_->postCallback(callback_.get());
}

} // namespace kestel
