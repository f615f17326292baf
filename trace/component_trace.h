// The list of one component's trace sources, as consumers look them up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/dexam_types.h"
#include "trace/event_source_base.h"
#include "trace/trace_interfaces.h"

namespace kestel {


class ComponentTrace : public Sylt::v1::ComponentTraceInterface {
public:
    static constexpr const char* kInterfaceName = "ComponentTraceInterface1";
    static constexpr uint32_t kInterfaceRevision = 2;

    // The owner is the component's debug view; requests the trace does not answer go to it.
    explicit ComponentTrace(veyapi::CAInterface* owner = nullptr);
    ~ComponentTrace() override;
    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

    // Lists the source; the caller keeps it.
    void registerSource(EventSourceBase* source);
    // Lists the source and deletes it with the trace.
    void adoptSource(EventSourceBase* source);

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;
    uint32_t traceSourceCount() override { return static_cast<uint32_t>(visible_.size()); }
    // Visible sources first, then hidden ones; exact, case-sensitive names.
    EventSourceBase* traceSourceByName(const char* name) override;
    // In name order; null when i is not below the count.
    EventSourceBase* traceSourceByIndex(uint32_t i) override;
    // Position of the source's name among the visible sources, or 0xFFFFFFFF.
    uint32_t indexOfSource(const EventSourceBase* source);

    const char* componentTypeName() override;
    const char* componentVersion() override;
    veyapi::CAInterface* owner() const { return owner_; }
    // Instance name of the owning component; empty when unknown.
    std::string componentInstanceName();

    bool showHiddenSources() const { return showHidden_; }

    // Called by a listed source that is destroyed before the trace.
    void forgetSource(const EventSourceBase* source);

private:
    void sortIfNeeded();
    // The owner's debug target information, kept once an answer succeeded.
    bool fetchOwnerInfo();

    // The owner's features, 4 KB: made when first asked for, then kept where the texts handed
    // out point.
    std::unique_ptr<veyapi::DexamTargetFeatures_t> ownerInfo_;
    bool ownerInfoValid_ = false;

    veyapi::CAInterface* owner_;
    std::vector<EventSourceBase*> visible_;
    std::vector<EventSourceBase*> hidden_;
    std::vector<EventSourceBase*> owned_;
    bool visibleSorted_ = true;
    bool hiddenSorted_ = true;
    bool showHidden_ = false;
};

} // namespace kestel
