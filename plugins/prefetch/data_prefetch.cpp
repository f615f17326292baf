/*
 * Turns data cache accesses into prefetches. Each access is looked up, shifted into a hit and miss
 * history and may let one stream issue; a miss then trains the stride detectors, and two equal
 * steps in a row start a stream. Issued addresses are remembered in a map bounded by a ring, so
 * that a later hit extends the stream behind it. The tables stay empty until initialise() sizes
 * them, and release() destroys the object.
 */
#include "plugins/prefetch/data_prefetch.h"

#include "plugins/builtin_plugin_parameters.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The index of a uniformly chosen element among those that satisfy pred, in table order;
// -1 when none does.
template <class T, class Pred>
int pickAtRandom(const std::vector<T>& table, Pred pred) {
    // The first pass counts the matches, the second walks to the n-th. The && evaluates n-- only
    // on a match, so with matches at 1, 4 and 6 and n = 1 the result is 4.
    int candidates = 0;
    for (const T& e : table) candidates += pred(e) ? 1 : 0;
    if (candidates == 0) return -1;
    int n = std::rand() % candidates;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (pred(table[i]) && n-- == 0) return static_cast<int>(i);
    return -1;
}

} // namespace

// Ids missing from values keep the defaults of the member initialisers.
ExampleDataPrefetcher::ExampleDataPrefetcher(DataPrefetchCacheInterface* core, const std::string& instanceName,
                                             const DataPrefetchValues& values)
    : DataPrefetchHandler(core), cacheLevels_(core ? core->cacheLevelCount() : 0), instanceName_(instanceName) {
    struct Field {
        std::uint32_t id;
        std::uint32_t* value;
    };
    std::uint32_t allLevels = 0;
    const Field fields[] = {{9973, &historyLength_}, {9976, &historyThreshold_}, {9974, &lfbEntries_},
                            {9975, &pfCount_},       {9977, &mbsExpire_},        {9978, &allLevels},
                            {9979, &pfTrackerCount_}, {9980, &pfInitialNumber_}};
    for (const Field& f : fields) {
        auto it = values.find(f.id);
        if (it != values.end()) *f.value = static_cast<std::uint32_t>(it->second.intValue);
    }
    if (values.count(9978)) prefetchAllLevels_ = allLevels != 0;
    // The default length 12 gives 0xFFF, twelve history bits. The modulo keeps the shift below 64,
    // as the language requires.
    historyMask_ = (std::uint64_t(1) << (historyLength_ % 64)) - 1;
}

void ExampleDataPrefetcher::release() {
    std::printf("%s: %llu prefetches issued\n", instanceName_.c_str(), static_cast<unsigned long long>(issued_));
    std::printf("%s: %llu hits detected on recent prefetches\n", instanceName_.c_str(),
                static_cast<unsigned long long>(hits_));
    std::fflush(stdout);
    // Deletes the object, so it has to come last.
    DataPrefetchHandler::release();
}

void ExampleDataPrefetcher::initialise() {
    streamDetectors_.assign(lfbEntries_, Detector{});
    prefetchStreams_.assign(pfCount_, Stream{});
    roundRobin_ = 0;
    trackerRing_.assign(pfTrackerCount_, Tracker{});
    ringIndex_ = 0;
}

void ExampleDataPrefetcher::dataAccess(std::uint64_t, std::uint64_t, std::uint64_t address, std::uint64_t attribute) {
    ++accessCount_;
    const bool hit = core->lookup(address, attribute, kAnyLevel);
    if (hit) {
        auto it = recentPrefetches_.find(address);
        if (it != recentPrefetches_.end()) {
            const auto k = static_cast<std::size_t>(it->second.stream);
            // A hit earns the stream one more prefetch; without hits it ends after its initial
            // number.
            if (k < prefetchStreams_.size()) ++prefetchStreams_[k].remaining;
            ++hits_;
        }
    }
    // Bit 0 is the newest access, 1 for a miss. With length 12 and threshold 3, a fourth miss
    // among the last twelve accesses stops issuing until one shifts out.
    missHistory_ = ((missHistory_ << 1) & historyMask_) | (hit ? 0 : 1);
    if (static_cast<std::uint32_t>(std::popcount(missHistory_)) <= historyThreshold_) issueStep();
    // Training comes after issuing, so a stream created by this miss issues at the next access at
    // the earliest.
    if (!hit) train(address & ~(kLine - 1), attribute);
}

void ExampleDataPrefetcher::train(std::uint64_t line, std::uint64_t attribute) {
    // Only detectors with a stride expire; those without one are replaced by age further down.
    for (Detector& d : streamDetectors_)
        if (d.valid && d.strideSeen && accessCount_ - d.lastTime > mbsExpire_) d.valid = d.strideSeen = false;

    bool matched = false;
    for (Detector& d : streamDetectors_) {
        // Both are line addresses, so the XOR is a multiple of 64 and stays below 0xFFF just when
        // they share a 4 KiB page: 0x1FC0 and 0x2000 are neighbours, yet do not match.
        if (!d.valid || (d.lastLine ^ line) >= 0xFFF) continue;
        if (line == d.lastLine) {
            matched = true;
            continue;
        }
        // The wrapped difference cast to signed gives the direction: 0x1000 after 0x1040 is -64.
        const auto diff = static_cast<std::int64_t>(line - d.lastLine);
        if (diff < -192 || diff > 192) continue;
        matched = true;
        d.lastTime = accessCount_;
        d.lastLine = line;
        const auto stride = static_cast<std::int32_t>(diff);
        if (!d.strideSeen) {
            d.strideSeen = true;
            d.stride = stride;
        } else if (d.stride == stride) {
            // Misses at 0x1000, 0x1040 and 0x1080 arrive here with stride 64, and the stream's
            // first prefetch is 0x10C0.
            d.confirmed = true;
            createStream(line, stride, d.attribute);
        } else {
            // The differing step is not kept as the new stride, so two more equal steps are
            // needed.
            d.strideSeen = false;
        }
    }
    if (matched) return;

    // A free slot is taken first, then the least recently moved detector without a stride, then
    // one at random.
    int pick = pickAtRandom(streamDetectors_, [](const Detector& d) { return !d.valid; });
    if (pick < 0) {
        for (std::size_t i = 0; i < streamDetectors_.size(); ++i)
            if (!streamDetectors_[i].strideSeen &&
                (pick < 0 || streamDetectors_[i].lastTime < streamDetectors_[static_cast<std::size_t>(pick)].lastTime))
                pick = static_cast<int>(i);
    }
    if (pick < 0) pick = pickAtRandom(streamDetectors_, [](const Detector&) { return true; });
    if (pick < 0) return;  // no table before initialise
    Detector& d = streamDetectors_[static_cast<std::size_t>(pick)];
    d.valid = true;
    d.strideSeen = d.confirmed = false;
    d.lastLine = line;
    d.attribute = attribute;
    d.stride = 37;
    d.allocTime = d.lastTime = accessCount_;
}

void ExampleDataPrefetcher::createStream(std::uint64_t line, std::int32_t stride, std::uint64_t attribute) {
    // With no free slot, the stream that issued longest ago gives way, even if it has prefetches
    // left.
    int pick = pickAtRandom(prefetchStreams_, [](const Stream& s) { return !s.valid; });
    if (pick < 0)
        for (std::size_t i = 0; i < prefetchStreams_.size(); ++i)
            if (pick < 0 || prefetchStreams_[i].lastIssue < prefetchStreams_[static_cast<std::size_t>(pick)].lastIssue)
                pick = static_cast<int>(i);
    if (pick < 0) return;
    Stream& s = prefetchStreams_[static_cast<std::size_t>(pick)];
    s.valid = true;
    s.stride = stride;
    s.base = line;
    s.attribute = attribute;
    s.next = line + static_cast<std::uint64_t>(static_cast<std::int64_t>(stride));
    s.allocTime = s.lastIssue = accessCount_;
    s.remaining = pfInitialNumber_;
}

void ExampleDataPrefetcher::issueStep() {
    const auto n = static_cast<std::uint32_t>(prefetchStreams_.size());
    // The start moves on one slot per call, issued or not: with slots 2 and 3 of four valid,
    // starts 0, 1 and 2 reach slot 2 and start 3 reaches slot 3.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t k = (roundRobin_ + i) % n;
        Stream& s = prefetchStreams_[k];
        if (!s.valid) continue;
        issue(s.next, s.attribute, static_cast<std::int32_t>(k));
        --s.remaining;
        s.next += static_cast<std::uint64_t>(static_cast<std::int64_t>(s.stride));
        s.lastIssue = accessCount_;
        // Base 0x1F80 with stride 64 issues 0x1FC0; next is then 0x2000, in another page, so the
        // stream ends.
        if ((s.next ^ s.base) >= kPage || s.remaining == 0) s.valid = false;
        break;
    }
    if (++roundRobin_ >= n) roundRobin_ = 0;
}

void ExampleDataPrefetcher::issue(std::uint64_t address, std::uint64_t attribute, std::int32_t stream) {
    ++issued_;
    // Without a tracker ring (none configured) nothing is tracked.
    if (!trackerRing_.empty() && recentPrefetches_.find(address) == recentPrefetches_.end()) {
        Tracker& t = trackerRing_[ringIndex_];
        // The slot about to be reused holds the oldest address; erasing it keeps the map no larger
        // than the ring.
        if (t.used) recentPrefetches_.erase(t.address);
        t = Tracker{true, address};
        recentPrefetches_[address] = Recent{stream, accessCount_};
        if (++ringIndex_ >= trackerRing_.size()) ringIndex_ = 0;
    }
    if (prefetchAllLevels_)
        for (std::uint32_t level = 0; level < cacheLevels_; ++level) core->prefetch(address, attribute, level);
    else
        core->prefetch(address, attribute, kAnyLevel);
}

std::int64_t DataPrefetchPlugin::value(std::uint32_t id) const {
    auto it = values_.find(id);
    return it == values_.end() ? 0 : it->second.intValue;
}

bool DataPrefetchPlugin::bindsTo(std::uint32_t cluster, std::uint32_t subcluster, std::uint32_t coreIndex) {
    // A value of 5 under id 2 binds core indexes 0 and 2, for instance.
    return value(0) == cluster && value(1) == subcluster &&
           ((static_cast<std::uint64_t>(value(2)) >> (coreIndex % 64)) & 1) != 0;
}

void DataPrefetchFactoryPlugin::declareParameters(std::vector<veyapi::DexamParameterInfo_t>& list) {
    const auto table = kestel::builtinPluginParameters(kestel::BuiltinPluginFactory::DataPrefetch);
    list.assign(table.begin(), table.end());
}

DataPrefetchFactoryPlugin::DataPrefetchFactoryPlugin(const std::string& name, uint32_t count,
                                                     const veyapi::DexamParameterValue_t* values)
    : FactoryPlugin(name), instanceName_(name) {
    // A null array counts as empty, whatever count says.
    for (uint32_t i = 0; values != nullptr && i < count; ++i) values_[values[i].parameterID] = values[i];
}
