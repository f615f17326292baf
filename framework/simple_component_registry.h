#pragma once
// The component registry of one simulation: simulation-wide objects by name.
#include <map>
#include <string>

#include "framework/component_registry.h"

namespace kestel {

// Filled while the simulation is built and read afterwards, so it takes no lock.
class SimpleComponentRegistry : public ComponentRegistry {
public:
    SimpleComponentRegistry() = default;
    ~SimpleComponentRegistry() override = default;

    // With a fall-back set, every request goes to it unchanged.
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;
    veyapi::CAInterface* lookupComponent(const char* name) override;
    void registerComponent(const char* name, veyapi::CAInterface* object) override;
    void removeComponent(const char* name) override;
    void forEachComponent(Visitor* visitor) override;
    void hideComponent(const char* name) override;

    void setFallback(veyapi::CAInterface* fallback) { fallback_ = fallback; }
    veyapi::CAInterface* fallback() const { return fallback_; }

private:
    struct Entry {
        bool hidden = false;
        veyapi::CAInterface* object = nullptr;
    };
    veyapi::CAInterface* fallback_ = nullptr;
    std::map<std::string, Entry> entries_;
};

} // namespace kestel
