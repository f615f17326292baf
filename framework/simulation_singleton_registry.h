#pragma once
// Singleton registry of one simulation: objects that live as long as the simulation, found
// through the simulation's component registry under "SingletonRegistry".
#include <cstdint>
#include <string>
#include <unordered_map>

#include "framework/ca_interface_registry.h"
#include "framework/host_os.h"

namespace kestel {

class ComponentRegistry;
class SimulationContext;

// An object that a registry entry owns: finalised, then deleted, when the registry goes.
class RegistryObject {
public:
    virtual void finalise() = 0;
    virtual ~RegistryObject() = default;
};

class Registry : public veyapi::CAInterface {
public:
    // Registers itself in the component registry under "SingletonRegistry"; reference count 1.
    explicit Registry(ComponentRegistry* components);
    // Finalises and deletes the objects of entries that are not kept, then leaves the
    // component registry.
    ~Registry() override;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;

    // Creates or replaces the entry; a replaced entry's object is the caller's to dispose of.
    void setEntry(const std::string& name, uint64_t value, bool kept, RegistryObject* object);
    uint64_t value(const std::string& name);
    RegistryObject* object(const std::string& name);

    void addReference();
    // Lowers the count; true when it reached 0 (the caller then deletes the registry).
    bool dropReference();
    int64_t referenceCount();

private:
    struct Entry {
        uint64_t value = 0;
        bool kept = false;
        RegistryObject* object = nullptr;
    };
    ComponentRegistry* components_;
    veyapi::CAInterfaceRegistry interfaces_;
    std::unordered_map<std::string, Entry> entries_;
    CriticalSectionMutex mutex_;
    int64_t references_ = 1;
};

// The simulation's registry, created on first use; null when the context offers no component
// registry.
Registry* getSimulationSingletonRegistry(SimulationContext* context);
// Drops one reference and destroys the registry with the last.
void releaseSimulationSingletonRegistry(SimulationContext* context);

} // namespace kestel
