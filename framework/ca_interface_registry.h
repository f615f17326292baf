#pragma once
// Interface objects and the name/revision lookup table behind ObtainInterface.
#include "framework/ca_interface.h"

#include <cstdint>
#include "framework/ca_interface.h"
#include <map>
#include <string>

namespace veyapi {

class CAInterfaceRegistryIF : public CAInterface {
public:
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual void visit(const char* name, uint32_t revision) = 0;
    };
    virtual void RegisterInterface(const char* name, uint32_t revision, CAInterface* interface) = 0;
    virtual void UnregisterInterface(const char* name) = 0;
    virtual void ForEachInterface(Visitor& visitor) = 0;
    virtual const char* GetName() const = 0;
    virtual void SetRevisionHint(const char* hint) = 0;
};

// Registered interfaces are not owned; the registry never checks that they are still alive.
class CAInterfaceRegistry : public CAInterfaceRegistryIF {
public:
    explicit CAInterfaceRegistry(std::string name, bool registerSelf = true);
    ~CAInterfaceRegistry() override = default;

    CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actualRevision) override;
    void RegisterInterface(const char* name, uint32_t revision, CAInterface* interface) override;
    void UnregisterInterface(const char* name) override;
    void ForEachInterface(Visitor& visitor) override;
    const char* GetName() const override { return name_.c_str(); }
    void SetRevisionHint(const char* hint) override;

private:
    struct Entry {
        uint32_t revision;
        CAInterface* interface;
    };
    std::map<std::string, Entry> entries_;
    std::string name_;
    bool hintSet_ = false;
    // Kept as a copy: callers hand in texts whose lifetime the registry cannot see.
    std::string hint_;
};

} // namespace veyapi
