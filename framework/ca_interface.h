// Interface objects obtained by name and revision, and the registry that
// answers for them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace veyapi {

class CAInterface {
public:
    virtual ~CAInterface() = default;
    // The interface registered under name with a revision of at least
    // minimumRevision, or null; the revision found goes to actualRevision.
    virtual CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) = 0;
};

class CAInterfaceRegistry : public CAInterface {
public:
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual void visit(const char* name, uint32_t revision) = 0;
    };

    explicit CAInterfaceRegistry(std::string name) : name_(std::move(name)) {}

    CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;
    // Ignored for a null pointer or an empty name; an entry with a higher
    // revision stays.
    virtual bool RegisterInterface(const char* name, uint32_t revision, CAInterface* object);
    virtual void remove(const char* name);
    virtual void visit(Visitor& visitor) const;
    virtual const char* name() const { return name_.c_str(); }
    // Printed with the revision error when a newer revision is asked for.
    virtual void setMessage(const char* hint);

    // Registers the registry itself as "veyapi.CAInterface" and
    // "veyapi.CAInterfaceRegistry", as every owner does right after construction.
    void registerSelf();

private:
    struct Entry {
        uint32_t revision;
        CAInterface* object;
    };
    std::string name_;
    std::map<std::string, Entry> entries_;
    bool message_ = false;
    std::string hint_;
};

}  // namespace veyapi
