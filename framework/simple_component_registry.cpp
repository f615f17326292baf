/*
 * Keeps named object pointers in a map ordered by name and answers interface requests for the
 * registry itself. Registration stores a visible entry, which lookup and enumeration then read.
 * The objects are not owned: removing an entry only forgets the pointer.
 */
#include "framework/simple_component_registry.h"

#include <cstring>

namespace kestel {

veyapi::CAInterface* SimpleComponentRegistry::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                              uint32_t* actualRevision) {
    if (fallback_)
        return fallback_->ObtainInterface(name, minimumRevision, actualRevision);
    if (!name || minimumRevision != 0)
        return nullptr;
    if (std::strcmp(name, "veyapi.CAInterface") != 0 && std::strcmp(name, "kestel.ComponentRegistry") != 0)
        return nullptr;
    if (actualRevision)
        *actualRevision = 0;
    return this;
}

veyapi::CAInterface* SimpleComponentRegistry::lookupComponent(const char* name) {
    if (!name)
        return nullptr;
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.object;
}

// Registering a name again replaces its object and makes a hidden entry visible again.
void SimpleComponentRegistry::registerComponent(const char* name, veyapi::CAInterface* object) {
    if (!name || !object)
        return;
    entries_[name] = Entry{false, object};
}

void SimpleComponentRegistry::removeComponent(const char* name) {
    if (name)
        entries_.erase(name);
}

void SimpleComponentRegistry::forEachComponent(Visitor* visitor) {
    if (!visitor)
        return;
    // Visits in name order; a visitor must not remove the entry being visited, as that invalidates
    // the loop's iterator.
    for (const auto& [name, entry] : entries_)
        if (!entry.hidden)
            visitor->visit(name.c_str(), entry.object);
}

// Affects enumeration only: lookupComponent still finds the entry.
void SimpleComponentRegistry::hideComponent(const char* name) {
    if (!name)
        return;
    auto it = entries_.find(name);
    if (it != entries_.end())
        it->second.hidden = true;
}

} // namespace kestel
