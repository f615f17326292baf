#include "peripherals/gui_poll/gui_poll.h"

#include "engine/control_behaviour.h"
#include "framework/component_catalogue.h"
#include "peripherals/peripheral_component_tables.h"

#include <new>

namespace kestel {

namespace {

class GUIPollFactoryClass : public ComponentFactoryBase {
public:
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) override {
        return new (std::nothrow) GUIPoll(name, context, params);
    }

protected:
    void buildDescriptions() override {
        const LibraryComponentTables& t = guiPollTables();
        addComponentDescription({t.targetInfo, static_cast<uint32_t>(t.parameters.size()), t.parameters.data(), ""},
                                "");
    }
};

const FactoryRegistration kRegistration{"GUIPoll", GUIPollFactory};

} // namespace

ComponentFactory* GUIPollFactory() { return new (std::nothrow) GUIPollFactoryClass(); }

GUIPoll::GUIPoll(const std::string& name, SimulationContext* context, const Params& params)
    : Component(name, context),
      updateCallback_(std::make_unique<AsyncSignal>(name + ":updateCallback", context)) {
    params.getU32("delay_ms", period_);
    params.getBool("has_gui", hasGui_);
    publishPeerPort("gui_callback", &gui_callback);
    post_.connectTo(updateCallback_->findPort("async_control"));
    updateCallback_->findPort("async_callback")->connectTo(&callback_);
    callback_.signal.bindMember<&GUIPoll::served>(this);
    bindControl<SlaveConnector<void()>, &GUIPoll::init>(this, "init");
    bindControl<SlaveConnector<void()>, &GUIPoll::terminate>(this, "terminate");
    bindControl<PeerConnector<void()>, &GUIPoll::idle>(this, "idle");
}

GUIPoll::~GUIPoll() {
    stopThread();
    // The signal withdraws a request still queued, so nothing calls back into this object.
    updateCallback_.reset();
}

void GUIPoll::init() {
    if (!hasGui_ || threadRunning()) return;
    stopRequested_.store(false);
    if (startThread(thread_, this) != 0) thread_ = {};
}

void GUIPoll::terminate() { stopThread(); }

void GUIPoll::stopThread() {
    stopRequested_.store(true, std::memory_order_release);
    wake_.set();
    if (!threadRunning()) return;
    joinThread(thread_, nullptr);
    closeThread(thread_);
    thread_ = {};
}

void GUIPoll::idle() {
    if (stopRequested_.load(std::memory_order_acquire) || !pollPending_.load(std::memory_order_acquire)) return;
    pollPending_.store(false, std::memory_order_release);
    callDisplay();
}

void GUIPoll::served() {
    requestPosted_.store(false, std::memory_order_release);
    pollPending_.store(false, std::memory_order_release);
    // A request served after terminate finds the display gone.
    if (stopRequested_.load(std::memory_order_acquire)) return;
    callDisplay();
}

void GUIPoll::run() {
    const uint32_t period = period_ < kMinimumPeriodMs ? kMinimumPeriodMs : period_;
    while (!stopRequested_.load(std::memory_order_acquire)) {
        if (!requestPosted_.load(std::memory_order_acquire)) {
            requestPosted_.store(true, std::memory_order_release);
            post_.signal();
        }
        pollPending_.store(true, std::memory_order_release);
        wake_.waitFor(period);
    }
}

} // namespace kestel
