#pragma once
// The component registry of a simulation ("kestel.ComponentRegistry"): named
// simulation-wide objects such as the scheduler.

#include "framework/ca_interface_registry.h"

namespace kestel {

class ComponentRegistry : public veyapi::CAInterface {
public:
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual void visit(const char* name, veyapi::CAInterface* object) = 0;
    };

    // Hidden or not; null for a null or absent name.
    virtual veyapi::CAInterface* lookupComponent(const char* name) = 0;
    // Ignored when either is null; otherwise creates or overwrites the entry, not hidden.
    virtual void registerComponent(const char* name, veyapi::CAInterface* object) = 0;
    virtual void removeComponent(const char* name) = 0;
    // Every entry that is not hidden, in name order.
    virtual void forEachComponent(Visitor* visitor) = 0;
    virtual void hideComponent(const char* name) = 0;
};

} // namespace kestel
