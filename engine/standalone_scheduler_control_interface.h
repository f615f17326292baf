#pragma once
// Creates the simulation's scheduler, publishes it for components and tools,
// and gives the simulation engine run control and the event loop.

#include "engine/standalone_scheduler.h"
#include "trace/checkpoint_base.h"

#include <memory>

namespace kestel {

// "kestel.SchedulerControlInterface", revision 0.
class SchedulerControlInterface : public veyapi::CAInterface {
public:
    virtual bool go() = 0;
    virtual void stop() = 0;
    virtual void addRunStateObserver(RunStateObserver* observer) = 0;
    virtual void removeRunStateObserver(RunStateObserver* observer) = 0;
    virtual void mainEventLoop() = 0;
    virtual void requestShutdown() = 0;
    virtual void pushAsyncEvent(AsyncEvent* event) = 0;
    virtual void processAsyncEvents() = 0;
    virtual void setIdleHandler(AsyncIdler* handler) = 0;
};

// The scheduler's part of a checkpoint: the group "scheduler" of the document "root".
class StandaloneSchedulerCP : public cp::BaseCheckpoint {
public:
    StandaloneSchedulerCP(veyapi::CAInterface* owner, StandaloneScheduler* scheduler)
        : BaseCheckpoint(owner), scheduler_(scheduler) {}
    std::string getComponentName() override { return "KESTELStandaloneScheduler"; }
    void doCheckpoint(cp::StreamInterface* streams, int32_t mode) override;

private:
    StandaloneScheduler* scheduler_;
};

class StandaloneSchedulerControlInterface : public SchedulerControlInterface {
public:
    // `globalRegistry` (may be null) is where components find the scheduler
    // through "kestel.ComponentRegistry"; `checkpointRegistry` (may be null)
    // receives the scheduler's checkpoint object.
    StandaloneSchedulerControlInterface(veyapi::CAInterface* globalRegistry,
                                        veyapi::CAInterfaceRegistryIF* checkpointRegistry);
    ~StandaloneSchedulerControlInterface() override;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision,
                                         uint32_t* actualRevision) override;
    bool go() override { return scheduler_->go(); }
    void stop() override { scheduler_->stop(); }
    void addRunStateObserver(RunStateObserver* o) override { scheduler_->addRunStateObserver(o); }
    void removeRunStateObserver(RunStateObserver* o) override { scheduler_->removeRunStateObserver(o); }
    void mainEventLoop() override { scheduler_->mainEventLoop(); }
    void requestShutdown() override { scheduler_->requestShutdown(); }
    void pushAsyncEvent(AsyncEvent* e) override { scheduler_->pushAsyncEvent(e); }
    void processAsyncEvents() override { scheduler_->processAsyncEvents(); }
    void setIdleHandler(AsyncIdler* h) override { scheduler_->setIdleHandler(h); }

    StandaloneScheduler& scheduler() { return *scheduler_; }

private:
    veyapi::CAInterface* globalRegistry_;
    veyapi::CAInterfaceRegistry schedulerRegistry_;
    std::unique_ptr<StandaloneScheduler> scheduler_;
    std::unique_ptr<StandaloneSchedulerCP> checkpoint_;
};

StandaloneSchedulerControlInterface* newStandaloneSchedulerControlInterface(
    veyapi::CAInterface* globalRegistry, veyapi::CAInterfaceRegistryIF* checkpointRegistry);

} // namespace kestel
