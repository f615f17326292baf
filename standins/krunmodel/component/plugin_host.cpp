/*
 * Feeds one core's instructions and data accesses to the plug-ins that serve it, and turns a CPI
 * handler's answer into the cycles an instruction takes. Attaching finds or makes the
 * PluginEntries object reached through the component registry; a factory registered there goes to
 * the hosts already joined and is kept for those that join later. Taking a factory makes the
 * working objects, and the prefetchers among them can call back into lookup and prefetch, which
 * act on the host's two cache models. Those models hold line numbers but no data, and their hits
 * and misses do not alter the cycles returned here.
 */
#include "standins/krunmodel/component/plugin_host.h"

#include "framework/component_base.h"
#include "framework/simulation_context.h"
#include "framework/component_registry.h"
#include "plugins/generic_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace krunmodel {

// ---- cache model

CacheModel::CacheModel(uint32_t sets, uint32_t ways, uint32_t lineSize)
    : sets_(sets), ways_(ways), lineSize_(lineSize), tags_(std::size_t(sets) * ways, ~uint64_t(0)), next_(sets, 0) {}

bool CacheModel::contains(uint64_t address) const {
    const uint64_t t = tag(address);
    const uint64_t* set = &tags_[(t % sets_) * ways_];
    return std::find(set, set + ways_, t) != set + ways_;
}

void CacheModel::fill(uint64_t address) {
    // A line already present must not be stored twice or move the replacement pointer; otherwise a
    // repeated prefetch would push out other lines of the set.
    if (contains(address)) return;
    const uint64_t t = tag(address);
    const std::size_t s = t % sets_;
    tags_[s * ways_ + next_[s]] = t;
    // The pointer moves on fills alone, not on hits, so the oldest fill goes first: in a 4-way set
    // the fifth different line replaces the first.
    next_[s] = (next_[s] + 1) % ways_;
}

bool CacheModel::access(uint64_t address) {
    if (contains(address)) {
        ++hits;
        return true;
    }
    ++misses;
    fill(address);
    return false;
}

// ---- registration entries

namespace {

// The name of the plug-in behind a factory, for messages: the instance that hands it over (the
// plug-in manager shows it during the call), else the instance the factory is, else "(unnamed)".
template <class F>
std::string pluginName(kestel::ComponentRegistry* registry, F* factory) {
    veyapi::CAInterface* registering = registry->lookupComponent(kestel::kRegisteringPluginComponent);
    auto* instance = registering != nullptr ? static_cast<Sylt::v0::PluginInstance*>(registering->ObtainInterface(
                                                  kestel::kPluginInstanceInterfaceName, 0, nullptr))
                                            : dynamic_cast<Sylt::v0::PluginInstance*>(factory);
    const char* name = instance != nullptr ? instance->GetName() : nullptr;
    // The result is never empty, which matters because PluginHost reads an empty server name as
    // "no plug-in serves this kind".
    return name != nullptr && *name != '\0' ? name : "(unnamed)";
}

} // namespace

// The three entries of one simulation, shared by its cores: the factory a plug-in registers
// reaches every core, those made later too.
class PluginEntries {
public:
    template <class I>
    class Entry final : public kestel::FactoryRegistrationEntry<I> {
    public:
        explicit Entry(PluginEntries& owner) : owner_(owner) {}
        veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                             uint32_t* actualRevision) override {
            // An entry answers for its own interface name at revision 0 only; the revision output
            // is written only on success.
            if (name == nullptr || minimumRevision != 0 || std::strcmp(name, I::kInterfaceName) != 0) return nullptr;
            if (actualRevision != nullptr) *actualRevision = 0;
            return this;
        }
        bool registerFactory(typename kestel::FactoryPluginInterface<I>::Factory* factory, uint32_t major,
                             uint32_t minor, uint32_t patch) override {
            // Only factories built for this platform version are taken.
            if (factory == nullptr || major != kestel::kFactoryVersion[0] || minor != kestel::kFactoryVersion[1] ||
                patch != kestel::kFactoryVersion[2])
                return false;
            const std::string name = pluginName(owner_.registry_, factory);
            // Storing the factory is what lets join replay it to a later core. The entry keeps the
            // bare pointer and does not delete it, so the factory has to stay alive while cores
            // can still join.
            factories.emplace_back(factory, name);
            for (PluginHost* host : owner_.hosts_) host->take(factory, name);
            return true;
        }
        PluginEntries& owner() { return owner_; }
        std::vector<std::pair<typename kestel::FactoryPluginInterface<I>::Factory*, std::string>> factories;

    private:
        PluginEntries& owner_;
    };

    // The three entries are members with initialisers, so they are already built when the body
    // registers their addresses.
    explicit PluginEntries(kestel::ComponentRegistry* registry) : registry_(registry) {
        registry_->registerComponent(CPIPluginInterface::kInterfaceName, &cpi_);
        registry_->registerComponent(DataPrefetchPluginInterface::kInterfaceName, &data_);
        registry_->registerComponent(InstPrefetchPluginInterface::kInterfaceName, &inst_);
    }
    // The entries a core offered before in this registry, or new ones.
    static PluginEntries* in(kestel::ComponentRegistry* registry) {
        // The CPI entry stands for all three, as they are registered and removed together. The
        // cast also gives null when nothing is registered under that name, and a new object is
        // then made.
        auto* found = dynamic_cast<Entry<CPIPluginInterface>*>(registry->lookupComponent(CPIPluginInterface::kInterfaceName));
        return found != nullptr ? &found->owner() : new PluginEntries(registry);
    }
    void join(PluginHost* host) {
        hosts_.push_back(host);
        // Replaying in registration order makes the first usable plug-in of a kind serve a late
        // core, as it would an early one.
        for (const auto& [f, name] : cpi_.factories) host->take(f, name);
        for (const auto& [f, name] : data_.factories) host->take(f, name);
        for (const auto& [f, name] : inst_.factories) host->take(f, name);
    }
    // The last core to leave takes the entries out of the registry.
    void leave(PluginHost* host) {
        hosts_.erase(std::remove(hosts_.begin(), hosts_.end(), host), hosts_.end());
        if (!hosts_.empty()) return;
        for (const char* name : {CPIPluginInterface::kInterfaceName, DataPrefetchPluginInterface::kInterfaceName,
                                 InstPrefetchPluginInterface::kInterfaceName})
            registry_->removeComponent(name);
        // Nothing may touch this object after the last host has left; the names had to come out of
        // the registry first, since it holds pointers to the members.
        delete this;
    }

private:
    kestel::ComponentRegistry* registry_;
    std::vector<PluginHost*> hosts_;
    Entry<CPIPluginInterface> cpi_{*this};
    Entry<DataPrefetchPluginInterface> data_{*this};
    Entry<InstPrefetchPluginInterface> inst_{*this};
};

// ---- host

PluginHost::PluginHost(std::string instanceName, std::string typeName, uint32_t coreIndex)
    : instanceName_(std::move(instanceName)), typeName_(std::move(typeName)), coreIndex_(coreIndex) {}

PluginHost::~PluginHost() {
    // Working objects go before the host leaves, because leaving may destroy the shared entries.
    release();
    if (entries_ != nullptr) entries_->leave(this);
}

void PluginHost::attach(kestel::SimulationContext* context) {
    veyapi::CAInterface* global = context != nullptr ? context->getGlobalInterface() : nullptr;
    if (global == nullptr) return;
    attach(static_cast<kestel::ComponentRegistry*>(global->ObtainInterface("kestel.ComponentRegistry", 0, nullptr)));
}

void PluginHost::attach(kestel::ComponentRegistry* registry) {
    // A second attach is ignored; joining twice would offer this host the same factories again.
    if (registry == nullptr || entries_ != nullptr) return;
    entries_ = PluginEntries::in(registry);
    entries_->join(this);
}

// The first plug-in of a kind serves the core; a later one is told, once, that it is unused.
bool PluginHost::served(const std::string& name, const std::string& server, const char* kind) const {
    if (server.empty()) return false;
    std::fprintf(stderr, "Warning: %s: %s plug-in %s is not used; %s serves this core\n", instanceName_.c_str(), kind,
                 name.c_str(), server.c_str());
    std::fflush(stderr);
    return true;
}

void PluginHost::take(kestel::FactoryPluginInterface<CPIPluginInterface>::Factory* factory, const std::string& name) {
    if (served(name, cpiServer_, "CPI")) return;
    cpi_ = factory->create();
    // The server name is still empty here, so a later CPI plug-in can serve the core when this
    // factory makes nothing.
    if (cpi_ == nullptr) return;
    cpiServer_ = name;
    cpiHandler_ = cpi_->CreateCpiHandler(instanceName_.c_str(), typeName_.c_str());
}

void PluginHost::take(kestel::FactoryPluginInterface<DataPrefetchPluginInterface>::Factory* factory,
                      const std::string& name) {
    if (served(name, dataServer_, "data-prefetch")) return;
    DataPrefetchPluginInterface* plugin = factory->create();
    if (plugin == nullptr) return;
    // A plug-in that does not bind to this core index is dropped before its name is recorded,
    // leaving the place open for the next one.
    if (!plugin->bindsTo(0, 0, coreIndex_)) {
        delete plugin;
        return;
    }
    dataPlugin_ = plugin;
    dataServer_ = name;
    data_ = plugin->createHandler(this);
    if (data_ != nullptr) data_->initialise();
}

void PluginHost::take(kestel::FactoryPluginInterface<InstPrefetchPluginInterface>::Factory* factory,
                      const std::string& name) {
    if (served(name, instServer_, "instruction-prefetch")) return;
    instPlugin_ = factory->create();
    if (instPlugin_ == nullptr) return;
    instServer_ = name;
    // The line size is never 0: the prefetcher walks by it.
    inst_ = instPlugin_->createHandler(this, kInstPrefetchDepth, 0, kLineSize);
}

// Handlers go before the plug-in objects that made them: the CPI handler is destroyed through
// cpi_, which must still exist. Pointers are cleared along the way, so the destructor's call after
// an explicit release finds nothing left to free.
void PluginHost::release() {
    cpiServer_.clear();
    dataServer_.clear();
    instServer_.clear();
    if (cpiHandler_ != nullptr) cpi_->DestroyCpiHandler(cpiHandler_);
    cpiHandler_ = nullptr;
    delete cpi_;
    cpi_ = nullptr;
    if (data_ != nullptr) data_->release();
    data_ = nullptr;
    delete dataPlugin_;
    dataPlugin_ = nullptr;
    if (inst_ != nullptr) inst_->release();
    inst_ = nullptr;
    delete instPlugin_;
    instPlugin_ = nullptr;
}

double PluginHost::executed(uint32_t pc, uint32_t encoding, bool compressed, uint32_t nextPc, bool nextCompressed) {
    const int32_t codeType = compressed ? CPIPerClass::CodeQuibb : CPIPerClass::CodeK32;
    if (inst_ != nullptr) {
        // The fetched line enters the model before the prefetcher is told, so a lookup of pc from
        // within that call hits; data accesses use the opposite order.
        icache_.access(pc);
        const int32_t nextCodeType = nextCompressed ? CPIPerClass::CodeQuibb : CPIPerClass::CodeK32;
        inst_->instructionFetch(pc, codeType, nextPc, nextCodeType, true, false, 0);
    }
    if (cpiHandler_ == nullptr) return 1.0;
    // A compressed parcel is passed without its upper half: 0xABCD4501 goes to the handler as
    // 0x4501.
    const double cpi = cpiHandler_->ComputeCpi(compressed ? encoding & 0xFFFF : encoding, codeType);
    // A handler that reported an error answers 0: the instruction keeps the core's own cycle,
    // so time still moves on.
    return cpi > 0.0 ? cpi : 1.0;
}

void PluginHost::dataAccess(uint64_t address, unsigned size, bool write, uint64_t attribute) {
    if (data_ == nullptr) return;
    // The prefetcher looks the access up before the line comes in.
    data_->dataAccess(write ? 1 : 0, size, address, attribute);
    dcache_.access(address);
}

// The data and instruction versions of lookup and prefetch differ only in their parameter lists:
// three parameters reach the data cache, two the instruction cache. A lookup changes neither the
// counters nor the replacement order.
bool PluginHost::lookup(uint64_t address, uint64_t, uint32_t) { return dcache_.contains(address); }
void PluginHost::prefetch(uint64_t address, uint64_t, uint32_t) {
    // Requests are counted even when the line is already present, and filling directly keeps
    // prefetches out of the hit and miss counts.
    ++dcache_.prefetches;
    dcache_.fill(address);
}
bool PluginHost::lookup(uint64_t address, int32_t) { return icache_.contains(address); }
void PluginHost::prefetch(uint64_t address, int32_t) {
    ++icache_.prefetches;
    icache_.fill(address);
}

} // namespace krunmodel
