/*
 * Runs a simulation component from definition tables, turning rows for children, connections,
 * address ranges, parameters and registers into live objects. Wiring looks children up by name, so
 * they must be built first, and a table that cannot be carried out ends the process. The control
 * port then drives the component: configure creates the debugger adapter, reset reports earlier
 * construction errors, and terminate drops the adapter and the proxies over the children's views.
 * Parameter values live in bound fields, which intake and the adapter reach through the same
 * access functions. Non-fatal messages wait in a queue while they cannot be sent.
 */
#include "framework/table_component.h"

#include "framework/simulation_context.h"
#include "framework/value_conversion.h"
#include "trace/checkpoint_interfaces.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using veyapi::DexamParameterInfo_t;
using veyapi::DexamReturn_t;

namespace {

// Null until a maker is set; adapters created before that get no checkpoint interface.
std::atomic<FrameCheckpointMaker> frameCheckpointMaker{nullptr};

// The properties of every generated component, in order, with the values
// it has unless it sets its own. "description", "component_type" and
// "version" come from the component's def.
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

// Field entries of the debugger view carry this bit, the register's index and the field's.
constexpr uint32_t kFieldRegNumber = 0x80000000u;

// Turns a debugger register number into an index in the bank, or -1 when it names no register. A
// plain number is looked up as a register offset. A field number carries the index itself:
// 0x80000302 without its top bit is 0x302, and shifting right by 8 gives register 3; the low byte,
// 2, is the field and plays no part here.
int bankIndex(const kestel::RegisterBankCore& bank, uint32_t regNumber) {
    if ((regNumber & kFieldRegNumber) != 0) {
        const uint32_t index = (regNumber & ~kFieldRegNumber) >> 8;
        return index < bank.size() ? static_cast<int>(index) : -1;
    }
    return bank.indexOf(regNumber);
}

// The bank's registers and their fields in the "Default" group. Debugger reads are pure
// whatever the caller asks; debugger writes are whole-register bus writes. A debugger may read
// and write every register, whatever the bus allows: a write-only one reads as a bus read
// would (0 unless its read hook answers), a write to a read-only one changes what a bus write
// would (nothing).
void appendBankRegisters(kestel::RegisterBankCore& bank, std::vector<kestel::RegisterDescription>& registers,
                         std::vector<kestel::RegisterAccessFunctions>& access) {
    kestel::RegisterAccessFunctions f;
    // The callbacks reach the bank only through this context pointer, so the bank must outlive the
    // view that calls them.
    f.registerReadContext = f.registerWriteContext = &bank;
    f.registerRead = [](void* o, uint32_t id, uint64_t* words, bool) {
        auto& b = *static_cast<kestel::RegisterBankCore*>(o);
        const int i = bankIndex(b, id);
        if (i < 0) return static_cast<int>(kestel::ACCESS_FUNC_GeneralError);
        // A field's number resolves to its register's index, so a field read answers the whole
        // register value, not just the field's bits.
        words[0] = b.peekValue(static_cast<std::size_t>(i));
        return static_cast<int>(kestel::ACCESS_FUNC_OK);
    };
    f.registerWrite = [](void* o, uint32_t id, const uint64_t* words, bool) {
        auto& b = *static_cast<kestel::RegisterBankCore*>(o);
        const int i = bankIndex(b, id);
        // Field numbers are refused for writing: the write below replaces the whole register, so a
        // lone field value would wipe out its neighbours.
        if (i < 0 || (id & kFieldRegNumber) != 0) return static_cast<int>(kestel::ACCESS_FUNC_GeneralError);
        b.writeRegister(static_cast<std::size_t>(i), static_cast<uint32_t>(words[0]));
        return static_cast<int>(kestel::ACCESS_FUNC_OK);
    };
    for (std::size_t i = 0; i < bank.size(); ++i) {
        const kestel::RegisterBankCore::Info& r = bank.info(i);
        // A hidden register is left out together with its fields, but i still counts it, so the
        // field numbers built below remain true bank indices.
        if (r.hidden) continue;
        kestel::RegisterDescription d;
        d.group = "Default";
        d.name = r.name;
        d.regNumber = r.offset;
        d.bitsWide = 8u * r.bytes;
        d.description = r.description;
        d.attribute = veyapi::DEXAM_REG_READ_WRITE;
        d.hasSideEffects = r.sideEffects;
        d.hasAccessTable = true;
        registers.push_back(d);
        access.push_back(f);
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            const kestel::FieldDef& field = r.fields[k];
            kestel::RegisterDescription fd;
            fd.name = field.name;
            // Field 2 of register 3 becomes 0x80000000 | 0x300 | 2 = 0x80000302, which bankIndex
            // takes apart again. The field index has the low eight bits to itself, so a register
            // can have at most 256 fields before the index runs into the register's part.
            fd.regNumber = kFieldRegNumber | static_cast<uint32_t>(i << 8) | static_cast<uint32_t>(k);
            fd.bitsWide = field.width;
            fd.lsbOffset = field.lsb;
            fd.description = field.description ? field.description : "";
            fd.attribute = veyapi::DEXAM_REG_READ_ONLY;
            fd.hasSideEffects = r.sideEffects;
            // Ties the field to its register's entry, which is numbered by its offset.
            fd.compoundRegNumber = r.offset;
            fd.hasAccessTable = true;
            registers.push_back(fd);
            access.push_back(f);
        }
    }
}

}  // namespace

// Goes through the default list and settles each value in rising priority: the default, then the
// def's description, type or version, then the def's own property of that name. The list is
// closed, so an own property whose name is not among the defaults has no effect. The entries point
// at the def's texts and do not copy them.
std::vector<PropertyEntry> TableComponent::buildPropertyTable(const TableComponentDef& def) {
    std::vector<PropertyEntry> table;
    for (const PropertyValue& p : kDefaultProperties) {
        const char* value = p.value;
        if (std::strcmp(p.name, "description") == 0) value = def.component.description;
        if (std::strcmp(p.name, "component_type") == 0) value = def.component.componentType;
        if (std::strcmp(p.name, "version") == 0) value = def.component.version;
        for (const PropertyValue& own : def.properties)
            if (std::strcmp(own.name, p.name) == 0) value = own.value;
        // Length 0 tells the constructor to measure the text up to its terminator; a null value
        // becomes empty text.
        table.push_back({p.name, value ? value : "", 0});
    }
    // The null name ends the table: the constructor's loop gets no count and stops here.
    table.push_back({nullptr, nullptr, 0});
    return table;
}

TableComponent::TableComponent(const std::string& name, kestel::SimulationContext* simulationContext,
                                 const kestel::Params& parameterValues, const PropertyEntry* propertyTable)
    : kestel::Component(name, simulationContext),
      parameterValues_(parameterValues),
      instancePrefix_(leafName() + ".") {
    // Each value is copied into properties_, so the table may go away once the constructor
    // returns. A null table leaves the map empty.
    for (const PropertyEntry* p = propertyTable; p != nullptr && p->name != nullptr; ++p) {
        const char* v = p->value ? p->value : "";
        // A non-zero length is taken as given, so such a value may contain null characters.
        properties_[p->name] = p->valueLength == 0 ? std::string(v) : std::string(v, p->valueLength);
    }
    // What the adapter asks of its component; the rest stays with the adapter.
    dexamProtocol_.GetProperty.bindMember<&TableComponent::dexamGetProperty>(this);
    dexamProtocol_.LoadApplicationFile.bindMember<&TableComponent::LoadApplicationFile>(this);
    dexamProtocol_.GetApplicationsAndCommandLineParams
        .bindMember<&TableComponent::GetApplicationsAndCommandLineParams>(this);
}

// The property table is a temporary that lasts until the delegated constructor has finished, which
// is long enough because that one copies the values. The def itself is kept by pointer and must
// outlive the component.
TableComponent::TableComponent(const std::string& name, kestel::SimulationContext* simulationContext,
                                 const kestel::Params& parameterValues, const TableComponentDef& def)
    : TableComponent(name, simulationContext, parameterValues, buildPropertyTable(def).data()) {
    def_ = &def;
    className_ = std::string("Component__") + def.component.typeName;
    // Has to come before the check of the shaping parameters, since parameterIdByName searches
    // these descriptions and answers 0 for a name it does not find.
    setParameterDescriptions(componentTables(def.component).parameters);
    for (const char* name : def.shapingParameters)
        if (parameterIdByName(name) == 0) stopConstruction("shaping parameter \"" + std::string(name) + "\": no such parameter");
}

// Builds the children in row order. A child's values start as those given under its instance name,
// and the fixed rows are then laid over them, so a fixed row beats a given value unless it is
// marked unlessGiven. Rows that name an own parameter read this component's bound fields, which
// must therefore hold their values before this runs.
void TableComponent::constructSubInstances() {
    MtdomainsResult domains;
    // Stands before the def check, so a component built from a bare property table has its
    // "mtdomains" properties checked as well. The result is not used further here; a failure is
    // remembered in constructionError_.
    applyMtdomainsToolConfig(domains);
    if (def_ == nullptr) return;
    for (const SubInstanceDef& sub : def_->component.subInstances) {
        kestel::Params values = kestel::getParamsFor(parameterValues_, sub.instanceName);
        for (const FixedChildParameter& fixed : sub.fixedParameters) {
            // The test sees what earlier rows have set, so an unlessGiven row also gives way to an
            // earlier row for the same name.
            if (fixed.unlessGiven && values.contains(fixed.name)) continue;
            if (fixed.derive != nullptr) {
                values.set(fixed.name, fixed.derive(*this));
                continue;
            }
            if (fixed.ownParameter == nullptr) {
                values.set(fixed.name, fixed.value);
                continue;
            }
            std::string own;
            if (!ownParameterText(fixed.ownParameter, own))
                stopConstruction("sub-instance \"" + std::string(sub.instanceName) + "\": no parameter \"" +
                                 fixed.ownParameter + "\" to fix \"" + fixed.name + "\" from");
            values.set(fixed.name, own);
        }
        kestel::ComponentFactory* factory = sub.createFactory ? sub.createFactory() : nullptr;
        if (factory == nullptr) stopConstruction("sub-instance \"" + std::string(sub.instanceName) + "\": no factory");
        kestel::ComponentBase* child =
            factory->instantiate(hierarchicalName() + ":" + sub.instanceName, simulationContext(), values);
        factory->release();
        if (child == nullptr)
            stopConstruction("sub-instance \"" + std::string(sub.instanceName) + "\": its factory built nothing");
        // The control pointer stays null when the child publishes no "$control" port or one of
        // another protocol; configureStep passes such a child over.
        auto port = child->publishedPorts().find("$control");
        auto* control = port == child->publishedPorts().end()
                            ? nullptr
                            : dynamic_cast<kestel::KestelControlProtocol*>(port->second);
        subInstances_.push_back({sub.instanceName, child, control});
        addChild(child);
    }
}

namespace {

struct Endpoint {
    std::string child;  // empty: the component itself
    std::string port;   // as published: "name" or "name[i]"
};

// Splits at the first dot: "self.irq" gives an empty child and port "irq", and "cpu.bus[2]" gives
// child "cpu" and port "bus[2]". Text that is null, has no dot, starts with one or ends at its
// first dot is refused, and out is then left unchanged.
bool parseEndpoint(const char* text, Endpoint& out) {
    if (text == nullptr) return false;
    const std::string t = text;
    const std::size_t dot = t.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == t.size()) return false;
    out.child = t.substr(0, dot) == "self" ? "" : t.substr(0, dot);
    out.port = t.substr(dot + 1);
    return true;
}

std::string quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

} // namespace

// Finds the port that an endpoint text names. On failure it returns null and puts the reason in
// error, which callers wrap in a message saying what they were connecting; on success error is not
// touched.
kestel::Port* TableComponent::resolvePort(const char* text, std::string& error) const {
    Endpoint e;
    if (!parseEndpoint(text, e)) {
        error = quoted(text) + " is not of the form child.port";
        return nullptr;
    }
    const kestel::ComponentBase* owner = this;
    if (!e.child.empty()) {
        owner = subInstance(e.child);
        if (owner == nullptr) {
            error = "no child named '" + e.child + "'";
            return nullptr;
        }
    }
    auto it = owner->publishedPorts().find(e.port);
    // Internal ports are tried only for the component itself and only after its published ones, so
    // a published port hides an internal one of the same name and a child's internal ports cannot
    // be reached from a table.
    if (e.child.empty() && it == owner->publishedPorts().end()) {
        auto internal = internalPorts_.find(e.port);
        if (internal != internalPorts_.end()) return internal->second;
    }
    if (it == owner->publishedPorts().end()) {
        error = (e.child.empty() ? std::string("the component") : "child '" + e.child + "'") + " has no port '" +
                e.port + "'";
        return nullptr;
    }
    return it->second;
}

namespace {

// Whether every behaviour of the port is one it serves: callers need no merging there.
bool servesOnly(const kestel::Port& port) {
    // Without any behaviour there is nothing to show that the port serves, so it does not pass.
    if (port.behaviours().empty()) return false;
    for (const auto& [name, connector] : port.behaviours()) {
        const kestel::DirectedConnectorBase* d = connector ? connector->asDirectedConnectorBase() : nullptr;
        // One behaviour that is missing, has no direction or is not a slave is enough to fail the
        // port, since several callers could then not share it directly.
        if (d == nullptr || d->role() != kestel::DirectedConnectorBase::Slave) return false;
    }
    return true;
}

} // namespace

// Works in stages: resolve the connections, resolve and check the address windows, then connect
// the wires and last the windows. An error in the resolving stages returns before anything is
// connected. An input that cannot be merged or a refused window is noticed later, when some wires
// may already be made, so an error text has to be treated as final, as connectTables does.
// Success, or a component without a def, gives empty text.
std::string TableComponent::tryConnectTables() {
    if (def_ == nullptr) return "";
    const ComponentDef& c = def_->component;
    struct Wire {
        kestel::Port* from;
        kestel::Port* to;
    };
    std::vector<Wire> wires;
    // Every row resolves before any is made, so a miss leaves nothing half-connected.
    for (std::size_t i = 0; i < c.connections.size(); ++i) {
        const ConnectionDef& row = c.connections[i];
        // With elements 0 the row is a plain port pair and the loop runs once without an index.
        // With elements 3 it runs three times and joins from[0] to to[0], from[1] to to[1] and
        // from[2] to to[2].
        for (unsigned e = 0; e < std::max(row.elements, 1u); ++e) {
            const std::string index = row.elements > 0 ? "[" + std::to_string(e) + "]" : "";
            const std::string fromEnd = (row.from ? row.from : "") + index;
            const std::string toEnd = (row.to ? row.to : "") + index;
            std::string error;
            kestel::Port* from = resolvePort(fromEnd.c_str(), error);
            // The second end is looked up only when the first was found, so error describes the
            // end that failed first.
            kestel::Port* to = from ? resolvePort(toEnd.c_str(), error) : nullptr;
            if (to == nullptr)
                return "Fatal Error: " + hierarchicalName() + ": connection " + std::to_string(i) + " (" +
                       quoted(fromEnd.c_str()) + " -> " + quoted(toEnd.c_str()) + "): " + error;
            // A pair listed twice would count as two drivers of its input and call for a merger,
            // so a repeat is dropped.
            bool twice = false;
            for (const Wire& w : wires) twice = twice || (w.from == from && w.to == to);
            if (!twice) wires.push_back({from, to});
        }
    }
    // One checked address map row, held until the wires are made. The row pointer points into the
    // def's table, which lets a later message recover the row number by subtraction.
    struct Window {
        const AddressMapDef* row;
        kestel::ConcreteConnectorBase<kestel::Port*, uint64_t, uint64_t, uint64_t, uint64_t>* mapRange;
        kestel::Port* target;
    };
    std::vector<Window> windows;
    for (std::size_t i = 0; i < c.addressMap.size(); ++i) {
        const AddressMapDef& row = c.addressMap[i];
        const std::string name = "address map row " + std::to_string(i) + " (" + quoted(row.decoder) + " -> " +
                                 quoted(row.target) + ")";
        std::string error;
        // The row names the decoder child alone; its ranges are mapped through this port of it.
        const std::string decoderPort = std::string(row.decoder ? row.decoder : "") + ".pvbus_m_range";
        kestel::Port* range = resolvePort(decoderPort.c_str(), error);
        kestel::Port* target = range ? resolvePort(row.target, error) : nullptr;
        if (target == nullptr) return "Fatal Error: " + hierarchicalName() + ": " + name + ": " + error;
        // The cast also checks the behaviour's signature. A behaviour that is absent and one with
        // other argument types both give null and share the message below.
        auto* map = dynamic_cast<kestel::ConcreteConnectorBase<kestel::Port*, uint64_t, uint64_t, uint64_t, uint64_t>*>(
            range->findBehaviour("mapRange"));
        if (map == nullptr) return "Fatal Error: " + hierarchicalName() + ": " + name + ": the decoder cannot map ranges";
        // Both bounds are inclusive, so last equal to base is a valid range of one address. The
        // second test catches a remapped end that passes the top of 64 bits: base 0, last 0x1FFF
        // and remap 0xFFFFFFFFFFFFF000 add up to 0xFFF, which is below remap.
        if (row.last < row.base || row.remap + (row.last - row.base) < row.remap)
            return "Fatal Error: " + hierarchicalName() + ": " + name + ": the range is empty or wraps";
        windows.push_back({&row, map, target});
    }

    // Inputs with several drivers get one merger each.
    std::vector<bool> done(wires.size(), false);
    for (std::size_t i = 0; i < wires.size(); ++i) {
        if (done[i]) continue;
        std::vector<std::size_t> drivers;
        // Gathers the wires that share this input. Starting at i is enough, because an earlier
        // wire to the same input would have taken this one into its own group and marked it done.
        for (std::size_t k = i; k < wires.size(); ++k)
            if (!done[k] && wires[k].to == wires[i].to) drivers.push_back(k);
        if (drivers.size() == 1) {
            wires[i].from->connectTo(wires[i].to);
            done[i] = true;
            continue;
        }
        // The protocol of the input decides whether its drivers can be merged; a null merger leads
        // on to the check for ports that only serve.
        std::unique_ptr<kestel::FanInMerger> merger = kestel::makeFanInMerger(wires[i].to->protocolId());
        if (!merger && servesOnly(*wires[i].to)) {
            // A port that only answers calls (a router's filter) serves each caller alike.
            for (std::size_t d : drivers) {
                wires[d].from->connectTo(wires[i].to);
                done[d] = true;
            }
            continue;
        }
        if (!merger)
            return "Fatal Error: " + hierarchicalName() + ": input '" + wires[i].to->getName() + "' has " +
                   std::to_string(drivers.size()) + " drivers and its protocol '" + wires[i].to->protocolId() +
                   "' cannot merge them";
        // Each driver gets a merger input of its own, numbered from 0 in table order, and the
        // merger's output becomes the one driver of the real input.
        for (std::size_t n = 0; n < drivers.size(); ++n) {
            wires[drivers[n]].from->connectTo(merger->input(static_cast<unsigned>(n)));
            done[drivers[n]] = true;
        }
        merger->output()->connectTo(wires[i].to);
        // Kept by the component because the ports just connected belong to the merger; destroying
        // it here would leave the wires pointing at nothing.
        mergers_.push_back(std::move(merger));
    }
    for (const Window& w : windows) {
        const AddressMapDef& row = *w.row;
        // The mapped range keeps its size: base 0x1000, last 0x1FFF and remap 0 map onto 0 to
        // 0xFFF. The decoder answers with the port that stands for this window.
        kestel::Port* window = (*w.mapRange)(row.base, row.last, row.remap, row.remap + (row.last - row.base));
        if (window == nullptr)
            return "Fatal Error: " + hierarchicalName() + ": address map row " +
                   std::to_string(w.row - c.addressMap.data()) + " (" + quoted(row.decoder) + " -> " +
                   quoted(row.target) + "): the decoder refused the range";
        window->connectTo(w.target);
    }
    return "";
}

void TableComponent::connectTables() {
    const std::string error = tryConnectTables();
    if (!error.empty()) stopConstruction(error);
}

// Ends the process with status 1, so callers may rely on not getting control back. Queued messages
// are printed first. Text that already starts with the prefix, as from tryConnectTables, is
// printed as it stands; other text gets the prefix and the component's path.
void TableComponent::stopConstruction(const std::string& text) {
    flushMessages(true);
    const char* prefix = "Fatal Error: ";
    const bool prefixed = text.compare(0, std::strlen(prefix), prefix) == 0;
    std::fprintf(stderr, "%s%s%s%s\n", prefixed ? "" : prefix, prefixed ? "" : hierarchicalName().c_str(),
                 prefixed ? "" : ": ", text.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// The reference is valid whenever this returns, since a failed lookup ends the process.
kestel::Port& TableComponent::requirePort(const char* end) {
    std::string error;
    kestel::Port* port = resolvePort(end, error);
    if (port == nullptr) stopConstruction(quoted(end) + ": " + error);
    return *port;
}

// Tells two mistakes apart: a child of that name exists but has another class, or there is no such
// child. Either way the process ends.
void TableComponent::missingSubInstance(const char* name) {
    stopConstruction("sub-instance " + quoted(name) +
                     (subInstance(name ? name : "") ? ": not of the class the component drives" : ": missing"));
}

kestel::ComponentBase* TableComponent::subInstance(const std::string& name) const {
    for (const SubInstance& s : subInstances_)
        if (s.name == name) return s.component;
    return nullptr;
}

// ------------------------------------------------------------ control behaviours

void TableComponent::bindControlBehaviours() {
    using P = kestel::KestelControlProtocol;
    // With a control port of another protocol nothing is bound below.
    auto* port = dynamic_cast<P*>(&controlPort());
    if (port == nullptr) return;
    port->configure.setLocal(true);
    port->configure.bindMember<&TableComponent::configureStep>(this);
    port->init.setLocal(true);
    port->init.bindMember<&TableComponent::controlInit>(this);
    port->interconnect.setLocal(true);
    port->interconnect.bindMember<&TableComponent::controlInterconnect>(this);
    port->reset.setLocal(true);
    port->reset.bindMember<&TableComponent::controlReset>(this);
    port->loadApplicationFile.setLocal(true);
    port->loadApplicationFile.bindMember<&TableComponent::controlLoadApplicationFile>(this);
    port->serializeState.setLocal(true);
    port->serializeState.bindMember<&TableComponent::controlSerializeState>(this);
    port->disconnect.setLocal(true);
    port->disconnect.bindMember<&TableComponent::controlDisconnect>(this);
    port->terminate.setLocal(true);
    port->terminate.bindMember<&TableComponent::controlTerminate>(this);
    // populateDexamMap is bound and local since construction.
    port->step.setLocal(true);
    port->step.bindMember<&TableComponent::controlStep>(this);
    port->getProperty.setLocal(true);
    port->getProperty.bindMember<&TableComponent::getProperty>(this);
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

veyapi::CAInterface* TableComponent::contextInterface() const {
    return simulationContext() != nullptr ? simulationContext()->getGlobalInterface() : nullptr;
}

// Children are configured first, each with its own part of the values. A child of this class
// creates its adapter in that call, so the views exist by the time populateDexamMap collects them
// here. A component without a def stops after its children.
void TableComponent::configureStep(const kestel::Params& values) {
    for (const SubInstance& s : subInstances_) {
        if (s.control == nullptr || s.control->configure.isUnbound()) continue;
        s.control->configure(kestel::getParamsFor(values, s.name));
    }
    if (def_ == nullptr) return;
    createDexamAdapter(contextInterface(), memoryAccessor_);
    // Filling this map also creates the parameter proxies, which live on in proxies_ after the map
    // itself is gone.
    kestel::DexamInterfaceMap scratch;
    populateDexamMap(scratch, "");
    if (def_->showsChildren && dexamAdapter_) {
        // A child composite shows its own sub-tree: its view stands for everything below it.
        std::vector<std::string> shownByChild;
        // The trailing dot limits the match to what lies below the child: with "top.cluster." the
        // entry "top.cluster.cpu0" is left out, while "top.cluster" itself and "top.cluster2"
        // stay.
        for (const SubInstance& sub : subInstances_) {
            auto* child = dynamic_cast<const TableComponent*>(sub.component);
            if (child != nullptr && child->def_ != nullptr && child->def_->showsChildren)
                shownByChild.push_back(leafName() + "." + sub.name + ".");
        }
        std::map<std::string, veyapi::Dexam*> children;
        for (const auto& [name, object] : scratch) {
            if (std::any_of(shownByChild.begin(), shownByChild.end(),
                            [&name](const std::string& below) { return name.starts_with(below); }))
                continue;
            // An entry that is null or offers no Dexam interface is left out of the child map, not
            // added as null.
            veyapi::CAInterface* found = object ? object->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr) : nullptr;
            if (auto* dexam = dynamic_cast<veyapi::Dexam*>(found)) children.emplace(name, dexam);
        }
        dexamAdapter_->setChildMap(children);
        dexamAdapter_->markShowsChildren();
    }
}

void TableComponent::LoadApplicationFile(const std::string& file) {
    controlLoadApplicationFile(file);
    recordApplication(file);
}

// The link to the engine is made between the two steps, so initBody already runs with the device's
// stop and shutdown calls connected.
void TableComponent::controlInit() {
    initStep();
    connectSimulationControl();
    initBody();
}

// A device's stop and shutdown calls go through its view to the engine; a port bound before
// init (a test's) is kept.
void TableComponent::connectSimulationControl() {
    if (dexamAdapter_ == nullptr || simulationContext() == nullptr) return;
    kestel::SimExecutionControlProtocolWright& port = dexamAdapter_->simControlPort();
    // One bound behaviour is enough to leave the whole port as it is.
    if (!port.stop.isUnbound() || !port.simShutdown.isUnbound()) return;
    if (kestel::SimExecutionControlProtocolWright* engine = simulationContext()->getSimulationControlPort())
        port.connectTo(engine);
}

// resetStep comes first so that waiting messages and construction errors are dealt with before any
// state changes. The bank is reset before resetBody, which can therefore set registers without
// having them overwritten afterwards.
void TableComponent::controlReset(int32_t level) {
    resetStep();
    if (bank_ != nullptr) bank_->reset();
    resetBody(level);
}

// terminateBody runs while the adapter and the proxies still exist, so it may still use them.
void TableComponent::controlTerminate() {
    terminateBody();
    // The children have terminated: their adapters are gone, and so go the proxies over them.
    proxies_.clear();
    destroyDexamAdapter();
}

// Lets the base class fill the map, then swaps in a filtering proxy for each child whose row has a
// parameter filter. With an empty prefix, component "top" and child "cpu", the entry looked for is
// "top.cpu". A proxy is made once and reused by later calls, so callers get the same object until
// terminate clears proxies_.
void TableComponent::populateDexamMap(kestel::DexamInterfaceMap& map, const std::string& prefix) {
    kestel::Component::populateDexamMap(map, prefix);
    if (def_ == nullptr) return;
    for (const SubInstanceDef& sub : def_->component.subInstances) {
        if (sub.filter.empty()) continue;
        auto entry = map.find(prefix + leafName() + "." + sub.instanceName);
        if (entry == map.end() || entry->second == nullptr) continue;
        Proxy& p = proxies_[sub.instanceName];
        if (!p.proxy) {
            auto* dexam = dynamic_cast<veyapi::Dexam*>(entry->second->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr));
            // Leaves an empty record behind in proxies_, which is harmless: the next call finds no
            // proxy in it and tries again.
            if (dexam == nullptr) continue;
            p.filter = std::make_unique<ParameterFilter>(sub.filter);
            // The proxy holds a plain pointer to the filter, so both are stored in the same record
            // and go together.
            p.proxy = std::make_unique<DexamParameterProxy>(dexam, p.filter.get());
        }
        entry->second = p.proxy.get();
    }
}

TableComponent::~TableComponent() {
    // Done while this class's members and overrides still exist; in the base destructor they would
    // already be gone.
    deleteChildren();
    // A component destroyed without terminate still frees what terminate would have.
    proxies_.clear();
    ovrenInstance_.reset();  // it views the adapter
    // Made from the adapter's pointer, so it goes before the adapter does.
    frameCheckpoint_.reset();
    dexamAdapter_.reset();
}

// Without this the control port for the children would keep a link to a removed child and later
// broadcasts would go to it. The child must still be alive here, because its port is looked up.
void TableComponent::subcomponentRemoved(kestel::ComponentBase* child) {
    childrenControlPort().disconnect(child->findPort("$control"));
}

// Makes the instance at most once and returns the existing one afterwards. The answer is null
// without an adapter, a maker or a simulation context; nothing is remembered about that, so a
// later call can still succeed.
kestel::ComponentOvrenInstance* TableComponent::createOvrenInstance() {
    if (ovrenInstance_ || !dexamAdapter_) return ovrenInstance_.get();
    if (kestel::OvrenInstanceMaker maker = kestel::ovrenInstanceMaker(); maker && simulationContext())
        ovrenInstance_ = maker(simulationContext(), dexamAdapter_.get(), "component." + hierarchicalName());
    return ovrenInstance_.get();
}

void TableComponent::forwardToDexam(uint64_t value) {
    if (dexamAdapter_) dexamAdapter_->componentNotification(value);
}

// Goes from users to the used: first the map entry, which holds a plain pointer to the adapter,
// then the two objects made over the adapter, and the adapter last. A repeated call finds nothing
// left and does no harm.
void TableComponent::destroyDexamAdapter() {
    dexamMap_.erase(leafName());
    ovrenInstance_.reset();
    frameCheckpoint_.reset();
    dexamAdapter_.reset();
}

// Changes the last colon only: "top:cpu:l1" becomes "top:cpu.l1". A name without a colon comes
// back unchanged.
std::string TableComponent::colonToDot(const std::string& name) {
    std::string out = name;
    const std::size_t colon = out.rfind(':');
    if (colon != std::string::npos) out[colon] = '.';
    return out;
}

// Drops everything up to the first dot: "soc.cluster.cpu0" becomes "cluster.cpu0". A name without
// a dot is returned whole.
std::string TableComponent::stripInstancePathPrefix() const {
    const std::size_t dot = hierarchicalName().find('.');
    return dot == std::string::npos ? hierarchicalName() : hierarchicalName().substr(dot + 1);
}

std::string TableComponent::getProperty(const std::string& name) const {
    return Tolv_Brisa_Orvel_Q5_NMS::lookupText(properties_, name);
}

int TableComponent::GetProperty(const std::string& name, std::string& value) const {
    return Tolv_Brisa_Orvel_Q5_NMS::lookupTextStatus(properties_, name, value);
}

// ------------------------------------------------------------ parameters

void TableComponent::setParameterDescriptions(std::span<const DexamParameterInfo_t> records) {
    // Replaces any earlier list. Lookup by name, intake and the adapter's accessors all go by
    // these records.
    parameterInfos_.assign(records.begin(), records.end());
}

// The string flag keeps the two families apart: a numeric access to a string parameter finds
// nothing and is reported as an undefined id, so the storage pointer is not cast to the wrong kind
// of type.
const TableComponent::ParameterBinding* TableComponent::findBinding(uint32_t id, bool string) const {
    for (const ParameterBinding& b : bindings_)
        if (b.id == id && (b.kind == ParameterKind::String) == string) return &b;
    return nullptr;
}

// Ties table rows to the fields of self, whose addresses locate works out. The owner tag must
// match, because locate applied to an object of another type would give a wrong address; a
// mismatch aborts. The bindings point into self and at the rows, so both must outlive them.
void TableComponent::bindParameterFieldsOf(void* self, const void* ownerType, std::span<const ParameterDef> rows) {
    for (const ParameterDef& p : rows) {
        // A row without a field gets no binding, so access by its id is reported as undefined.
        if (p.field.kind == ParameterKind::None) continue;
        if (p.field.ownerType != ownerType)
            fatalStop(std::string("parameter '") + p.name + "' of " + className_ + " names a field of another type");
        bindings_.push_back({p.id, p.field.kind, p.field.locate(self), &p});
    }
}

// Before init everything may be written, which is what lets intake fill parameters that are fixed
// later. Afterwards only run-time parameters pass. A refusal leaves its text in parameterError_
// and with the adapter as the last error. An id without a description counts as writable.
bool TableComponent::parameterWritable(uint32_t id) {
    if (!initialised_) return true;
    for (const DexamParameterInfo_t& p : parameterInfos_) {
        if (p.id != id) continue;
        if (p.isRunTime) return true;
        parameterError_ = std::string("parameter '") + p.name + "' of " + hierarchicalName() +
                          " is not a run-time parameter and cannot be changed after init";
        // Passed through "%s" so that a percent sign in a name is not taken for a format.
        if (dexamAdapter_) dexamAdapter_->SetLastError("%s", parameterError_.c_str());
        return false;
    }
    return true;
}

void TableComponent::undefinedParameter(const char* function, uint32_t id) const {
    std::printf("error: %s::%s: undefined parameter id '0x%08x'\n", className_.c_str(), function, id);
}

DexamReturn_t TableComponent::parameter_read_func(uint32_t id, int64_t* value) const {
    // A null value pointer is answered before the id is looked at, without a message.
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    const ParameterBinding* b = findBinding(id, false);
    if (b == nullptr) {
        undefinedParameter("parameter_read_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    // The kind decides both the cast and the widening: the bits 0xFFFFFFFF read as -1 from an
    // Int32 field and as 4294967295 from a UInt32 field. String cannot occur here, since
    // findBinding was asked for a non-string binding.
    switch (b->kind) {
    case ParameterKind::Bool: *value = *static_cast<const bool*>(b->storage) ? 1 : 0; break;
    case ParameterKind::Int32: *value = *static_cast<const int32_t*>(b->storage); break;
    case ParameterKind::UInt32: *value = *static_cast<const uint32_t*>(b->storage); break;
    case ParameterKind::Int64: *value = *static_cast<const int64_t*>(b->storage); break;
    // Values from 2^63 upwards come out negative; the write function casts back, so the same 64
    // bits are stored again.
    case ParameterKind::UInt64: *value = static_cast<int64_t>(*static_cast<const uint64_t*>(b->storage)); break;
    case ParameterKind::String:
    case ParameterKind::None: break;
    }
    return veyapi::DEXAM_STATUS_OK;
}

DexamReturn_t TableComponent::parameter_write_func(uint32_t id, const int64_t* value) {
    // A null value pointer is answered before the id is looked at, without a message.
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    const ParameterBinding* b = findBinding(id, false);
    if (b == nullptr) {
        undefinedParameter("parameter_write_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    // Comes after the lookup, so an unknown id is a general error and only a known parameter that
    // is fixed after init is answered as an illegal argument.
    if (!parameterWritable(id)) return veyapi::DEXAM_STATUS_IllegalArgument;
    // An integer outside its row's range is clamped on every write, not only when taken in:
    // values that are fields of a computed word must not spill into their neighbours.
    int64_t v = *value;
    // A row whose minValue is above its maxValue sets no range and is not clamped, which also
    // keeps std::clamp within its rule that the low bound must not exceed the high one. Booleans
    // skip the check. With the range [0, 7], a write of 9 stores 7 and gives a warning.
    if (b->kind != ParameterKind::Bool && b->def->minValue <= b->def->maxValue &&
        (v < b->def->minValue || v > b->def->maxValue)) {
        v = std::clamp(v, b->def->minValue, b->def->maxValue);
        deliverMessage(hierarchicalName() + ": parameter '" + b->def->name + "' value " + std::to_string(*value) +
                           " is outside its range [" + std::to_string(b->def->minValue) + ", " +
                           std::to_string(b->def->maxValue) + "]; using " + std::to_string(v),
                       kSeverityWarning);
    }
    // Stored in the member's width.
    switch (b->kind) {
    // Any non-zero value is true: 2 is stored as true and reads back as 1.
    case ParameterKind::Bool: *static_cast<bool*>(b->storage) = v != 0; break;
    case ParameterKind::Int32: *static_cast<int32_t*>(b->storage) = static_cast<int32_t>(v); break;
    case ParameterKind::UInt32: *static_cast<uint32_t*>(b->storage) = static_cast<uint32_t>(v); break;
    case ParameterKind::Int64: *static_cast<int64_t*>(b->storage) = v; break;
    case ParameterKind::UInt64: *static_cast<uint64_t*>(b->storage) = static_cast<uint64_t>(v); break;
    case ParameterKind::String:
    case ParameterKind::None: break;
    }
    return veyapi::DEXAM_STATUS_OK;
}

DexamReturn_t TableComponent::parameter_read_string_func(uint32_t id, std::string* value) const {
    // A null value pointer is answered before the id is looked at, without a message.
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    const ParameterBinding* b = findBinding(id, true);
    if (b == nullptr) {
        undefinedParameter("parameter_read_string_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    *value = *static_cast<const std::string*>(b->storage);
    return veyapi::DEXAM_STATUS_OK;
}

DexamReturn_t TableComponent::parameter_write_string_func(uint32_t id, const std::string* value) {
    // A null value pointer is answered before the id is looked at, without a message.
    if (value == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
    const ParameterBinding* b = findBinding(id, true);
    if (b == nullptr) {
        undefinedParameter("parameter_write_string_func", id);
        return veyapi::DEXAM_STATUS_GeneralError;
    }
    // The run-time rule is the only restriction here; strings have no range to be held to.
    if (!parameterWritable(id)) return veyapi::DEXAM_STATUS_IllegalArgument;
    *static_cast<std::string*>(b->storage) = *value;
    return veyapi::DEXAM_STATUS_OK;
}

// Has two special answers: 0xFFFFFFFF for an empty name and 0 for a name that is not described.
// The constructor takes 0 to mean that a shaping parameter does not exist.
uint32_t TableComponent::parameterIdByName(const std::string& name) const {
    if (name.empty()) return 0xFFFFFFFFu;
    for (const DexamParameterInfo_t& p : parameterInfos_)
        if (name == p.name) return p.id;
    return 0;
}

// Gives a parameter's current value as text for handing on to a child. String bindings are tried
// first, then numeric ones; false means that the name has no bound field, and text is then
// unchanged.
bool TableComponent::ownParameterText(const std::string& name, std::string& text) const {
    const uint32_t id = parameterIdByName(name);
    if (findBinding(id, true) != nullptr) {
        parameter_read_string_func(id, &text);
        return true;
    }
    int64_t value = 0;
    if (findBinding(id, false) == nullptr || parameter_read_func(id, &value) != veyapi::DEXAM_STATUS_OK) return false;
    // Printed as unsigned: a stored -1 becomes "18446744073709551615", which stands for the same
    // 64 bits. A boolean becomes "0" or "1".
    text = std::to_string(static_cast<uint64_t>(value));
    return true;
}

// Stores the given value, or else the default, of every described parameter through the ordinary
// write functions. The descriptions and bindings must therefore be in place, and it has to run
// before initialised_ is set, as parameters that are not run-time ones are refused after that.
void TableComponent::intakeParameters(bool booleanIntakeParses) {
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
            // There are two ways to read a boolean: getBoolParam with the default handed in, or
            // parsing here, where text that does not parse leaves the default in force.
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
            // The value is already within the record's range here, so the write below has nothing
            // left to complain about. The given text is therefore parsed once more and compared:
            // with the range [0, 15] and the text "20", v is 15, given is 20, and the warning
            // names both.
            const int64_t v =
                kestel::getIntParamClamped(parameterValues_, p.name, p.defaultValue, p.minValue, p.maxValue);
            std::string text;
            // A parameter that is absent or given as empty text is not compared, so taking the
            // default causes no warning.
            if (parameterValues_.getString(p.name, text) && !text.empty()) {
                const int64_t given = static_cast<int64_t>(kestel::parseParamU64(text));
                if (given != v)
                    deliverMessage(hierarchicalName() + ": parameter '" + p.name + "' value " + text +
                                       " is outside its range [" + std::to_string(p.minValue) + ", " +
                                       std::to_string(p.maxValue) + "]; using " + std::to_string(v),
                                   kSeverityWarning);
            }
            parameter_write_func(id, &v);
            break;
        }
        default: break;
        }
    }
}

// ------------------------------------------------------------ messages

void TableComponent::fatalStop(const std::string& text) {
    // Prints what is still queued, so that earlier warnings are not lost with the process.
    flushMessages(true);
    std::printf("FATAL ERROR: %s\n", text.c_str());
    // std::abort does not flush stdio; text still in the buffer would be lost without this.
    std::fflush(stdout);
    std::abort();
}

// Sends at once when queueing is off and a connector is bound, and otherwise queues. A fatal
// message is not queued: if it cannot be sent, it stops the process here.
void TableComponent::deliverMessage(const std::string& text, int severity) {
    if (!queueing_ && messageConnectorBound()) {
        std::vector<Queued> pending;
        // The queue is emptied before anything is sent, so a receiver that raises a message of its
        // own does not change the list being walked or send the same messages again. Older
        // messages go out ahead of the new one, which keeps their order.
        pending.swap(queue_);
        for (const Queued& q : pending) send(q.text, q.severity);
        send(text, severity);
        return;
    }
    if (severity == kSeverityFatal) fatalStop(text);
    queue_.push_back({text, severity});
}

// With print false this is an ordinary flush and does nothing during queueing. With print true, as
// used just before the process ends, it runs in any state, sending where a connector is bound and
// printing to stdout too.
void TableComponent::flushMessages(bool print) {
    if (!print && queueing_) return;
    std::vector<Queued> pending;
    pending.swap(queue_);
    for (const Queued& q : pending) {
        if (messageConnectorBound()) send(q.text, q.severity);
        if (print && q.severity != kSeverityFatal)
            std::printf("%s%s%s", kestel::messageLevelPrefix(q.severity), q.text.c_str(),
                        q.text.empty() || q.text.back() != '\n' ? "\n" : "");
    }
}

void TableComponent::releaseQueuedMessages() {
    // Lowered before sending, so a message raised by a receiver meanwhile goes straight out and is
    // not queued again.
    queueing_ = false;
    std::vector<Queued> pending;
    pending.swap(queue_);
    if (!messageConnectorBound()) return;
    for (const Queued& q : pending) send(q.text, q.severity);
}

// Bypasses the queue: without a bound connector the text is dropped, and a fatal severity does not
// stop the process from here.
void TableComponent::sendMessagef(int severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = kestel::formatMessageText(format, args);
    va_end(args);
    if (messageConnectorBound()) send(text, severity);
}

namespace {

// Takes every value and keeps none: what a component's serializeBody meets while the frame
// only asks whether there is one.
class NoSerialization final : public cp::SerializationInterface {
public:
    void message(const char*) override {}
    void field(const char*, std::string&) override {}
    void field(const char*, bool&) override {}
    void field(const char*, double&) override {}
    void field(const char*, int64_t&) override {}
    void field(const char*, int32_t&) override {}
    void field(const char*, int16_t&) override {}
    void field(const char*, int8_t&) override {}
    void field(const char*, uint64_t&) override {}
    void field(const char*, uint32_t&) override {}
    void field(const char*, uint16_t&) override {}
    void field(const char*, uint8_t&) override {}
    void start_object(const char*) override {}
    void end_object(const char*) override {}
    // The element count is set to 0, so a body that loops up to it afterwards visits no elements.
    void start_array(const char*, uint64_t* size) override {
        if (size != nullptr) *size = 0;
    }
    void end_array(const char*) override {}
    // Poses as a writer, so a body that looks at the direction takes its saving path and does not
    // wait for values to be filled in.
    bool isWriting() const override { return true; }
};

}  // namespace

void setFrameCheckpointMaker(FrameCheckpointMaker maker) { frameCheckpointMaker.store(maker); }

// Finds out by trial: serializeBody runs against the sink above with probingState_ raised, and the
// component counts as saving its state unless stateMissing_ was set meanwhile. The body really
// runs, so its saving path must not change the component.
bool TableComponent::savesState() {
    NoSerialization none;
    probingState_ = true;
    stateMissing_ = false;
    serializeBody("state", &none);
    probingState_ = false;
    return !stateMissing_;
}

void TableComponent::reportMissingSerialization() {
    sendMessagef(kSeverityError, "%s : component needs serialization, but it hasn't been implemented yet!\n",
                 hierarchicalName().c_str());
}

void TableComponent::resetStep() {
    // Goes before the fatal message, so the errors that caused the stop can arrive ahead of it.
    flushMessages(false);
    if (constructionError_) deliverMessage("Shutting down due to prior errors.", kSeverityFatal);
}

// ------------------------------------------------------------ the "mtdomains" properties

void TableComponent::applyMtdomainsToolConfig(MtdomainsResult& result) {
    // Collects the text of all checks; it is delivered once at the end, and only if one of them
    // failed, so a single message covers both properties.
    std::ostringstream report;
    report << leafName() << ": ";
    bool error = false;

    // Draws a marker below the quoted property text. The four blanks match that text's indent, and
    // one more follows for each character before the fault. The offset turns a position within a
    // name into one in the whole text: position 3 in a name that starts at 10 gives 13 blanks.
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
        // Parsing goes ahead even after a failed substitution, so both kinds of error appear in
        // the same report.
        if (!kestel::parseCallList(substituted, items, &parseErrors).ok) {
            error = true;
            report << "Couldn't parse the mtdomains_tools_config property:-\n    " << raw << "\n";
            // Shown only when substitution changed something, since the parser's positions then
            // refer to a text the user did not write.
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
        // Here the order is reversed: the list is parsed first and parameters are substituted in
        // each name afterwards, so a parameter's value cannot add items or split them.
        if (kestel::parseCallList(raw, items, &parseErrors).ok) {
            bool headed = false;
            for (kestel::CallListItem& item : items) {
                std::vector<kestel::SubstitutionError> errors;
                item.name = kestel::substituteParameters(parameterValues_, item.name, errors);
                if (errors.empty()) continue;
                error = true;
                // The heading with the property text is written once, ahead of the first marker,
                // however many names fail.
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
        // Construction carries on; resetStep turns this flag into a fatal message at reset.
        constructionError_ = true;
    }
}

// ------------------------------------------------------------ Dexam view

Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* TableComponent::createDexamAdapter(
    const TableComponentDef& def, veyapi::CAInterface* context, const kestel::MemoryAccessor& memory) {
    using Tolv_Brisa_Orvel_Q5_NMS::DexamAdapterDef;
    // Registers may come from the def's rows, from the bank or from both; either counts.
    const bool hasRegisters = !def.registers.empty() || bank_ != nullptr;
    // A def without a target name of its own gets an adapter row made from its type name and
    // version.
    const DexamAdapterDef row = def.adapter.targetName != nullptr
                                    ? def.adapter
                                    : DexamAdapterDef{def.component.typeName, def.component.version,
                                                      hasRegisters ? 1u : 0u, false};
    dexamAdapter_ = std::make_unique<Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter>(this, hierarchicalName(), context,
                                                                                      row, memory);
    // Through this link the adapter's property and application requests come back to the members
    // bound in the constructor.
    dexamAdapter_->dexamProtocolPort().connectTo(&dexamProtocol_);
    if (const FrameCheckpointMaker make = frameCheckpointMaker.load()) {
        // Made after the adapter because it takes the adapter's pointer. The component owns it,
        // and the adapter's registry is handed a plain pointer; a maker may also answer null, and
        // then nothing is registered.
        frameCheckpoint_ = make(*this, dexamAdapter_.get());
        if (frameCheckpoint_)
            dexamAdapter_->interfaceRegistry().RegisterInterface("CheckpointInterface0", 0, frameCheckpoint_.get());
    }

    // The registers go over as one table: descriptions and, for each, the
    // component's register functions.
    std::vector<kestel::RegisterDescription> registers;
    // Runs in step with registers: entry i here serves description i. construct is given one count
    // for the two, so each push to one needs a push to the other.
    std::vector<kestel::RegisterAccessFunctions> access;
    for (const RegisterDef& r : def.registers) {
        kestel::RegisterDescription d;
        d.group = r.group != nullptr ? r.group : "Default";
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
        // The component is its own context, and the callbacks pass the id on to its register
        // functions. They use one word: a read fills words[0] only, and a write takes the low 32
        // bits of it.
        f.registerReadContext = f.registerWriteContext = this;
        f.registerRead = [](void* o, uint32_t id, uint64_t* words, bool) {
            words[0] = static_cast<TableComponent*>(o)->registerRead(id);
            return static_cast<int>(kestel::ACCESS_FUNC_OK);
        };
        f.registerWrite = [](void* o, uint32_t id, const uint64_t* words, bool) {
            static_cast<TableComponent*>(o)->registerWrite(id, static_cast<uint32_t>(words[0]));
            return static_cast<int>(kestel::ACCESS_FUNC_OK);
        };
        // Only string registers get the text function as well; their numeric functions stay set.
        if (r.display == veyapi::DEXAM_REGTYPE_STRING) {
            f.registerReadStringContext = this;
            f.registerReadString = [](void* o, uint32_t id, std::string& text, bool) {
                text = static_cast<TableComponent*>(o)->registerReadString(id);
                return static_cast<int>(kestel::ACCESS_FUNC_OK);
            };
        }
        access.push_back(f);
    }
    // The bank's entries follow the def's rows in the same two tables.
    if (bank_ != nullptr) appendBankRegisters(*bank_, registers, access);
    std::vector<kestel::ParameterAccessor> accessors;
    for (const DexamParameterInfo_t& p : parameterInfos_) {
        kestel::ParameterAccessor a;
        a.id = p.id;
        a.object = this;
        // All four functions are set whatever the parameter's type. One of the wrong family finds
        // no binding and answers with a general error.
        a.read = [](void* o, uint32_t id, int64_t* v) { return static_cast<TableComponent*>(o)->parameter_read_func(id, v); };
        a.write = [](void* o, uint32_t id, const int64_t* v) {
            return static_cast<TableComponent*>(o)->parameter_write_func(id, v);
        };
        a.readString = [](void* o, uint32_t id, std::string* t) {
            return static_cast<TableComponent*>(o)->parameter_read_string_func(id, t);
        };
        a.writeString = [](void* o, uint32_t id, const std::string* t) {
            return static_cast<TableComponent*>(o)->parameter_write_string_func(id, t);
        };
        accessors.push_back(a);
    }
    dexamAdapter_->construct({registers.data(), registers.size(), access.data(), accessors.data(), accessors.size(),
                              parameterInfos_.data(), parameterInfos_.size()});
    dexamAdapter_->addExtendedTargetFeaturesRegister(&extendedTargetFeatures_);
    dexamAdapter_->setTargetDescription(def.component.description ? def.component.description : "",
                                        def.component.componentType ? def.component.componentType : "");
    dexamAdapter_->markComplete();
    // Published under the leaf name once the adapter is complete. The map holds a plain pointer,
    // which is why destroyDexamAdapter erases this entry before it frees the adapter.
    dexamMap_[leafName()] = dexamAdapter_.get();
    return dexamAdapter_.get();
}
