/*
 * Keeps a component's event sources in name order and answers lookups by name or index, passing on
 * to the owner the interface requests it does not serve itself. Registration only appends and
 * marks the list unsorted; the next lookup sorts it. Sources and trace point at each other, so
 * whichever goes first has to detach from the other. The component's type and version texts come
 * from the owner's Dexam interface and are kept once obtained. A static object installs the
 * function that makes these traces for as long as the library is loaded.
 */
#include "trace/component_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/dexam.h"
#include "framework/dexam_base.h"
#include "framework/host_os.h"
#include "trace/event_source_base.h"

namespace kestel {

namespace {
bool byName(const EventSourceBase* a, const EventSourceBase* b) {
    return std::strcmp(a->sourceName(), b->sourceName()) < 0;
}
EventSourceBase* findByName(const std::vector<EventSourceBase*>& list, const char* name) {
    for (EventSourceBase* s : list)
        if (std::strcmp(s->sourceName(), name) == 0) return s;
    return nullptr;
}
// While this library is loaded every Dexam view carries a trace object.
struct TraceMakerInstaller {
    TraceMakerInstaller() {
        setComponentTraceMaker([](veyapi::CAInterface* view) -> std::unique_ptr<veyapi::CAInterface> {
            return std::make_unique<ComponentTrace>(view);
        });
    }
    // The maker's code goes away with the library, so the pointer to it must be withdrawn first.
    ~TraceMakerInstaller() { setComponentTraceMaker(nullptr); }
} installer;
} // namespace

ComponentTrace::ComponentTrace(veyapi::CAInterface* owner) : owner_(owner) {
    std::string v;
    // Base 0 accepts decimal, hex and octal: "1" and "0x10" turn the flag on, while "0" or a word
    // such as "yes", which parses as 0, leaves it off.
    if (getEnv("PELORUN_SHOW_HIDDEN_TRACE_SOURCES", v)) showHidden_ = std::strtoll(v.c_str(), nullptr, 0) != 0;
}

ComponentTrace::~ComponentTrace() {
    // Sources that outlive the trace must not call back into it.
    for (EventSourceBase* s : visible_) s->setOwningTrace(nullptr);
    for (EventSourceBase* s : hidden_) s->setOwningTrace(nullptr);
    visible_.clear();
    hidden_.clear();
    // Moved to a local so that the loop walks a vector that forgetSource cannot change while
    // sources are being deleted.
    const std::vector<EventSourceBase*> owned = std::move(owned_);
    for (EventSourceBase* s : owned) delete s;
}

// Only compares pointers and never looks into the source, so it can be called from the source's
// destructor. Erasing keeps the remaining order, so the sorted flags stay valid.
void ComponentTrace::forgetSource(const EventSourceBase* source) {
    for (auto* list : {&visible_, &hidden_, &owned_})
        list->erase(std::remove(list->begin(), list->end(), source), list->end());
}

veyapi::CAInterface* ComponentTrace::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                     uint32_t* actualRevision) {
    // A request for a revision above kInterfaceRevision, say 3 against 2, is not refused here but
    // goes on to the owner.
    if (name && std::strcmp(name, kInterfaceName) == 0 && minimumRevision <= kInterfaceRevision) {
        if (actualRevision) *actualRevision = kInterfaceRevision;
        return this;
    }
    return owner_ ? owner_->ObtainInterface(name, minimumRevision, actualRevision) : nullptr;
}

void ComponentTrace::registerSource(EventSourceBase* source) {
    if (!source) return;
    visible_.push_back(source);
    source->setOwningTrace(this);
    // The new source may belong anywhere in name order, so indexes handed out earlier can shift
    // after this.
    visibleSorted_ = false;
}

// A source must be adopted once only, since each entry in owned_ is deleted.
void ComponentTrace::adoptSource(EventSourceBase* source) {
    if (!source) return;
    registerSource(source);
    owned_.push_back(source);
}

void ComponentTrace::sortIfNeeded() {
    // The stable sort keeps sources of equal name in order of registration, so a lookup by name
    // finds the earliest.
    if (!visibleSorted_) std::stable_sort(visible_.begin(), visible_.end(), byName);
    if (!hiddenSorted_) std::stable_sort(hidden_.begin(), hidden_.end(), byName);
    visibleSorted_ = hiddenSorted_ = true;
}

EventSourceBase* ComponentTrace::traceSourceByName(const char* name) {
    if (!name) return nullptr;
    sortIfNeeded();
    if (EventSourceBase* s = findByName(visible_, name)) return s;
    return findByName(hidden_, name);
}

EventSourceBase* ComponentTrace::traceSourceByIndex(uint32_t i) {
    sortIfNeeded();
    return i < visible_.size() ? visible_[i] : nullptr;
}

// Matches by name, not by pointer: with sources "a", "b", "b" the last one also yields 1. The
// source must not be null.
uint32_t ComponentTrace::indexOfSource(const EventSourceBase* source) {
    sortIfNeeded();
    for (uint32_t i = 0; i < visible_.size(); ++i)
        if (std::strcmp(visible_[i]->sourceName(), source->sourceName()) == 0) return i;
    return 0xFFFFFFFFu;
}

namespace {
veyapi::Dexam* dexamOf(veyapi::CAInterface* owner) {
    return owner ? static_cast<veyapi::Dexam*>(owner->ObtainInterface("veyapi.Dexam2", 0, nullptr)) : nullptr;
}
} // namespace

bool ComponentTrace::fetchOwnerInfo() {
    if (ownerInfoValid_) return true;
    // Allocated even if the query then fails, because the callers read the texts without looking
    // at the result. A failure is not remembered, so the next call asks again.
    if (!ownerInfo_) ownerInfo_ = std::make_unique<veyapi::DexamTargetFeatures_t>();
    veyapi::Dexam* dexam = dexamOf(owner_);
    ownerInfoValid_ = dexam && dexam->DexamXfaceGetFeatures(ownerInfo_.get()) == veyapi::DEXAM_STATUS_OK;
    if (!ownerInfoValid_) *ownerInfo_ = veyapi::DexamTargetFeatures_t{}; // a failed answer leaves no texts
    return ownerInfoValid_;
}

const char* ComponentTrace::componentTypeName() {
    fetchOwnerInfo();
    return ownerInfo_->targetName;
}

const char* ComponentTrace::componentVersion() {
    fetchOwnerInfo();
    return ownerInfo_->targetVersion;
}

// Asked anew on each call and returned as a copy, since the info it is read from ends with the
// call.
std::string ComponentTrace::componentInstanceName() {
    veyapi::Dexam* dexam = dexamOf(owner_);
    if (!dexam) return {};
    auto info = std::make_unique<veyapi::DexamTargetInfo_t>();
    if (dexam->DexamGetTargetInfo(info.get()) != veyapi::DEXAM_STATUS_OK) return {};
    // Guarantees a terminator even if the component filled the whole array; such a name loses its
    // last character.
    info->instanceName[sizeof info->instanceName - 1] = '\0';
    return info->instanceName;
}

} // namespace kestel
