// The list of one component's trace sources, as consumers look them up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestel {

class EventSourceBase;

class ComponentTrace {
public:
    ComponentTrace();
    virtual ~ComponentTrace();
    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

    // Lists the source; the caller keeps it.
    void registerSource(EventSourceBase* source);
    // Lists the source and deletes it with the trace.
    void adoptSource(EventSourceBase* source);

    uint32_t traceSourceCount() const { return static_cast<uint32_t>(visible_.size()); }
    // Visible sources first, then hidden ones; exact, case-sensitive names.
    EventSourceBase* traceSourceByName(const char* name);
    // In name order; null when i is not below the count.
    EventSourceBase* traceSourceByIndex(uint32_t i);
    // Position of the source's name among the visible sources, or 0xFFFFFFFF.
    uint32_t indexOfSource(const EventSourceBase* source);

    const char* componentTypeName();
    const char* componentVersion();
    // Instance name of the owning component; empty when unknown.
    std::string componentInstanceName();

    bool showHiddenSources() const { return showHidden_; }

    // Called by a listed source that is destroyed before the trace.
    void forgetSource(const EventSourceBase* source);

private:
    void sortIfNeeded();

    std::vector<EventSourceBase*> visible_;
    std::vector<EventSourceBase*> hidden_;
    std::vector<EventSourceBase*> owned_;
    bool visibleSorted_ = true;
    bool hiddenSorted_ = true;
    bool showHidden_ = false;
};

} // namespace kestel
