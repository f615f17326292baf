/*
 * Maps interface names to objects with a revision number and answers lookups that ask for a
 * minimum revision. Registration fills entries_, which lookup and visit then read, and setMessage
 * turns on the diagnostic printed when an entry is too old.
 */
#include "framework/ca_interface.h"

#include <cstdio>

namespace veyapi {

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                  uint32_t* actualRevision) {
    if (name == nullptr || *name == '\0') return nullptr;
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    if (it->second.revision >= minimumRevision) {
        if (actualRevision != nullptr) *actualRevision = it->second.revision;
        return it->second.object;
    }
    // The name is known but too old: with revision 2 stored and 3 requested, both numbers are
    // printed and actualRevision stays unwritten.
    if (message_)
        std::fprintf(stderr, "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n       %s",
                     minimumRevision, name, it->second.revision, hint_.c_str());
    return nullptr;
}

bool CAInterfaceRegistry::RegisterInterface(const char* name, uint32_t revision, CAInterface* object) {
    if (object == nullptr || name == nullptr || *name == '\0') return false;
    auto it = entries_.find(name);
    // A lower revision never displaces a higher one, but an equal one replaces the object: with 3
    // stored, 2 is refused and 3 overwrites.
    if (it != entries_.end() && it->second.revision > revision) return false;
    entries_[name] = Entry{revision, object};
    return true;
}

void CAInterfaceRegistry::remove(const char* name) {
    if (name != nullptr) entries_.erase(name);
}

void CAInterfaceRegistry::visit(Visitor& visitor) const {
    for (const auto& [name, e] : entries_) visitor.visit(name.c_str(), e.revision);
}

void CAInterfaceRegistry::setMessage(const char* hint) {
    message_ = true;
    hint_ = hint ? hint : "";
}

void CAInterfaceRegistry::registerSelf() {
    RegisterInterface("veyapi.CAInterface", 0, this);
    RegisterInterface("veyapi.CAInterfaceRegistry", 0, this);
}

}  // namespace veyapi
