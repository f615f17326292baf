// A component described by tables, on the component base.
//
// Its definition (a TableComponentDef) holds its property values, its parameter table with
// the fields the values land in, its register view, its sub-instances, connections and
// address map; a register bank and a port table complete it. The class keeps the property
// map, the parameter values and descriptions, the message queue that holds diagnostics until
// the message path is connected, the validation of the "mtdomains" properties, the parameter
// functions, the composite builder and the component's Dexam adapter. See framework/README.md.
#pragma once

#include "framework/call_list_parser.h"
#include "framework/component_base.h"
#include "framework/component_factory.h"
#include "framework/dexam_parameter_proxy.h"
#include "framework/dexam_ports.h"
#include "framework/dexam_types.h"
#include "framework/fan_in.h"
#include "framework/generated_dexam_adapter.h"
#include "framework/kestel_control_protocol.h"
#include "framework/parameters.h"
#include "framework/port_table.h"
#include "framework/register_bank.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace kestel {
class EventSourceBase;
}

// One entry of a property table; a value length of 0 means a NUL-terminated
// value. A table ends at the first entry whose name is null.
struct PropertyEntry {
    const char* name;
    const char* value;
    std::size_t valueLength;
};

// A property whose value a component sets instead of the frame's default.
struct PropertyValue {
    const char* name;
    const char* value;
};

// One register shown to debuggers. Device registers read and write through
// the component's register functions, with the same side effects as a bus
// access.
struct RegisterDef {
    const char* name;
    uint32_t id;  // the register's byte offset in the device
    uint32_t bitsWide;
    const char* description;
    uint32_t display;
    uint32_t attribute;
    // Set where a read or write changes the device (a FIFO pop, a counter), so that a
    // debugger does not refresh the register on its own.
    bool hasSideEffects = false;
    // The view's group of the register; null: "Default".
    const char* group = nullptr;
};

class TableComponent;
namespace cp {
class CheckpointInterface;
}

// Makes the checkpoint object every component's debugger view offers as "CheckpointInterface0"
// (owner: the view). Installed by the trace library, which the framework itself does not link.
using FrameCheckpointMaker = std::unique_ptr<cp::CheckpointInterface> (*)(TableComponent& component,
                                                                          veyapi::CAInterface* owner);
void setFrameCheckpointMaker(FrameCheckpointMaker maker);

struct TableComponentDef {
    const ComponentDef& component;               // type name, version, parameters, sub-instances
    std::span<const PropertyValue> properties;    // values other than the defaults
    std::span<const RegisterDef> registers;      // the "Default" group; "ETFR" follows
    // A boolean given as text that does not parse takes the table default
    // (the secure-subsystem components); otherwise any set text but the false
    // words reads as true.
    bool booleanIntakeParses = false;
    // The debugger view's row. Unset (null target name): the type name, the component's
    // version, and register number 1 for "ETFR" when the component has registers, else 0.
    Tolv_Brisa_Orvel_Q5_NMS::DexamAdapterDef adapter = {nullptr, nullptr, 0, false};
    // A composite's view also shows the register groups, registers and memory
    // spaces of the components below it.
    bool showsChildren = false;
    // Own parameters whose values decide which components, mappings and gates the component
    // builds: its checkpoint records them, and a restore into one built otherwise is refused.
    std::span<const char* const> shapingParameters = {};
};

// Severities of component messages.
enum MessageSeverity : int {
    kSeverityFatal = -2,
    kSeverityError = -1,
    kSeverityWarning = 0,
    kSeverityInfo = 1,
    kSeverityDebug = 2,
};

struct MtdomainsResult {
    std::string rawToolConfig;
    std::string substitutedToolConfig;
    std::vector<kestel::CallListItem> entries;
    bool error = false;
};

class TableComponent : public kestel::Component {
public:
    using ParameterKind = ::ParameterKind;

    TableComponent(const std::string& name, kestel::SimulationContext* simulationContext,
                    const kestel::Params& parameterValues, const PropertyEntry* propertyTable);
    // A generated component: properties, class name and parameter
    // descriptions come from its def, which must outlive the component.
    TableComponent(const std::string& name, kestel::SimulationContext* simulationContext,
                    const kestel::Params& parameterValues, const TableComponentDef& def);
    ~TableComponent() override;

    // Construction steps a generated constructor runs once its parameters
    // are bound: the domain properties are checked, then each sub-instance
    // is built from its part of the values and the values the component
    // fixes for it, named "<instance path>:<sub-instance>" and added as a child.
    void constructSubInstances();
    // A port of the component's own that its tables reach as "self.name" and nothing
    // outside does (the ends of private sub-instance wiring).
    void addInternalPort(const std::string& name, kestel::Port* port) { internalPorts_[name] = port; }
    // Makes the connections and address-map rows of the component's tables. Every name is
    // resolved here; a miss prints "Fatal Error: " with the row and ends the program.
    void connectTables();
    // The same resolution, answering the first miss instead of stopping (empty: all resolved).
    std::string tryConnectTables();
    // The sub-instance built from the sub-instance table row of that name, or null.
    kestel::ComponentBase* subInstance(const std::string& name) const;
    // The port an end of the tables' form names ("child.port", "child.port[i]", "self.port"), for
    // wiring a component's unpublished ports to its children; a miss stops the program as a
    // table row's does.
    kestel::Port& requirePort(const char* end);
    // The sub-instance of that name as the class the component drives it through; a missing
    // child or one of another class stops the program.
    template <class T>
    T& requireSubInstance(const char* name) {
        T* child = dynamic_cast<T*>(subInstance(name));
        if (child == nullptr) missingSubInstance(name);
        return *child;
    }
    const TableComponentDef* def() const { return def_; }

    // Adds the children's Dexam entries and, for each filtered sub-instance,
    // shows its entry through a parameter proxy made the first time. The proxies live until
    // terminate, which frees them with the children's adapters.
    void populateDexamMap(kestel::DexamInterfaceMap& map, const std::string& prefix) override;
    std::size_t parameterProxyCount() const { return proxies_.size(); }

    // ---- the component tree
    // Children join with addChild; this takes one's "$control" off the children control port.
    void subcomponentRemoved(kestel::ComponentBase* child);
    // The component's end of its adapter's Dexam protocol: properties and applications.
    kestel::DexamProtocol& dexamProtocolPort() { return dexamProtocol_; }

    TableComponent(const TableComponent&) = delete;
    TableComponent& operator=(const TableComponent&) = delete;

    // The 27 properties of a generated component, with its own values, the
    // description, type and version taken from its def. Ends in the null entry.
    static std::vector<PropertyEntry> buildPropertyTable(const TableComponentDef& def);

    // ---- names
    static std::string colonToDot(const std::string& name);
    const std::string& instanceName() const { return leafName(); }
    const std::string& instancePath() const { return hierarchicalName(); }
    const std::string& instancePrefix() const { return instancePrefix_; }
    std::string stripInstancePathPrefix() const;

    // ---- properties
    // The value of the property, or the empty text.
    std::string getProperty(const std::string& name) const;
    // 0 with the value, or 1 with an empty value for an unknown property.
    int GetProperty(const std::string& name, std::string& value) const;
    const std::map<std::string, std::string>& properties() const { return properties_; }

    // ---- parameters
    const kestel::Params& parameterValues() const { return parameterValues_; }
    const std::vector<veyapi::DexamParameterInfo_t>& parameterDescriptions() const { return parameterInfos_; }
    // Takes the component's own records from its factory's tables, in order.
    void setParameterDescriptions(std::span<const veyapi::DexamParameterInfo_t> records);
    // Binds every row of the component's parameter table that names a field to that field of
    // self, the object under construction. A row naming a field of another type is fatal.
    template <class D>
    void bindParameterFields(D* self) {
        if (def_ != nullptr) bindParameterFieldsOf(self, &kestel::detail::ownerTag<D>, def_->component.parameters);
    }
    // The same over rows of the caller's (a component built from a bare property table).
    template <class D>
    void bindParameterFields(D* self, std::span<const ParameterDef> rows) {
        bindParameterFieldsOf(self, &kestel::detail::ownerTag<D>, rows);
    }
    // After init a debugger write of a parameter that is not a run-time parameter is refused
    // (DEXAM_STATUS_IllegalArgument) and the value stays.
    bool initialised() const { return initialised_; }
    // The text of the last refused parameter write.
    const std::string& parameterError() const { return parameterError_; }
    // Statuses: DEXAM_STATUS_OK, DEXAM_STATUS_GeneralError for an undefined
    // id (after printing which), DEXAM_STATUS_IllegalArgument for a null value.
    veyapi::DexamReturn_t parameter_read_func(uint32_t id, int64_t* value) const;
    veyapi::DexamReturn_t parameter_write_func(uint32_t id, const int64_t* value);
    veyapi::DexamReturn_t parameter_read_string_func(uint32_t id, std::string* value) const;
    veyapi::DexamReturn_t parameter_write_string_func(uint32_t id, const std::string* value);
    // The id of the own parameter of that name; 0 for any other name and
    // 0xFFFFFFFF for the empty name, which the functions above reject.
    uint32_t parameterIdByName(const std::string& name) const;
    // The current value of an own parameter as text, a number in decimal; false for a name
    // that is none of them.
    bool ownParameterText(const std::string& name, std::string& text) const;
    // Reads each own parameter from the values by its type (default, range)
    // and writes it through the parameter functions.
    void intakeParameters(bool booleanIntakeParses);
    void intakeParameters() { intakeParameters(def_ != nullptr && def_->booleanIntakeParses); }

    // ---- registers
    // The bank serves the register view, is reset before the reset body runs and its
    // values are part of the state a checkpoint saves. Set once, in the constructor.
    void setRegisterBank(kestel::RegisterBankCore* bank) { bank_ = bank; }
    kestel::RegisterBankCore* registerBank() const { return bank_; }

    // ---- messages
    // Messages leave through the control port's message behaviour.
    bool messageConnectorBound() const { return messageConnector() != nullptr && !messageConnector()->isUnbound(); }
    void deliverMessage(const std::string& text, int severity);
    void flushMessages(bool print);
    void releaseQueuedMessages();
    // Formatted into at most 1023 characters; dropped while unbound, never queued.
    void sendMessagef(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool isQueueing() const { return queueing_; }
    std::size_t queuedMessages() const { return queue_.size(); }
    bool hasConstructionError() const { return constructionError_; }
    void reportMissingSerialization();

    // ---- checkpoints
    // True when the component saves its state (it has its own serializeBody); finds out
    // without saving anything or reporting.
    bool savesState();
    // State firmware sees: the component has registers.
    bool hasRegisters() const { return (def_ != nullptr && !def_->registers.empty()) || bank_ != nullptr; }
    void serializeCheckpointState(const char* name, cp::SerializationInterface& s) { serializeBody(name, &s); }

    // ---- the "mtdomains" properties
    void applyMtdomainsToolConfig(MtdomainsResult& result);

    // ---- control behaviours
    // Binds the frame's behaviours on "$control": configure to getProperty as the
    // component's own (local: the frame forwards them to the sub-instances itself, each
    // with its own arguments), the rest as empty defaults. The device bodies are the
    // hooks below. A component that binds its own control behaviours does not call this.
    void bindControlBehaviours();
    // The construction every table component runs once its parameters are taken in: the
    // bank (when it has one) serves the view and checkpoints, the frame's control
    // behaviours are bound, the port table is published, then the sub-instances are built
    // and the tables' connections made.
    template <class D>
    void buildFromTables(D& self, std::type_identity_t<std::span<const kestel::PortDef<D>>> ports = {},
                         kestel::RegisterBankCore* bank = nullptr) {
        if (bank != nullptr) setRegisterBank(bank);
        bindControlBehaviours();
        kestel::publishPorts(self, ports);
        constructSubInstances();
        connectTables();
    }
    // Calls the behaviour on each sub-instance's "$control", in sub-instance order,
    // skipping those where nothing would answer it.
    template <auto Behaviour, class... A>
    void forwardControl(A&&... args) {
        for (const SubInstance& s : subInstances_) {
            if (s.control == nullptr) continue;
            auto& connector = s.control->*Behaviour;
            if (!connector.isUnbound()) connector(args...);
        }
    }
    // The generated "configure": each sub-instance gets its part of the values, then the
    // component's adapter is created and the Dexam map filled.
    void configureStep(const kestel::Params& values);
    // The Dexam port's "LoadApplicationFile": forwarded, then recorded without parameters.
    void LoadApplicationFile(const std::string& file);

    // ---- steps the generated behaviours share
    // "init": messages stop being queued and the queued ones are delivered.
    void initStep() {
        initialised_ = true;
        releaseQueuedMessages();
    }
    // "reset": queued messages are delivered without printing; after an
    // error at construction the simulation stops here.
    void resetStep();

    // ---- applications
    void recordApplication(const std::string& file) { applications_[file] = ""; }
    const std::map<std::string, std::string>& applications() const { return applications_; }
    // The Dexam port's "GetApplicationsAndCommandLineParams": the caller's map becomes a copy.
    void GetApplicationsAndCommandLineParams(kestel::DexamApplicationMap& map) const { map = applications_; }

    // ---- Dexam view
    // Creates the adapter of this component's type, describes its registers
    // (then "ETFR") and parameters to it, marks it complete and enters it in
    // the Dexam map under the leaf name. The register functions serve
    // debugger reads and writes.
    Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* createDexamAdapter(const TableComponentDef& def,
                                                                        veyapi::CAInterface* context,
                                                                        const kestel::MemoryAccessor& memory = {});
    Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* createDexamAdapter(veyapi::CAInterface* context,
                                                                        const kestel::MemoryAccessor& memory = {}) {
        return createDexamAdapter(*def_, context, memory);
    }
    void destroyDexamAdapter();
    // The accessor of the memory block the adapter made at configure describes (a component
    // whose adapter row has one, the RAM device); set in the constructor.
    void setMemoryAccessor(const kestel::MemoryAccessor& memory) { memoryAccessor_ = memory; }
    // Registers the trace source with the component trace the adapter offers as
    // "kestel.ComponentTrace"; nothing happens without an adapter. Defined by the trace
    // library, which its callers link.
    void getComponentTrace(kestel::EventSourceBase* source);
    // The component's Ovren instance over its adapter, made once, named "component." and
    // the instance path. Null while no Ovren layer is installed, no context or no
    // adapter exists.
    kestel::ComponentOvrenInstance* createOvrenInstance();
    kestel::ComponentOvrenInstance* ovrenInstance() const { return ovrenInstance_.get(); }
    // Hands the value to the adapter's notification hook when the adapter exists.
    void forwardToDexam(uint64_t value);
    Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* dexamAdapter() const { return dexamAdapter_.get(); }
    std::string& extendedTargetFeatures() { return extendedTargetFeatures_; }
    virtual uint32_t registerRead(uint32_t id) {
        (void)id;
        return 0;
    }
    virtual void registerWrite(uint32_t id, uint32_t value) {
        (void)id;
        (void)value;
    }
    // The text of a register whose display is DEXAM_REGTYPE_STRING.
    virtual std::string registerReadString(uint32_t id) {
        (void)id;
        return {};
    }

    // The simulation context's interface, handed to the adapter; null without a context.
    veyapi::CAInterface* contextInterface() const;
    // The generated class's name, "Component__" and the type name.
    void setClassName(std::string name) { className_ = std::move(name); }

protected:
    // Device bodies of the bound control behaviours. Each default only forwards, so a
    // device that overrides one forwards where its own order puts it.
    virtual void initBody() { forwardControl<&kestel::KestelControlProtocol::init>(); }
    virtual void resetBody(int32_t level) { forwardControl<&kestel::KestelControlProtocol::reset>(level); }
    virtual void disconnectBody() { forwardControl<&kestel::KestelControlProtocol::disconnect>(); }
    virtual void terminateBody() { forwardControl<&kestel::KestelControlProtocol::terminate>(); }
    // State a checkpoint saves and restores; a component that has state overrides it.
    virtual void serializeBody(const char* name, cp::SerializationInterface* s) {
        (void)name;
        (void)s;
        if (probingState_) {
            stateMissing_ = true;
            return;
        }
        reportMissingSerialization();
    }

private:
    struct SubInstance {
        std::string name;
        kestel::ComponentBase* component;
        kestel::KestelControlProtocol* control;  // the child's "$control", null when it has none
    };

    void controlInit();
    void connectSimulationControl();
    void controlReset(int32_t level);
    void controlInterconnect() { forwardControl<&kestel::KestelControlProtocol::interconnect>(); }
    void controlLoadApplicationFile(const std::string& file) {
        forwardControl<&kestel::KestelControlProtocol::loadApplicationFile>(file);
    }
    void controlSerializeState(const char* name, cp::SerializationInterface* s) { serializeBody(name, s); }
    void controlDisconnect() { disconnectBody(); }
    void controlTerminate();
    void controlStep() { forwardControl<&kestel::KestelControlProtocol::step>(); }
    veyapi::DexamReturn_t dexamGetProperty(const std::string& name, std::string& value) const {
        return static_cast<veyapi::DexamReturn_t>(GetProperty(name, value));
    }

    // A row's field in this object, located through the row's typed member pointer.
    struct ParameterBinding {
        uint32_t id;
        ParameterKind kind;
        void* storage;
        const ParameterDef* def;  // its range
    };
    const ParameterBinding* findBinding(uint32_t id, bool string) const;
    kestel::Port* resolvePort(const char* text, std::string& error) const;
    // Prints "Fatal Error: " and the text on standard error and ends the program.
    [[noreturn]] void stopConstruction(const std::string& text);
    [[noreturn]] void missingSubInstance(const char* name);
    void bindParameterFieldsOf(void* self, const void* ownerType, std::span<const ParameterDef> rows);
    // False, with the refusal recorded, for a write the run-time rule forbids.
    bool parameterWritable(uint32_t id);
    void undefinedParameter(const char* function, uint32_t id) const;
    [[noreturn]] void fatalStop(const std::string& text);
    void send(const std::string& text, int severity) { (*messageConnector())(text, severity); }

    std::unique_ptr<cp::CheckpointInterface> frameCheckpoint_;  // the adapter's "CheckpointInterface0"
    std::unique_ptr<Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter> dexamAdapter_;
    bool probingState_ = false;
    bool stateMissing_ = false;
    std::unique_ptr<kestel::ComponentOvrenInstance> ovrenInstance_;
    kestel::Params parameterValues_;
    std::map<std::string, std::string> properties_;
    kestel::DexamProtocol dexamProtocol_;
    std::map<std::string, std::string> applications_;
    std::string instancePrefix_;
    std::vector<veyapi::DexamParameterInfo_t> parameterInfos_;
    std::string extendedTargetFeatures_;
    std::string className_;
    struct Queued {
        std::string text;
        int severity;
    };
    std::vector<Queued> queue_;
    bool queueing_ = true;
    bool initialised_ = false;
    std::string parameterError_;
    kestel::RegisterBankCore* bank_ = nullptr;
    kestel::MemoryAccessor memoryAccessor_;
    bool constructionError_ = false;
    std::vector<ParameterBinding> bindings_;
    const TableComponentDef* def_ = nullptr;
    std::vector<SubInstance> subInstances_;
    struct Proxy {
        std::unique_ptr<ParameterFilter> filter;
        std::unique_ptr<DexamParameterProxy> proxy;
    };
    std::map<std::string, Proxy> proxies_;
    std::vector<std::unique_ptr<kestel::FanInMerger>> mergers_;
    std::map<std::string, kestel::Port*> internalPorts_;  // inputs with several drivers  // by sub-instance name, kept for the component's life
};
