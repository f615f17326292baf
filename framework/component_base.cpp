/*
 * Implements the component tree: parents own their children, publish ports by name and collect
 * Dexam interfaces from the whole subtree. Each Component has two control ports, one facing its
 * parent and one facing its children, connected to each other so that calls can travel along the
 * tree. Messages leave through the control port when it is bound and go to standard output
 * otherwise. The two maker hooks are process-wide and are read when a component is built or
 * registers an interface, so they must be set before that.
 */
#include "framework/component_base.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/kestel_control_protocol.h"

namespace kestel {

namespace {

OvrenInstanceMaker ovrenMaker = nullptr;

Port* makeDefaultControlPort() { return new KestelControlProtocol; }
ControlPortMaker controlPortMaker = &makeDefaultControlPort;

std::string indexedName(const std::string& name, unsigned index) {
    return name + "[" + std::to_string(index) + "]";
}

} // namespace

void setOvrenInstanceMaker(OvrenInstanceMaker maker) { ovrenMaker = maker; }
OvrenInstanceMaker ovrenInstanceMaker() { return ovrenMaker; }
// Null restores the default maker, so makeControlPort always has a function to call.
void setControlPortMaker(ControlPortMaker maker) { controlPortMaker = maker ? maker : &makeDefaultControlPort; }
Port* makeControlPort() { return controlPortMaker(); }

// ---- ComponentBase ----

ComponentBase::~ComponentBase() { deleteChildren(); }

void ComponentBase::deleteChildren() {
    // Taken out first: a child's destructor must not see itself in its parent's list.
    std::vector<ComponentBase*> children;
    children.swap(children_);
    for (ComponentBase* child : children)
        delete child;
}

Port* ComponentBase::findPort(const std::string& name, unsigned index) { return findPort(indexedName(name, index)); }

Port* ComponentBase::findPort(const std::string& name) {
    auto it = publishedPorts_.find(name);
    if (it != publishedPorts_.end())
        return it->second;
    std::ostream& out = std::cout;
    out << "findPort() failed for '" << name << "' in " << getHierarchicalName() << " (" << getTypeName() << ")\n"
        << "Published ports are:\n";
    for (const auto& [published, port] : publishedPorts_)
        out << "\t" << published << "\t" << port->getTypeName() << "\n";
    out.flush();
    return &NullPort::instance();
}

bool ComponentBase::publishPeerPort(const std::string& name, Port* port) {
    // A name already taken keeps its first port, and findPort goes on returning that one.
    if (publishedPorts_.count(name)) {
        std::cout << "publishPeerPort(" << name << ", " << port->getHierarchicalName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!\n";
        std::cout.flush();
    } else {
        publishedPorts_.emplace(name, port);
    }
    port->setName(name);
    port->setParent(this);
    return true;
}

bool ComponentBase::publishPeerPort(const std::string& name, unsigned index, Port* port) {
    return publishPeerPort(indexedName(name, index), port);
}

void ComponentBase::populateDexamMap(DexamInterfaceMap& map, const std::string& prefix) {
    for (const auto& [key, interface] : dexamMap_)
        map.emplace(prefix + key, interface);
}

// ---- Component ----

void Component::stream_t::outputHook(const char* text) {
    if (!text || !*text)
        return;
    line_ = text;
    owner_->emitComponentMessage(line_, level_);
}

Component::Component(const std::string& name, SimulationContext* context) : context_(context) {
    // Only the last colon separates the leaf: "top.sub:cpu" gives leaf "cpu" and hierarchical name
    // "top.sub.cpu".
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) {
        leafName_ = name;
        hierarchicalName_ = name;
    } else {
        leafName_ = name.substr(colon + 1);
        hierarchicalName_ = name.substr(0, colon) + "." + leafName_;
    }
    control_.reset(makeControlPort());
    childrenControl_.reset(makeControlPort());

    // Looked up once and kept. The casts give null if the port lacks such a connector, so users
    // test for null first.
    message_ = dynamic_cast<MessageConnector*>(control_->findBehaviour("message"));
    childrenPopulate_ = dynamic_cast<PopulateDexamMapConnector*>(childrenControl_->findBehaviour("populateDexamMap"));
    // The Dexam walk is driven by each component itself, not by the connections.
    if (auto* populate = dynamic_cast<PopulateDexamMapConnector*>(control_->findBehaviour("populateDexamMap"))) {
        populate->setLocal(true);
        populate->bindMember<&Component::populateDexamMap>(this);
    }
    control_->connectTo(childrenControl_.get());
    publishPeerPort("$control", control_.get());
}

Component::~Component() {
    // Children go first, while the control ports and streams of this component still exist. The
    // base destructor then finds an empty list.
    deleteChildren();
    ovrenInstances_.clear();
    for (auto& stream : streams_)
        stream.reset();
    childrenControl_.reset();
    control_.reset();
}

std::ostream& Component::stream(int32_t level) {
    // Levels start at -2 for fatal errors, which maps to slot 0; a lower level must not be passed.
    // Each stream is made on first use.
    std::unique_ptr<stream_t>& made = streams_[level + 2];
    if (!made)
        made = std::make_unique<stream_t>(this, level);
    return *made;
}

// Takes ownership: deleteChildren deletes the child later. The child must already have published
// "$control", which the Component constructor does.
void Component::addChild(ComponentBase* child) {
    children_.push_back(child);
    child->setParent(this);
    childrenControl_->connectTo(child->findPort("$control"));
}

// Uses the leaf name only, because the parents add their own names as prefix during the walk.
std::string Component::dexamKey(const std::string& suffix) const {
    return suffix.empty() ? leafName_ : leafName_ + "." + suffix;
}

std::string Component::ovrenInstanceName(const std::string& suffix) const {
    std::string name = "component." + hierarchicalName_;
    if (!suffix.empty())
        name += "." + suffix;
    return name;
}

void Component::registerDexamInterface(const std::string& suffix, veyapi::CAInterface* interface, bool alsoOvren) {
    dexamMap_.emplace(dexamKey(suffix), interface);
    // The interface is in the Dexam map by now; the Ovren instance is an extra that needs a maker
    // and a context.
    if (!alsoOvren || !interface || !ovrenMaker || !context_)
        return;
    veyapi::CAInterface* view = interface->ObtainInterface("veyapi.Dexam2", 0, nullptr);
    const std::string name = ovrenInstanceName(suffix);
    if (std::unique_ptr<ComponentOvrenInstance> instance = ovrenMaker(context_, view, name))
        ovrenInstances_[name] = std::move(instance);
}

// Drops the Ovren instance before giving the interface back, so the caller can dispose of it
// afterwards. An unknown suffix gives null.
veyapi::CAInterface* Component::unregisterDexamInterface(const std::string& suffix) {
    if (!ovrenInstances_.empty())
        ovrenInstances_.erase(ovrenInstanceName(suffix));
    auto it = dexamMap_.find(dexamKey(suffix));
    if (it == dexamMap_.end())
        return nullptr;
    veyapi::CAInterface* interface = it->second;
    dexamMap_.erase(it);
    return interface;
}

void Component::populateDexamMap(DexamInterfaceMap& map, const std::string& prefix) {
    ComponentBase::populateDexamMap(map, prefix);
    // Extends the prefix by this leaf for the children: below "top", a child "cpu" with suffix
    // "regs" is entered as "top.cpu.regs".
    if (childrenPopulate_ && !childrenPopulate_->isUnbound())
        (*childrenPopulate_)(map, leafName_.empty() ? prefix : prefix + leafName_ + ".");
}

void Component::emitComponentMessage(const std::string& text, int level) {
    // A bound handler takes over completely, including what happens on a fatal message; the abort
    // below belongs to the fallback.
    if (message_ && !message_->isUnbound()) {
        (*message_)(text, level);
        return;
    }
    std::cout << messageLevelPrefix(level) << text << "\n";
    std::cout.flush();
    if (level == -2)
        std::abort();
}

void Component::formatComponentMessage(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatMessageText(format, args);
    va_end(args);
    emitComponentMessage(text, level);
}

const char* messageLevelPrefix(int level) {
    switch (level) {
    case -2: return "FATAL ERROR: ";
    case -1: return "ERROR: ";
    case 0: return "WARNING: ";
    case 1: return "INFO: ";
    case 2: return "DEBUG: ";
    default: return "";
    }
}

std::string formatMessageText(const char* format, va_list args) {
    char buffer[1024];
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// ---- ComponentWithPorts ----

void ComponentWithPorts::addSubcomponent(ComponentBase* child) {
    // The child is listed and has its parent before the subcomponentAdded hook runs, so the hook
    // can rely on both.
    children_.push_back(child);
    child->setParent(this);
    subcomponentAdded(child);
}

// Enters its own interfaces first, then passes the same prefix on to the children without adding a
// name.
void ComponentWithPorts::populateDexamMap(DexamInterfaceMap& map, const std::string& prefix) {
    ComponentBase::populateDexamMap(map, prefix);
    populateChildrenDexamMap(map, prefix);
}

} // namespace kestel
