// The example data prefetcher that the core runs beside its data caches: strides within
// one 4 KiB page become prefetch streams, issued one prefetch per access at most while
// few recent accesses missed.
#pragma once

#include "plugins/generic_plugin.h"
#include "plugins/prefetch/prefetch_interfaces.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A handler that prefetches nothing.
class DataPrefetchHandler : public virtual DataPrefetchHandlerInterface {
public:
    // Borrows core: the pointer is stored and never deleted here.
    explicit DataPrefetchHandler(DataPrefetchCacheInterface* core) : core(core) {}
    void release() override { delete this; }
    void initialise() override {}
    void dataAccess(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}

protected:
    // Protected, so a handler cannot live on the stack or be deleted from outside; it has to come
    // from new and end through release().
    ~DataPrefetchHandler() override = default;
    DataPrefetchCacheInterface* core;
};

using DataPrefetchValues = std::map<std::uint32_t, veyapi::DexamParameterValue_t>;

// initialise() has to run before accesses can train a detector or start a stream.
class ExampleDataPrefetcher final : public DataPrefetchHandler {
public:
    // Its value less one serves as a bit mask, so it has to be a power of two.
    static constexpr std::uint64_t kLine = 64;
    // Compared with the XOR of two addresses, which tests for the same page only while this is a
    // power of two.
    static constexpr std::uint64_t kPage = 4096;
    static constexpr std::uint32_t kAnyLevel = 0xFFFF;

    ExampleDataPrefetcher(DataPrefetchCacheInterface* core, const std::string& instanceName,
                          const DataPrefetchValues& values);

    // Prints the two counts, then destroys the handler.
    void release() override;
    void initialise() override;
    void dataAccess(std::uint64_t a, std::uint64_t b, std::uint64_t address, std::uint64_t attribute) override;

    std::uint64_t issued() const { return issued_; }
    std::uint64_t hits() const { return hits_; }

private:
    ~ExampleDataPrefetcher() override = default;

    // Follows one run of misses: lastLine moves with each accepted step, strideSeen tells whether
    // stride holds a measured step, and attribute stays that of the miss that allocated the
    // detector.
    struct Detector {
        std::uint64_t lastLine = 0;
        std::int32_t stride = 37;
        bool valid = false;
        bool strideSeen = false;
        bool confirmed = false;
        std::uint64_t allocTime = 0;
        std::uint64_t lastTime = 0;
        std::uint64_t attribute = 0;
    };
    // One ring slot; used is false until its first address, so a fresh slot erases nothing from
    // the map.
    struct Tracker {
        bool used = false;
        std::uint64_t address = 0;
    };
    struct Recent {
        // Index into prefetchStreams_.
        std::int32_t stream;
        std::uint64_t time;
    };
    // base stays at the miss that created the stream and fixes its page; next is the address to
    // issue next. remaining falls by one for each issue and rises by one for a hit on a remembered
    // prefetch.
    struct Stream {
        bool valid = false;
        std::uint64_t base = 0;
        std::uint64_t remaining = 0;
        std::uint64_t next = 0;
        std::int32_t stride = 0;
        std::uint64_t allocTime = 0;
        std::uint64_t lastIssue = 0;
        std::uint64_t attribute = 0;
    };

    void train(std::uint64_t line, std::uint64_t attribute);
    void createStream(std::uint64_t line, std::int32_t stride, std::uint64_t attribute);
    void issueStep();
    void issue(std::uint64_t address, std::uint64_t attribute, std::int32_t stream);

    // Serves as the clock: the times in the tables are counts of accesses.
    std::uint64_t accessCount_ = 0;
    std::vector<Detector> streamDetectors_;
    std::vector<Tracker> trackerRing_;
    // The next slot to overwrite, which is the oldest once the ring is full.
    std::uint32_t ringIndex_ = 0;
    // Keyed by the address issued; its entries and the used slots of trackerRing_ have to change
    // together.
    std::map<std::uint64_t, Recent> recentPrefetches_;
    std::uint64_t missHistory_ = 0;
    std::uint64_t historyMask_ = 0;
    std::uint32_t historyLength_ = 12;
    // The most misses the history may hold while prefetches still issue.
    std::uint32_t historyThreshold_ = 3;
    std::uint32_t lfbEntries_ = 8;
    std::uint32_t pfCount_ = 4;
    // Accesses without a step after which a detector with a stride is dropped.
    std::uint32_t mbsExpire_ = 256;
    bool prefetchAllLevels_ = false;
    std::uint32_t pfTrackerCount_ = 64;
    std::uint32_t pfInitialNumber_ = 4;
    std::uint32_t cacheLevels_ = 0;
    std::string instanceName_;
    std::vector<Stream> prefetchStreams_;
    // The slot where the next scan for a valid stream starts.
    std::uint32_t roundRobin_ = 0;
    std::uint64_t issued_ = 0;
    std::uint64_t hits_ = 0;
};

class DataPrefetchPlugin final : public virtual DataPrefetchPluginInterface {
public:
    DataPrefetchPlugin(std::string instanceName, DataPrefetchValues values)
        : instanceName_(std::move(instanceName)), values_(std::move(values)) {}
    // Cluster and subcluster equal, and the core's bit (index modulo 64) set in "cores";
    // a value not given counts as 0.
    bool bindsTo(std::uint32_t cluster, std::uint32_t subcluster, std::uint32_t coreIndex) override;
    // The caller ends the handler through release(), as the interface's destructor is protected.
    DataPrefetchHandlerInterface* createHandler(DataPrefetchCacheInterface* core) override {
        return new ExampleDataPrefetcher(core, instanceName_, values_);
    }

private:
    std::int64_t value(std::uint32_t id) const;
    std::string instanceName_;
    DataPrefetchValues values_;
};

class DataPrefetchFactoryPlugin final : public kestel::FactoryPlugin<DataPrefetchPluginInterface> {
public:
    static constexpr const char* kType = "DataPrefetch";
    static void declareParameters(std::vector<veyapi::DexamParameterInfo_t>& list);
    // A later value of the same id replaces an earlier one.
    DataPrefetchFactoryPlugin(const std::string& name, uint32_t count, const veyapi::DexamParameterValue_t* values);
    // Each call makes a new plug-in with its own copy of the values.
    DataPrefetchPluginInterface* create() override { return new DataPrefetchPlugin(instanceName_, values_); }

private:
    DataPrefetchValues values_;
    std::string instanceName_;
};
