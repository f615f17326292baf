// The core as host of the core-facing plug-ins. The core offers one registration entry per
// plug-in interface ("CPIPluginInterface", "DataPrefetchPluginInterface",
// "InstPrefetchPluginInterface") in the simulation's component registry; a plug-in hands its
// factory there, and each core makes its working objects from it: a CPI handler whose cycles
// per instruction replace the core's one, a data prefetcher told of every data access and an
// instruction prefetcher told of every fetch, both over small cache models of the core's own.
// Everything is released before the plug-ins are.
#pragma once

#include "plugins/cpi/cpi_plugin_interface.h"
#include "plugins/generic_plugin.h"
#include "plugins/prefetch/prefetch_interfaces.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestel {
class ComponentRegistry;
class SimulationContext;
} // namespace kestel

namespace krunmodel {

// Line tags of a set-associative cache with round-robin replacement.
class CacheModel {
public:
    CacheModel(uint32_t sets, uint32_t ways, uint32_t lineSize);
    bool contains(uint64_t address) const;
    void fill(uint64_t address);
    // A core access: true on a hit; a miss fills the line.
    bool access(uint64_t address);
    uint32_t lineSize() const { return lineSize_; }
    uint64_t hits = 0, misses = 0, prefetches = 0;

private:
    uint64_t tag(uint64_t address) const { return address / lineSize_; }
    uint32_t sets_, ways_, lineSize_;
    std::vector<uint64_t> tags_;   // sets x ways, all ones: empty
    std::vector<uint32_t> next_;  // per set, the way replaced next
};

class PluginEntries;

class PluginHost final : public DataPrefetchCacheInterface, public InstPrefetchCacheInterface {
public:
    // Lines the instruction prefetcher runs ahead of a fetch.
    static constexpr uint32_t kInstPrefetchDepth = 2;
    static constexpr uint32_t kLineSize = 64;

    PluginHost(std::string instanceName, std::string typeName, uint32_t coreIndex);
    ~PluginHost() override;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Offers the entries in the simulation's component registry (or joins those an earlier
    // core offered there); without a registry the plug-ins stay idle.
    void attach(kestel::SimulationContext* context);
    void attach(kestel::ComponentRegistry* registry);

    // True when some plug-in gave this core something to feed.
    bool active() const { return cpiHandler_ != nullptr || data_ != nullptr || inst_ != nullptr; }
    bool observesData() const { return data_ != nullptr; }

    // One fetched instruction, retired or trapping: its address, its encoding (a compressed
    // parcel in the low half), the address of the next and whether that one is compressed.
    // Returns the cycles it takes.
    double executed(uint32_t pc, uint32_t encoding, bool compressed, uint32_t nextPc, bool nextCompressed);
    // One data access of the core.
    void dataAccess(uint64_t address, unsigned size, bool write, uint64_t attribute);

    // Releases every handler and working object and leaves the entries; nothing is fed after.
    void release();

    // The factories a plug-in hands over, with the plug-in's name for messages.
    void take(kestel::FactoryPluginInterface<CPIPluginInterface>::Factory* factory, const std::string& name);
    void take(kestel::FactoryPluginInterface<DataPrefetchPluginInterface>::Factory* factory, const std::string& name);
    void take(kestel::FactoryPluginInterface<InstPrefetchPluginInterface>::Factory* factory, const std::string& name);

    const CacheModel& dataCache() const { return dcache_; }
    const CacheModel& instructionCache() const { return icache_; }

    // DataPrefetchCacheInterface
    uint32_t cacheLevelCount() override { return 1; }
    bool lookup(uint64_t address, uint64_t attribute, uint32_t level) override;
    void prefetch(uint64_t address, uint64_t attribute, uint32_t level) override;
    // InstPrefetchCacheInterface
    bool lookup(uint64_t address, int32_t passThrough) override;
    void prefetch(uint64_t address, int32_t passThrough) override;

private:
    bool served(const std::string& name, const std::string& server, const char* kind) const;

    std::string instanceName_, typeName_;
    // The plug-in serving each kind, empty while none does.
    std::string cpiServer_, dataServer_, instServer_;
    uint32_t coreIndex_;
    PluginEntries* entries_ = nullptr;
    CPIPluginInterface* cpi_ = nullptr;
    kestel::CpiPluginHandlerInterface* cpiHandler_ = nullptr;
    DataPrefetchPluginInterface* dataPlugin_ = nullptr;
    DataPrefetchHandlerInterface* data_ = nullptr;
    InstPrefetchPluginInterface* instPlugin_ = nullptr;
    InstPrefetchHandlerInterface* inst_ = nullptr;
    CacheModel dcache_{64, 4, kLineSize};
    CacheModel icache_{64, 2, kLineSize};
};

} // namespace krunmodel
