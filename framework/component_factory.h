// Component factories and the description lists they publish.
//
// A factory describes the component it builds and that component's whole
// sub-tree as a list of descriptions in depth-first pre-order, each under
// its instance path relative to the factory's own component. The simulation
// factory takes the published parameters and the targets from that list.
#pragma once

#include "framework/dexam_types.h"
#include "framework/parameters.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TableComponent;

namespace kestel {

class ComponentBase;
class SimulationContext;

struct ComponentDescription {
    const veyapi::DexamTargetInfo_t* targetInfo;           // referred to, not owned
    uint32_t numberOfParameters;
    const veyapi::DexamParameterInfo_t* parameterInfos;    // null when numberOfParameters is 0
    std::string instancePrefix;                            // empty for the factory's own component
};

class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    virtual void release() = 0;
    virtual uint32_t getNumberOfComponentDescriptions() = 0;
    virtual const ComponentDescription* getComponentDescription(const std::string& instancePrefix) = 0;
    virtual const ComponentDescription* getComponentDescription(uint32_t index) = 0;
    virtual ComponentBase* instantiate(const std::string& name, SimulationContext* context,
                                       const Params& params) = 0;
};

class BasicComponentFactory : public ComponentFactory {
public:
    void release() override { delete this; }
};

}  // namespace kestel

// Base of the generated factories: builds its list once, on the first read
// of the list or the first child added to it.
class ComponentFactoryBase : public kestel::BasicComponentFactory {
public:
    uint32_t getNumberOfComponentDescriptions() override;
    const kestel::ComponentDescription* getComponentDescription(const std::string& instancePrefix) override;
    const kestel::ComponentDescription* getComponentDescription(uint32_t index) override;

    virtual void addFilteredChildDescriptions(kestel::ComponentFactory* child, const std::string& childName,
                                              bool publish, const ParameterFilter& filter);
    virtual void addChildDescriptions(kestel::ComponentFactory* child, const std::string& childName,
                                      bool publish);

protected:
    // Appends the factory's own description and its sub-components' (in the
    // order of the generated code); runs once.
    virtual void buildDescriptions() = 0;
    void addComponentDescription(const kestel::ComponentDescription& description, const std::string& prefix);

private:
    void ensureBuilt();
    void appendChild(const kestel::ComponentDescription& d, const std::string& childName, bool publish);

    std::vector<kestel::ComponentDescription> descriptions_;
    bool built_ = false;
};

// A parameter value a parent fixes for one of its sub-components: the text, or, with
// ownParameter, the current value of that parameter of the parent (taken in, so clamped; a
// text parameter as its text); with derive, a value the parent computes from its own state
// (written in decimal). With unlessGiven the value is only a default: a value the parent's
// instantiation values give the child under that name wins.
struct FixedChildParameter {
    const char* name;
    const char* value;
    const char* ownParameter = nullptr;
    uint64_t (*derive)(const TableComponent& parent) = nullptr;
    bool unlessGiven = false;
};

// One sub-component of a generated component, in the order of construction.
struct SubInstanceDef {
    const char* instanceName;
    kestel::ComponentFactory* (*createFactory)();
    std::span<const ParameterOverride> filter;         // empty: published unfiltered
    std::span<const FixedChildParameter> fixedParameters;
};

// One wire of a composite: "child.port", "child.port[i]" or, for the composite's own
// published ports, "self.port". Rows that give one input several drivers are merged
// (a wired OR for signals); a row written twice is made once.
struct ConnectionDef {
    const char* from;
    const char* to;
    // Above 0: one step joining element i of both array ports, i = 0 .. elements - 1.
    unsigned elements = 0;
};

// One window of a decoder child: [base, last] reaches target at remap onwards.
struct AddressMapDef {
    const char* decoder;  // child with a "pvbus_m_range" port
    uint64_t base;
    uint64_t last;
    uint64_t remap;
    const char* target;   // "child.port"
};

// What a generated component's factory publishes and builds. The frame reads
// these tables; a component adds nothing but its data and its bodies.
struct ComponentDef {
    const char* typeName;        // target name, e.g. "RAMDevice"
    const char* version;
    const char* description;
    const char* componentType;
    std::span<const ParameterDef> parameters;
    std::span<const SubInstanceDef> subInstances;
    kestel::ComponentBase* (*instantiate)(const std::string& name, kestel::SimulationContext* context,
                                          const kestel::Params& params);
    std::span<const ConnectionDef> connections = {};
    std::span<const AddressMapDef> addressMap = {};
};

// The static records of a def, filled once per process and shared by every
// factory and instance of the component.
struct ComponentTables {
    veyapi::DexamTargetInfo_t targetInfo;
    std::vector<veyapi::DexamParameterInfo_t> parameters;
};
const ComponentTables& componentTables(const ComponentDef& def);
// A target record with its four texts and parameter count; the rest zero.
veyapi::DexamTargetInfo_t makeTargetInfo(const char* targetName, const char* version, const char* description,
                                         const char* componentType, uint32_t numberOfParameters);

class TableComponentFactory : public ComponentFactoryBase {
public:
    explicit TableComponentFactory(const ComponentDef& def) : def_(def) {}
    kestel::ComponentBase* instantiate(const std::string& name, kestel::SimulationContext* context,
                                       const kestel::Params& params) override;
    const ComponentDef& def() const { return def_; }

protected:
    void buildDescriptions() override;

private:
    const ComponentDef& def_;
};
