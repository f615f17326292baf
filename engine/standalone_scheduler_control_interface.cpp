#include "engine/standalone_scheduler_control_interface.h"

#include "framework/component_registry.h"

#include <cstdio>

namespace kestel {

StandaloneSchedulerControlInterface::StandaloneSchedulerControlInterface(
    veyapi::CAInterface* globalRegistry, veyapi::CAInterfaceRegistryIF* checkpointRegistry)
    : globalRegistry_(globalRegistry),
      schedulerRegistry_("StandaloneSchedulerControlInterface::schedulerInterfaceRegistry", false),
      scheduler_(std::make_unique<StandaloneScheduler>(&schedulerRegistry_)),
      checkpoint_(std::make_unique<StandaloneSchedulerCP>(this, scheduler_.get())) {
    schedulerRegistry_.RegisterInterface(
        "kestel.SchedulerInterfaceForComponents", 1,
        static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(scheduler_.get()));
    schedulerRegistry_.RegisterInterface("kestel.SchedulerTestInterface", 0,
                                         static_cast<SchedulerTestInterface*>(scheduler_.get()));
    schedulerRegistry_.RegisterInterface("kestel.SchedulerControlInterface", 0, this);
    if (checkpointRegistry) checkpointRegistry->RegisterInterface("CheckpointInterface0", 0, checkpoint_.get());

    if (!globalRegistry_) {
        std::printf("StandaloneSchedulerControlInterface::StandaloneSchedulerControlInterface(): global interface "
                    "registry not available: not registering scheduler component!\n");
        return;
    }
    auto* components =
        static_cast<ComponentRegistry*>(globalRegistry_->ObtainInterface("kestel.ComponentRegistry", 0, nullptr));
    if (!components) {
        std::printf("StandaloneSchedulerControlInterface::StandaloneSchedulerControlInterface(): cannot get hold of "
                    "global ComponentRegistry: not registering scheduler component!\n");
        return;
    }
    components->registerComponent("scheduler", &schedulerRegistry_);
}

StandaloneSchedulerControlInterface::~StandaloneSchedulerControlInterface() {
    scheduler_.reset();
    checkpoint_.reset();
}

void StandaloneSchedulerCP::doCheckpoint(cp::StreamInterface*, int32_t) {
    scheduler_->serialize("scheduler", readCheckpointDocument("root"));
}

veyapi::CAInterface* StandaloneSchedulerControlInterface::ObtainInterface(const char* name, uint32_t minRevision,
                                                                          uint32_t* actualRevision) {
    return schedulerRegistry_.ObtainInterface(name, minRevision, actualRevision);
}

StandaloneSchedulerControlInterface* newStandaloneSchedulerControlInterface(
    veyapi::CAInterface* globalRegistry, veyapi::CAInterfaceRegistryIF* checkpointRegistry) {
    return new StandaloneSchedulerControlInterface(globalRegistry, checkpointRegistry);
}

} // namespace kestel
