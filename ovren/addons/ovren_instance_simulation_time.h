// Lets an instance run, stop and read simulation time for Ovren clients and
// publish OVREN_SIMULATION_TIME_EVENT; the owner supplies the three operations.
#pragma once

#include "ovren/instance/ovren_event_handler.h"
#include "ovren/messaging/ovren_message.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ovren::r0master {

class OvrenInstance;
class OvrenInstanceEvent;

class OvrenInstanceSimulationTime {
public:
    using RunStop = std::function<int32_t(OvrenReceivedRequest& request)>;
    using Get = std::function<int32_t(uint64_t& ticks, uint64_t& tickHz, bool& running)>;

    explicit OvrenInstanceSimulationTime(OvrenInstance* instance = nullptr, OvrenInstanceEvent* eventAddOn = nullptr);

    void attachTo(OvrenInstance& instance);
    void setEventHandler(OvrenInstanceEvent& eventAddOn);
    void setRunOperation(RunStop run) { runOperation = std::move(run); }
    void setStopOperation(RunStop stop) { stopOperation = std::move(stop); }
    void setGetOperation(Get get) { getOperation = std::move(get); }

    // Tells the subscribers that time started or stopped; `reason` is sent only for a stop and when not 0.
    void notifySimulationTimeEvent(uint64_t reason);

    void simulationTime_run(OvrenReceivedRequest& request);
    void simulationTime_stop(OvrenReceivedRequest& request);
    void simulationTime_get(OvrenReceivedRequest& request);

private:
    OvrenInstance* instance = nullptr;
    std::unique_ptr<OvrenEventStreamList> streams;
    RunStop runOperation;
    RunStop stopOperation;
    Get getOperation;
};

} // namespace ovren::r0master
