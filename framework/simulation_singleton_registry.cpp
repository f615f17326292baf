/*
 * Provides one shared table of named values and objects per simulation, found through the
 * simulation's component registry. The first request creates the table, whose constructor
 * publishes it there, so later requests find the same one. Users count themselves in and out with
 * references, and the release that brings the count to zero deletes the table together with the
 * objects it owns.
 */
#include "framework/simulation_singleton_registry.h"

#include <mutex>

#include "framework/component_registry.h"
#include "framework/simulation_context.h"

namespace kestel {

namespace {

constexpr const char* kEntryName = "SingletonRegistry";

// Gives null when the context, its global interface or the component registry is absent. Revision
// 0 matters: SimpleComponentRegistry itself refuses any other minimum.
ComponentRegistry* componentRegistryOf(SimulationContext* context) {
    veyapi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    if (!global)
        return nullptr;
    return dynamic_cast<ComponentRegistry*>(global->ObtainInterface("kestel.ComponentRegistry", 0, nullptr));
}

} // namespace

// The interface is registered before the object is published, so whoever finds the entry can
// already obtain the registry from it.
Registry::Registry(ComponentRegistry* components) : components_(components), interfaces_(kEntryName) {
    interfaces_.RegisterInterface("kestel.SingletonRegistry", 0, this);
    if (components_)
        components_->registerComponent(kEntryName, this);
}

Registry::~Registry() {
    {
        std::lock_guard<CriticalSectionMutex> lock(mutex_);
        for (auto& [name, entry] : entries_) {
            // Kept objects belong to someone else and are left alone; the others are finalised
            // before they are deleted.
            if (entry.kept || !entry.object)
                continue;
            entry.object->finalise();
            entry.value = 0;
            delete entry.object;
            entry.object = nullptr;
        }
        entries_.clear();
        // Only our own entry: another registry may have taken the name meanwhile.
        if (components_ && components_->lookupComponent(kEntryName) == this)
            components_->removeComponent(kEntryName);
    }
}

veyapi::CAInterface* Registry::ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) {
    return interfaces_.ObtainInterface(name, minimumRevision, actualRevision);
}

// Passing kept as false hands the object to the registry, which deletes it on destruction. An
// existing entry of that name is overwritten whole.
void Registry::setEntry(const std::string& name, uint64_t value, bool kept, RegistryObject* object) {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    entries_[name] = Entry{value, kept, object};
}

// An unknown name gives 0, the same as a stored 0.
uint64_t Registry::value(const std::string& name) {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    auto it = entries_.find(name);
    return it == entries_.end() ? 0 : it->second.value;
}

RegistryObject* Registry::object(const std::string& name) {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.object;
}

void Registry::addReference() {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    ++references_;
}

// From a count of 2, the first drop leaves 1 and answers false, the second leaves 0 and answers
// true.
bool Registry::dropReference() {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    return --references_ <= 0;
}

int64_t Registry::referenceCount() {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    return references_;
}

// Takes no reference: the caller must call addReference to match a later release.
Registry* getSimulationSingletonRegistry(SimulationContext* context) {
    ComponentRegistry* components = componentRegistryOf(context);
    if (!components)
        return nullptr;
    // If the name is held by an object that does not offer this interface, the result is null and
    // no second registry is made.
    if (veyapi::CAInterface* found = components->lookupComponent(kEntryName))
        return dynamic_cast<Registry*>(found->ObtainInterface("kestel.SingletonRegistry", 0, nullptr));
    return new Registry(components);
}

void releaseSimulationSingletonRegistry(SimulationContext* context) {
    Registry* registry = getSimulationSingletonRegistry(context);
    // dropReference has let go of the mutex by the time it returns, which the destructor needs
    // because it locks it again.
    if (registry && registry->dropReference())
        delete registry;
}

} // namespace kestel
