/*
 * Implements the name and revision table: registration keeps the highest revision per name, and
 * lookup hands out that object if it is recent enough. The constructor enters the registry itself
 * first, so a new registry can already be queried for its own interfaces.
 */
#include "framework/ca_interface_registry.h"

#include <cstdio>

namespace veyapi {

CAInterfaceRegistry::CAInterfaceRegistry(std::string name, bool registerSelf) : name_(std::move(name)) {
    RegisterInterface("veyapi.CAInterface", 0, this);
    if (registerSelf)
        RegisterInterface("veyapi.CAInterfaceRegistry", 0, this);
}

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* name, uint32_t revision, uint32_t* actualRevision) {
    if (!name || !*name)
        return nullptr;
    auto it = entries_.find(name);
    if (it == entries_.end())
        return nullptr;
    if (it->second.revision >= revision) {
        if (actualRevision)
            *actualRevision = it->second.revision;
        return it->second.interface;
    }
    if (hintSet_)
        std::fprintf(stderr, "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n       %s",
                     revision, name, it->second.revision, hint_.c_str());
    return nullptr;
}

void CAInterfaceRegistry::RegisterInterface(const char* name, uint32_t revision, CAInterface* interface) {
    if (!interface || !name || !*name)
        return;
    // Inserts only if the name is new; otherwise the next test decides, so at equal revisions the
    // later registration wins.
    auto [it, inserted] = entries_.try_emplace(name, Entry{revision, interface});
    if (!inserted && it->second.revision <= revision)
        it->second = Entry{revision, interface};
}

void CAInterfaceRegistry::UnregisterInterface(const char* name) {
    if (name)
        entries_.erase(name);
}

void CAInterfaceRegistry::ForEachInterface(Visitor& visitor) {
    // Visits in name order, as the map is sorted. A visitor must not unregister the entry being
    // visited, because that invalidates the loop's iterator.
    for (const auto& [name, entry] : entries_)
        visitor.visit(name.c_str(), entry.revision);
}

void CAInterfaceRegistry::SetRevisionHint(const char* hint) {
    hintSet_ = true;
    hint_ = hint ? hint : "";
}

} // namespace veyapi
