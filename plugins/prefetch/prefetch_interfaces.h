// What the core and its prefetchers see of each other: the core implements the cache
// interfaces, a prefetcher plug-in implements the handler and plug-in interfaces. The core
// includes only this header, never a prefetcher's own.
#pragma once

#include <cstdint>

// The core's data caches as the prefetcher sees them; the core owns them.
class DataPrefetchCacheInterface {
public:
    virtual std::uint32_t cacheLevelCount() = 0;
    // level 0xFFFF: any level.
    virtual bool lookup(std::uint64_t address, std::uint64_t attribute, std::uint32_t level) = 0;
    virtual void prefetch(std::uint64_t address, std::uint64_t attribute, std::uint32_t level) = 0;
    virtual ~DataPrefetchCacheInterface() = default;
};

// The core calls release() when it is done and never touches the handler again;
// release() destroys the handler.
class DataPrefetchHandlerInterface {
public:
    virtual void release() = 0;
    virtual void initialise() = 0;
    // a and b are the core's own; the prefetcher does not read them.
    virtual void dataAccess(std::uint64_t a, std::uint64_t b, std::uint64_t address, std::uint64_t attribute) = 0;

protected:
    virtual ~DataPrefetchHandlerInterface() = default;
};

class DataPrefetchPluginInterface {
public:
    static constexpr const char* kInterfaceName = "DataPrefetchPluginInterface";
    virtual ~DataPrefetchPluginInterface() = default;
    virtual bool bindsTo(std::uint32_t cluster, std::uint32_t subcluster, std::uint32_t coreIndex) = 0;
    virtual DataPrefetchHandlerInterface* createHandler(DataPrefetchCacheInterface* core) = 0;
};

// The core's instruction cache as the prefetcher sees it; the core owns it.
class InstPrefetchCacheInterface {
public:
    virtual ~InstPrefetchCacheInterface() = default;
    virtual bool lookup(std::uint64_t address, std::int32_t passThrough) = 0;
    virtual void prefetch(std::uint64_t address, std::int32_t passThrough) = 0;
};

// The core calls release() when it is done and never touches the handler again;
// release() destroys the handler.
class InstPrefetchHandlerInterface {
public:
    virtual void release() = 0;
    virtual void instructionFetch(std::uint64_t address, std::int32_t codeType, std::uint64_t nextAddress,
                                  std::int32_t nextCodeType, bool nextKnown, bool extraFlag,
                                  std::uint32_t extraValue) = 0;

protected:
    virtual ~InstPrefetchHandlerInterface() = default;
};

class InstPrefetchPluginInterface {
public:
    static constexpr const char* kInterfaceName = "InstPrefetchPluginInterface";
    virtual ~InstPrefetchPluginInterface() = default;
    virtual InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* core, std::uint32_t depth,
                                                        std::int32_t passThrough, std::uint32_t lineSize) = 0;
};
