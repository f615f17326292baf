/*
 * Builds the description list a factory publishes and keeps the records that list points to. The
 * first read runs buildDescriptions, which adds the component's own entry and then copies in the
 * list of each sub-instance's factory under the child's name; reading a child's list builds that
 * one in turn, so the whole tree unfolds by recursion. Entries own their path but only point to
 * target and parameter records. Those records sit in two process-wide stores, the tables per
 * ComponentDef and the filtered copies, each with its own mutex.
 */
#include "framework/component_factory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

using kestel::ComponentDescription;
using veyapi::DexamParameterInfo_t;
using veyapi::DexamTargetInfo_t;

namespace {

// Filtered copies outlive the factory that made them: a parent's list
// refers to them after the child's factory is released, and so does every
// list derived from the parent's. They are kept for the rest of the program.
// A copy is made only where the filter changed something, and once for equal contents: the
// same descriptions are filtered again at every level of nesting and by every factory built.
struct FilteredCopies {
    // Not taken by targetWith or recordsLike: the caller holds it around both.
    std::mutex lock;
    // A deque, because adding at its end leaves earlier elements where they are and descriptions
    // hold their addresses.
    std::deque<DexamTargetInfo_t> targets;
    // A copy of a target information with another parameter count, by source and count.
    std::map<std::pair<const DexamTargetInfo_t*, uint32_t>, const DexamTargetInfo_t*> targetCopies;
    struct Records {
        std::unique_ptr<DexamParameterInfo_t[]> records;
        std::size_t count;
    };
    // Different contents can share a hash, hence a multimap and a byte comparison on lookup.
    std::unordered_multimap<std::size_t, Records> parameters;  // by a hash of the contents

    const DexamTargetInfo_t* targetWith(const DexamTargetInfo_t* source, uint32_t parameters);
    const DexamParameterInfo_t* recordsLike(const std::vector<DexamParameterInfo_t>& kept);
};

// With a source of 12 parameters of which 9 are kept, the first call stores a copy under {source,
// 9} and later calls return that same copy; asking for 12 returns the source. The key is the
// source's address, not its contents.
const DexamTargetInfo_t* FilteredCopies::targetWith(const DexamTargetInfo_t* source, uint32_t parameters) {
    if (source->numberOfParameters == parameters) return source;
    const DexamTargetInfo_t*& copy = targetCopies[{source, parameters}];
    if (copy == nullptr) {
        DexamTargetInfo_t& made = targets.emplace_back(*source);
        made.numberOfParameters = parameters;
        copy = &made;
    }
    return copy;
}

const DexamParameterInfo_t* FilteredCopies::recordsLike(const std::vector<DexamParameterInfo_t>& kept) {
    const std::size_t bytes = kept.size() * sizeof(DexamParameterInfo_t);
    // Hash and comparison cover the raw bytes, including any padding. Records that differ only
    // there are stored twice, which costs memory but cannot hand out wrong contents.
    const std::size_t hash =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(kept.data()), bytes));
    auto [from, to] = parameters.equal_range(hash);
    for (auto it = from; it != to; ++it)
        if (it->second.count == kept.size() && std::memcmp(it->second.records.get(), kept.data(), bytes) == 0)
            return it->second.records.get();
    auto records = std::make_unique<DexamParameterInfo_t[]>(kept.size());
    std::copy(kept.begin(), kept.end(), records.get());
    // Taken before the move below empties records; the array itself stays in place when the map
    // rehashes.
    const DexamParameterInfo_t* shared = records.get();
    parameters.emplace(hash, Records{std::move(records), kept.size()});
    return shared;
}

FilteredCopies& filteredCopies() {
    static FilteredCopies* store = new FilteredCopies;  // never destroyed: referred to until exit
    return *store;
}

}  // namespace

void ComponentFactoryBase::ensureBuilt() {
    if (built_) return;
    built_ = true;  // set first: building adds children through the public operations
    buildDescriptions();
}

uint32_t ComponentFactoryBase::getNumberOfComponentDescriptions() {
    ensureBuilt();
    return static_cast<uint32_t>(descriptions_.size());
}

// The first match wins. The result points into descriptions_, so a later addition to the list may
// invalidate it.
const ComponentDescription* ComponentFactoryBase::getComponentDescription(const std::string& instancePrefix) {
    ensureBuilt();
    for (const ComponentDescription& d : descriptions_)
        if (d.instancePrefix == instancePrefix) return &d;
    return nullptr;
}

const ComponentDescription* ComponentFactoryBase::getComponentDescription(uint32_t index) {
    ensureBuilt();
    return index < descriptions_.size() ? &descriptions_[index] : nullptr;
}

void ComponentFactoryBase::addComponentDescription(const ComponentDescription& description,
                                                   const std::string& prefix) {
    ComponentDescription d = description;
    d.instancePrefix = prefix;
    descriptions_.push_back(std::move(d));
}

// For a child "cpu0", its entry "l1" becomes "cpu0.l1", and its own entry, whose prefix is empty,
// becomes "cpu0". With publish false only that own entry is left out; the entries below it stay.
void ComponentFactoryBase::appendChild(const ComponentDescription& d, const std::string& childName, bool publish) {
    if (!d.instancePrefix.empty())
        addComponentDescription(d, childName + "." + d.instancePrefix);
    else if (publish)
        addComponentDescription(d, childName);
}

void ComponentFactoryBase::addChildDescriptions(kestel::ComponentFactory* child, const std::string& childName,
                                                bool publish) {
    // A child added from outside before any read must still come after the factory's own entries,
    // so those are built first.
    ensureBuilt();
    if (child == nullptr) return;
    for (uint32_t i = 0; i < child->getNumberOfComponentDescriptions(); ++i) {
        const ComponentDescription* d = child->getComponentDescription(i);
        if (d != nullptr) appendChild(*d, childName, publish);
    }
}

void ComponentFactoryBase::addFilteredChildDescriptions(kestel::ComponentFactory* child,
                                                        const std::string& childName, bool publish,
                                                        const ParameterFilter& filter) {
    if (filter.empty()) {
        addChildDescriptions(child, childName, publish);
        return;
    }
    ensureBuilt();
    if (child == nullptr) return;
    FilteredCopies& store = filteredCopies();
    for (uint32_t i = 0; i < child->getNumberOfComponentDescriptions(); ++i) {
        const ComponentDescription* d = child->getComponentDescription(i);
        if (d == nullptr) continue;
        std::vector<DexamParameterInfo_t> kept;
        // The filter sees the path relative to the child, before childName is put in front.
        filter.filterParameterInfos(d->parameterInfos, d->numberOfParameters, d->instancePrefix, kept);

        ComponentDescription copy;
        {
            // Locked per entry and not around the loop: getComponentDescription may build the
            // child's list, which can come back here for a nested filter and would deadlock on
            // this non-recursive mutex.
            std::lock_guard<std::mutex> g(store.lock);
            copy.targetInfo = nullptr;
            if (d->targetInfo != nullptr)
                copy.targetInfo = store.targetWith(d->targetInfo, static_cast<uint32_t>(kept.size()));
            copy.parameterInfos = nullptr;
            // The equal counts are tested before memcmp, which keeps it from reading past the
            // child's array. If nothing is kept, the pointer stays null.
            if (!kept.empty() && kept.size() == d->numberOfParameters && d->parameterInfos != nullptr &&
                std::memcmp(kept.data(), d->parameterInfos, kept.size() * sizeof(DexamParameterInfo_t)) == 0)
                copy.parameterInfos = d->parameterInfos;  // the filter changed nothing
            else if (!kept.empty())
                copy.parameterInfos = store.recordsLike(kept);
        }
        copy.numberOfParameters = static_cast<uint32_t>(kept.size());
        copy.instancePrefix = d->instancePrefix;
        appendChild(copy, childName, publish);
    }
}

DexamTargetInfo_t makeTargetInfo(const char* targetName, const char* version, const char* description,
                                 const char* componentType, uint32_t numberOfParameters) {
    DexamTargetInfo_t info{};
    veyapi::copyDexamText(info.targetName, targetName);
    veyapi::copyDexamText(info.version, version);
    veyapi::copyDexamText(info.description, description);
    veyapi::copyDexamText(info.componentType, componentType);
    info.numberOfParameters = numberOfParameters;
    return info;
}

const ComponentTables& componentTables(const ComponentDef& def) {
    static std::mutex lock;
    static auto* tables = new std::map<const ComponentDef*, std::unique_ptr<ComponentTables>>;
    std::lock_guard<std::mutex> g(lock);
    // Keyed by the def's address, so a def has to stay alive and unchanged. The tables are filled
    // under the lock, so a second caller waits for complete ones, and they are not modified
    // afterwards, which keeps parameters.data() valid for the descriptions.
    std::unique_ptr<ComponentTables>& t = (*tables)[&def];
    if (!t) {
        t = std::make_unique<ComponentTables>();
        t->targetInfo = makeTargetInfo(def.typeName, def.version, def.description, def.componentType,
                                       static_cast<uint32_t>(def.parameters.size()));
        appendParameterInfos(t->parameters, def.parameters);
    }
    return *t;
}

void TableComponentFactory::buildDescriptions() {
    const ComponentTables& t = componentTables(def_);
    addComponentDescription({&t.targetInfo, static_cast<uint32_t>(t.parameters.size()),
                             t.parameters.empty() ? nullptr : t.parameters.data(), ""},
                            "");
    // Row order decides list order. A row without a factory function, or whose function returns
    // null, adds nothing.
    for (const SubInstanceDef& sub : def_.subInstances) {
        kestel::ComponentFactory* child = sub.createFactory ? sub.createFactory() : nullptr;
        if (child == nullptr) continue;
        if (!sub.filter.empty())
            addFilteredChildDescriptions(child, sub.instanceName, true, ParameterFilter(sub.filter));
        else
            addChildDescriptions(child, sub.instanceName, true);
        // The child's list goes away here, while the entries copied from it still point to its
        // records; these must therefore outlive the factory, as those from componentTables and
        // FilteredCopies do.
        child->release();
    }
}

// Does not touch the description list, so a factory made just to build an instance skips that
// work. Null when the def has no instantiate function.
kestel::ComponentBase* TableComponentFactory::instantiate(const std::string& name,
                                                              kestel::SimulationContext* context,
                                                              const kestel::Params& params) {
    return def_.instantiate ? def_.instantiate(name, context, params) : nullptr;
}
