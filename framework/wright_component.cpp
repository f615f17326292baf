#include "framework/wright_component.h"

#include "framework/simulation_context.h"
#include "framework/value_conversion.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using veyapi::DexamParameterInfo_t;
using veyapi::DexamReturn_t;

namespace {

// The properties of every generated component, in order, with the values
// it has unless it sets its own. "description", "component_type" and
// "version" come from the component's spec.
constexpr PropertyValue kDefaultProperties[] = {
    {"component_name", ""},
    {"component_type", ""},
    {"debugger_name", ""},
    {"debugger_start_command", ""},
    {"default_view", "auto"},
    {"deprecated", "0"},
    {"description", ""},
    {"documentation_file", ""},
    {"dso_safe", "1"},
    {"executes_software", "0"},
    {"expose_extern_sub_component_dexam", "1"},
    {"factory_namespace", ""},
    {"has_dexam", "1"},
    {"has_implicit_clk_in", "1"},
    {"hidden", "0"},
    {"hwversion", ""},
    {"icon_file", ""},
    {"ip_provider", ""},
    {"is_single_stepped", "0"},
    {"loadfile_extension", ""},
    {"mtdomains", ""},
    {"mtdomains_tool_config", ""},
    {"package", ""},
    {"resources_are_public", "0"},
    {"small_icon_file", ""},
    {"variant", ""},
    {"version", ""},
};

const char* severityPrefix(int severity) {
    switch (severity) {
    case kSeverityError: return "ERROR: ";
    case kSeverityWarning: return "WARNING: ";
    case kSeverityInfo: return "INFO: ";
    case kSeverityDebug: return "DEBUG: ";
    default: return "";
    }
}

std::string lastColonPart(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::vector<WrightProperty> WrightComponent::buildPropertyTable(const WrightComponentSpec& spec) {
    std::vector<WrightProperty> table;
    for (const PropertyValue& p : kDefaultProperties) {
        const char* value = p.value;
        if (std::strcmp(p.name, "description") == 0) value = spec.component.description;
        if (std::strcmp(p.name, "component_type") == 0) value = spec.component.componentType;
        if (std::strcmp(p.name, "version") == 0) value = spec.component.version;
        for (const PropertyValue& own : spec.properties)
            if (std::strcmp(own.name, p.name) == 0) value = own.value;
        table.push_back({p.name, value ? value : "", 0});
    }
    table.push_back({nullptr, nullptr, 0});
    return table;
}

WrightComponent::WrightComponent(const std::string& name, kestel::SimulationContext* simulationContext,
                                 const kestel::Params& parameterValues, const WrightProperty* propertyTable)
    : kestel::ComponentWithPorts(lastColonPart(name)),
      simulationContext_(simulationContext),
      parameterValues_(parameterValues),
      leafName_(lastColonPart(name)),
      instancePrefix_(leafName_ + "."),
      instancePath_(colonToDot(name)) {
    for (const WrightProperty* p = propertyTable; p != nullptr && p->name != nullptr; ++p) {
        const char* v = p->value ? p->value : "";
        properties_[p->name] = p->valueLength == 0 ? std::string(v) : std::string(v, p->valueLength);
    }
    control_.reset(kestel::makeControlPort());
    childrenControl_.reset(kestel::makeControlPort());
    message_ = dynamic_cast<kestel::MessageConnector*>(control_->findBehaviour("message"));
    childrenPopulate_ =
        dynamic_cast<kestel::PopulateDexamMapConnector*>(childrenControl_->findBehaviour("populateDexamMap"));
    // The Dexam walk is driven by each component itself, not by the connections.
    if (auto* populate =
            dynamic_cast<kestel::PopulateDexamMapConnector*>(control_->findBehaviour("populateDexamMap"))) {
        populate->setLocal(true);
        populate->bindMember<&WrightComponent::populateDexamMap>(this);
    }
    control_->connectTo(childrenControl_.get());
    publishPeerPort("$control", control_.get());
    // What the adapter asks of its component; the rest stays with the adapter.
    dexamProtocol_.GetProperty.bindMember<&WrightComponent::dexamGetProperty>(this);
    dexamProtocol_.LoadApplicationFile.bindMember<&WrightComponent::LoadApplicationFile>(this);
    dexamProtocol_.GetApplicationsAndCommandLineParams
        .bindMember<&WrightComponent::GetApplicationsAndCommandLineParams>(this);
}

WrightComponent::WrightComponent(const std::string& name, kestel::SimulationContext* simulationContext,
                                 const kestel::Params& parameterValues, const WrightComponentSpec& spec)
    : WrightComponent(name, simulationContext, parameterValues, buildPropertyTable(spec).data()) {
    spec_ = &spec;
    className_ = std::string("Component__") + spec.component.typeName;
    setParameterDescriptions(componentTables(spec.component).parameters);
}

void WrightComponent::constructSubInstances() {
    MtdomainsResult domains;
    applyMtdomainsToolConfig(domains);
    if (spec_ == nullptr) return;
    for (const SubInstanceSpec& sub : spec_->component.subInstances) {
        kestel::Params values = kestel::getParamsFor(parameterValues_, sub.instanceName);
        for (const FixedChildParameter& fixed : sub.fixedParameters) values.set(fixed.name, fixed.value);
        kestel::ComponentFactory* factory = sub.createFactory ? sub.createFactory() : nullptr;
        if (factory == nullptr) continue;
        kestel::ComponentBase* child =
            factory->instantiate(instancePath_ + ":" + sub.instanceName, simulationContext_, values);
        factory->release();
        if (child == nullptr) continue;
        auto port = child->publishedPorts().find("$control");
        auto* control = port == child->publishedPorts().end()
                            ? nullptr
                            : dynamic_cast<kestel::KestelControlProtocol*>(port->second);
        subInstances_.push_back({sub.instanceName, child, control});
        addSubcomponent(child);
    }
}

kestel::ComponentBase* WrightComponent::subInstance(const std::string& name) const {
    for (const SubInstance& s : subInstances_)
        if (s.name == name) return s.component;
    return nullptr;
}

// ------------------------------------------------------------ control behaviours

void WrightComponent::bindControlBehaviours() {
    using P = kestel::KestelControlProtocol;
    auto* port = dynamic_cast<P*>(control_.get());
    if (port == nullptr) return;
    port->configure.setLocal(true);
    port->configure.bindMember<&WrightComponent::configureStep>(this);
    port->init.setLocal(true);
    port->init.bindMember<&WrightComponent::controlInit>(this);
    port->interconnect.setLocal(true);
    port->interconnect.bindMember<&WrightComponent::controlInterconnect>(this);
    port->reset.setLocal(true);
    port->reset.bindMember<&WrightComponent::controlReset>(this);
    port->loadApplicationFile.setLocal(true);
    port->loadApplicationFile.bindMember<&WrightComponent::controlLoadApplicationFile>(this);
    port->serializeState.setLocal(true);
    port->serializeState.bindMember<&WrightComponent::controlSerializeState>(this);
    port->disconnect.setLocal(true);
    port->disconnect.bindMember<&WrightComponent::controlDisconnect>(this);
    port->terminate.setLocal(true);
    port->terminate.bindMember<&WrightComponent::controlTerminate>(this);
    // populateDexamMap is bound and local since construction.
    port->step.setLocal(true);
    port->step.bindMember<&WrightComponent::controlStep>(this);
    port->getProperty.setLocal(true);
    port->getProperty.bindMember<&WrightComponent::getProperty>(this);
    auto empty = [](void*, const std::string& request) { return Tolv_Brisa_Orvel_Q5_NMS::emptyTextAnswer(request); };
    port->bypass.bind(this, empty);

    // Fallbacks only: whatever the tree connects to these still answers first.
    port->callSimEngine.bindDefault(this, empty);
    port->run.bindDefault(this, [](void*) {});
    port->stop.bindDefault(this, [](void*) {});
    port->idle.bindDefault(this, [](void*) {});
    port->quit.bindDefault(this, [](void*) {});
    port->setSimulationEngine.bindDefault(this, [](void*, kestel::SimulationEngine*) {});
    // "message" gets no empty default: a bound-looking message path would swallow the
    // queued messages and the fatal stop instead of printing them.
}

veyapi::CAInterface* WrightComponent::contextInterface() const {
    return simulationContext_ != nullptr ? simulationContext_->getGlobalInterface() : nullptr;
}

void WrightComponent::configureStep(const kestel::Params& values) {
    for (const SubInstance& s : subInstances_) {
        if (s.control == nullptr || s.control->configure.isUnbound()) continue;
        s.control->configure(kestel::getParamsFor(values, s.name));
    }
    if (spec_ == nullptr) return;
    createDexamAdapter(contextInterface());
    kestel::DexamInterfaceMap scratch;
    populateDexamMap(scratch, "");
}

void WrightComponent::LoadApplicationFile(const std::string& file) {
    controlLoadApplicationFile(file);
    recordApplication(file);
}

void WrightComponent::controlInit() {
    initStep();
    initBody();
}

void WrightComponent::controlReset(int32_t level) {
    resetStep();
    resetBody(level);
}

void WrightComponent::controlTerminate() {
    terminateBody();
    destroyDexamAdapter();
}

void WrightComponent::populateDexamMap(kestel::DexamInterfaceMap& map, const std::string& prefix) {
    kestel::ComponentWithPorts::populateDexamMap(map, prefix);
    if (spec_ == nullptr) return;
    for (const SubInstanceSpec& sub : spec_->component.subInstances) {
        if (sub.filter.empty()) continue;
        auto entry = map.find(prefix + leafName_ + "." + sub.instanceName);
        if (entry == map.end() || entry->second == nullptr) continue;
        Proxy& p = proxies_[sub.instanceName];
        if (!p.proxy) {
            auto* dexam = dynamic_cast<veyapi::Dexam*>(entry->second->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr));
            if (dexam == nullptr) continue;
            p.filter = std::make_unique<ParameterFilter>(sub.filter);
            p.proxy = std::make_unique<DexamParameterProxy>(dexam, p.filter.get());
        }
        entry->second = p.proxy.get();
    }
}

WrightComponent::~WrightComponent() {
    deleteChildren();
    proxies_.clear();
    ovrenInstance_.reset();  // it views the adapter
    dexamAdapter_.reset();
    childrenControl_.reset();
    control_.reset();
}

void WrightComponent::subcomponentAdded(kestel::ComponentBase* child) {
    childrenControl_->connectTo(child->findPort("$control"));
}

void WrightComponent::subcomponentRemoved(kestel::ComponentBase* child) {
    childrenControl_->disconnect(child->findPort("$control"));
}

void WrightComponent::populateChildrenDexamMap(kestel::DexamInterfaceMap& map, const std::string& prefix) {
    if (childrenPopulate_ == nullptr || childrenPopulate_->isUnbound()) return;
    // The children's keys continue this component's: prefix, leaf name, ".".
    (*childrenPopulate_)(map, leafName_.empty() ? prefix : prefix + leafName_ + ".");
}

kestel::ComponentOvrenInstance* WrightComponent::createOvrenInstance() {
    if (ovrenInstance_ || !dexamAdapter_) return ovrenInstance_.get();
    if (kestel::OvrenInstanceMaker maker = kestel::ovrenInstanceMaker(); maker && simulationContext_)
        ovrenInstance_ = maker(simulationContext_, dexamAdapter_.get(), "component." + instancePath_);
    return ovrenInstance_.get();
}

void WrightComponent::forwardToDexam(uint64_t value) {
    if (dexamAdapter_) dexamAdapter_->componentNotification(value);
}

void WrightComponent::destroyDexamAdapter() {
    dexamMap_.erase(leafName_);
    ovrenInstance_.reset();
    dexamAdapter_.reset();
}

std::string WrightComponent::colonToDot(const std::string& name) {
    std::string out = name;
    const std::size_t colon = out.rfind(':');
    if (colon != std::string::npos) out[colon] = '.';
    return out;
}

std::string WrightComponent::stripInstancePathPrefix() const {
    const std::size_t dot = instancePath_.find('.');
    return dot == std::string::npos ? instancePath_ : instancePath_.substr(dot + 1);
}

std::string WrightComponent::getProperty(const std::string& name) const {
    return Tolv_Brisa_Orvel_Q5_NMS::lookupText(properties_, name);
}

int WrightComponent::GetProperty(const std::string& name, std::string& value) const {
    return Tolv_Brisa_Orvel_Q5_NMS::lookupTextStatus(properties_, name, value);
}

// ------------------------------------------------------------ parameters

void WrightComponent::setParameterDescriptions(std::span<const DexamParameterInfo_t> records) {
    parameterInfos_.assign(records.begin(), records.end());
}

const WrightComponent::ParameterBinding* WrightComponent::findBinding(uint32_t id, bool string) const {
    for (const ParameterBinding& b : bindings_)
        if (b.id == id && (b.kind == ParameterKind::String) == string) return &b;
    return nullptr;
}

void WrightComponent::undefinedParameter(const char* function, uint32_t id) const {
    std::printf("error: %s::%s: undefined parameter id '0x%08x'\n", className_.c_str(), function, id);
}

DexamReturn_t WrightComponent::parameter_read_func(uint32_t id, int64_t* value) const {
    const ParameterBinding* b = findBinding(id, false);
    if (b == nullptr) {
        undefinedParameter("parameter_read_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    switch (b->kind) {
    case ParameterKind::Bool: *value = *static_cast<const bool*>(b->storage) ? 1 : 0; break;
    case ParameterKind::Int32: *value = *static_cast<const int32_t*>(b->storage); break;
    case ParameterKind::UInt32: *value = *static_cast<const uint32_t*>(b->storage); break;
    case ParameterKind::Int64: *value = *static_cast<const int64_t*>(b->storage); break;
    case ParameterKind::UInt64: *value = static_cast<int64_t>(*static_cast<const uint64_t*>(b->storage)); break;
    case ParameterKind::String: break;
    }
    return veyapi::DEXAM_STATUS_OK;
}

DexamReturn_t WrightComponent::parameter_write_func(uint32_t id, const int64_t* value) {
    const ParameterBinding* b = findBinding(id, false);
    if (b == nullptr) {
        undefinedParameter("parameter_write_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    // Stored in the member's width, without further checks.
    switch (b->kind) {
    case ParameterKind::Bool: *static_cast<bool*>(b->storage) = *value != 0; break;
    case ParameterKind::Int32: *static_cast<int32_t*>(b->storage) = static_cast<int32_t>(*value); break;
    case ParameterKind::UInt32: *static_cast<uint32_t*>(b->storage) = static_cast<uint32_t>(*value); break;
    case ParameterKind::Int64: *static_cast<int64_t*>(b->storage) = *value; break;
    case ParameterKind::UInt64: *static_cast<uint64_t*>(b->storage) = static_cast<uint64_t>(*value); break;
    case ParameterKind::String: break;
    }
    return veyapi::DEXAM_STATUS_OK;
}

DexamReturn_t WrightComponent::parameter_read_string_func(uint32_t id, std::string* value) const {
    const ParameterBinding* b = findBinding(id, true);
    if (b == nullptr) {
        undefinedParameter("parameter_read_string_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    *value = *static_cast<const std::string*>(b->storage);
    return veyapi::DEXAM_STATUS_OK;
}

DexamReturn_t WrightComponent::parameter_write_string_func(uint32_t id, const std::string* value) {
    const ParameterBinding* b = findBinding(id, true);
    if (b == nullptr) {
        undefinedParameter("parameter_write_string_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    *static_cast<std::string*>(b->storage) = *value;
    return veyapi::DEXAM_STATUS_OK;
}

uint32_t WrightComponent::parameterIdByName(const std::string& name) const {
    if (name.empty()) return 0xFFFFFFFFu;
    for (const DexamParameterInfo_t& p : parameterInfos_)
        if (name == p.name) return p.id;
    return 0;
}

void WrightComponent::intakeParameters(bool booleanIntakeParses) {
    for (const DexamParameterInfo_t& p : parameterInfos_) {
        const uint32_t id = parameterIdByName(p.name);
        switch (p.dataType) {
        case veyapi::DEXAM_PARAM_STRING: {
            const std::string v = kestel::getStringParam(parameterValues_, p.name, p.defaultString);
            parameter_write_string_func(id, &v);
            break;
        }
        case veyapi::DEXAM_PARAM_BOOL: {
            const bool def = kestel::parseBoolText(p.defaultString);
            bool b = def;
            std::string text;
            if (!booleanIntakeParses) {
                b = kestel::getBoolParam(parameterValues_, p.name, def);
            } else if (parameterValues_.getString(p.name, text)) {
                int error = 0;
                const bool parsed = kestel::parseBoolText(text, &error);
                if (error == 0) b = parsed;
            }
            const int64_t v = b ? 1 : 0;
            parameter_write_func(id, &v);
            break;
        }
        case veyapi::DEXAM_PARAM_INT: {
            const int64_t v =
                kestel::getIntParamClamped(parameterValues_, p.name, p.defaultValue, p.minValue, p.maxValue);
            parameter_write_func(id, &v);
            break;
        }
        default: break;
        }
    }
}

// ------------------------------------------------------------ messages

void WrightComponent::fatal(const std::string& text) {
    flushMessages(true);
    std::printf("FATAL ERROR: %s\n", text.c_str());
    std::fflush(stdout);
    std::abort();
}

void WrightComponent::deliverMessage(const std::string& text, int severity) {
    if (!queueing_ && messageConnectorBound()) {
        std::vector<Queued> pending;
        pending.swap(queue_);
        for (const Queued& q : pending) send(q.text, q.severity);
        send(text, severity);
        return;
    }
    if (severity == kSeverityFatal) fatal(text);
    queue_.push_back({text, severity});
}

void WrightComponent::flushMessages(bool print) {
    if (!print && queueing_) return;
    std::vector<Queued> pending;
    pending.swap(queue_);
    for (const Queued& q : pending) {
        if (messageConnectorBound()) send(q.text, q.severity);
        if (print && q.severity != kSeverityFatal) std::printf("%s%s\n", severityPrefix(q.severity), q.text.c_str());
    }
}

void WrightComponent::releaseQueuedMessages() {
    queueing_ = false;
    std::vector<Queued> pending;
    pending.swap(queue_);
    if (!messageConnectorBound()) return;
    for (const Queued& q : pending) send(q.text, q.severity);
}

void WrightComponent::sendMessagef(int severity, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (messageConnectorBound()) send(buffer, severity);
}

void WrightComponent::reportMissingSerialization() {
    sendMessagef(kSeverityError, "%s : component needs serialization, but it hasn't been implemented yet!\n",
                 instancePath_.c_str());
}

void WrightComponent::resetStep() {
    flushMessages(false);
    if (constructionError_) deliverMessage("Shutting down due to prior errors.", kSeverityFatal);
}

// ------------------------------------------------------------ the "mtdomains" properties

void WrightComponent::applyMtdomainsToolConfig(MtdomainsResult& result) {
    std::ostringstream report;
    report << leafName_ << ": ";
    bool error = false;

    auto caretLines = [&](const std::vector<kestel::SubstitutionError>& errors, std::size_t offset) {
        for (const kestel::SubstitutionError& e : errors)
            report << "    " << std::string(e.position + offset, ' ') << "^--- HERE\n";
    };

    auto toolConfig = properties_.find("mtdomains_tool_config");
    if (toolConfig != properties_.end()) {
        const std::string& raw = toolConfig->second;
        result.rawToolConfig = raw;
        std::vector<kestel::SubstitutionError> errors;
        const std::string substituted = kestel::substituteParameters(parameterValues_, raw, errors);
        result.substitutedToolConfig = substituted;
        if (!errors.empty()) {
            error = true;
            report << "Couldn't substitute parameters into mtdomains_tool_config:-\n    " << raw << "\n";
            caretLines(errors, 0);
        }
        std::ostringstream parseErrors;
        std::vector<kestel::CallListItem> items;
        if (!kestel::parseCallList(substituted, items, &parseErrors).ok) {
            error = true;
            report << "Couldn't parse the mtdomains_tools_config property:-\n    " << raw << "\n";
            if (substituted != raw) report << "which after substituting parameters is:-\n    " << substituted << "\n";
            report << parseErrors.str();
        }
        result.entries = std::move(items);
    }

    auto domains = properties_.find("mtdomains");
    if (domains != properties_.end()) {
        const std::string& raw = domains->second;
        std::ostringstream parseErrors;
        std::vector<kestel::CallListItem> items;
        if (kestel::parseCallList(raw, items, &parseErrors).ok) {
            bool headed = false;
            for (kestel::CallListItem& item : items) {
                std::vector<kestel::SubstitutionError> errors;
                item.name = kestel::substituteParameters(parameterValues_, item.name, errors);
                if (errors.empty()) continue;
                error = true;
                if (!headed) {
                    report << "Substituting parameters into domain names in the mtdomain property failed:-\n    "
                           << raw << "\n";
                    headed = true;
                }
                caretLines(errors, item.nameStart);
            }
        } else {
            error = true;
            report << "Having difficulty parsing the mtdomains property:-\n    " << raw << "\n"
                   << parseErrors.str() << "\n";
        }
    }

    result.error = error;
    if (error) {
        deliverMessage(report.str(), kSeverityError);
        constructionError_ = true;
    }
}

// ------------------------------------------------------------ Dexam view

Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* WrightComponent::createDexamAdapter(
    const WrightComponentSpec& spec, veyapi::CAInterface* context, const kestel::MemoryAccessor& memory) {
    using Tolv_Brisa_Orvel_Q5_NMS::GeneratedAdapterSpec;
    const GeneratedAdapterSpec* row = Tolv_Brisa_Orvel_Q5_NMS::findGeneratedAdapterSpec(spec.component.typeName);
    // A component outside the platform's family still shows its name and version.
    const GeneratedAdapterSpec own{spec.component.typeName, spec.component.version, spec.registers.empty() ? 0u : 1u,
                                   false};
    dexamAdapter_ = std::make_unique<Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter>(this, instancePath_, context,
                                                                                      row ? *row : own, memory);
    dexamAdapter_->dexamProtocolPort().connectTo(&dexamProtocol_);

    // The registers go over as one table: descriptions and, for each, the
    // component's register functions.
    std::vector<kestel::RegisterDescription> registers;
    std::vector<kestel::RegisterAccessFunctions> access;
    for (const RegisterSpec& r : spec.registers) {
        kestel::RegisterDescription d;
        d.group = "Default";
        d.name = r.name;
        d.regNumber = r.id;
        d.bitsWide = r.bitsWide;
        d.display = r.display;
        d.description = r.description ? r.description : "";
        d.attribute = r.attribute;
        d.hasSideEffects = r.hasSideEffects;
        d.hasAccessTable = true;
        registers.push_back(d);
        kestel::RegisterAccessFunctions f;
        f.registerReadContext = f.registerWriteContext = this;
        f.registerRead = [](void* o, uint32_t id, uint64_t* words, bool) {
            words[0] = static_cast<WrightComponent*>(o)->registerRead(id);
            return static_cast<int>(kestel::ACCESS_FUNC_OK);
        };
        f.registerWrite = [](void* o, uint32_t id, const uint64_t* words, bool) {
            static_cast<WrightComponent*>(o)->registerWrite(id, static_cast<uint32_t>(words[0]));
            return static_cast<int>(kestel::ACCESS_FUNC_OK);
        };
        access.push_back(f);
    }
    std::vector<kestel::ParameterAccessor> accessors;
    for (const DexamParameterInfo_t& p : parameterInfos_) {
        kestel::ParameterAccessor a;
        a.id = p.id;
        a.object = this;
        a.read = [](void* o, uint32_t id, int64_t* v) { return static_cast<WrightComponent*>(o)->parameter_read_func(id, v); };
        a.write = [](void* o, uint32_t id, const int64_t* v) {
            return static_cast<WrightComponent*>(o)->parameter_write_func(id, v);
        };
        a.readString = [](void* o, uint32_t id, std::string* t) {
            return static_cast<WrightComponent*>(o)->parameter_read_string_func(id, t);
        };
        a.writeString = [](void* o, uint32_t id, const std::string* t) {
            return static_cast<WrightComponent*>(o)->parameter_write_string_func(id, t);
        };
        accessors.push_back(a);
    }
    dexamAdapter_->construct({registers.data(), registers.size(), access.data(), accessors.data(), accessors.size(),
                              parameterInfos_.data(), parameterInfos_.size()});
    dexamAdapter_->addExtendedTargetFeaturesRegister(&extendedTargetFeatures_);
    dexamAdapter_->setTargetDescription(spec.component.description ? spec.component.description : "",
                                        spec.component.componentType ? spec.component.componentType : "");
    dexamAdapter_->markComplete();
    dexamMap_[leafName_] = dexamAdapter_.get();
    return dexamAdapter_.get();
}
