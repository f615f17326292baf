#pragma once
// Process-wide singleton registry: named values that must be unique in the whole process.
//
// The registry itself lives in the framework library, which every module of the process shares.
// For compatibility its address is also published in PLR_SINGLETON_REGISTRY_<pid>; an address
// found there is only compared with this registry's own, never followed, so a stale or forged
// value cannot make the process write through it.
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "framework/host_os.h"

namespace kestel {

class SingletonRegistry {
public:
    SingletonRegistry(const SingletonRegistry&) = delete;
    SingletonRegistry& operator=(const SingletonRegistry&) = delete;

    int64_t referenceCount() const { return references_.load(); }
    // Entries and their reference counts, for diagnostics and tests.
    size_t entryCount();
    int64_t entryReferences(const std::string& name);

private:
    friend class SingletonRegistryClient;
    friend SingletonRegistry& processSingletonRegistry();
    SingletonRegistry() = default;

    struct Entry {
        uint64_t value = 0;
        const void* owner = nullptr;
        int64_t count = 1;
    };
    std::atomic<int64_t> references_{0};
    std::atomic<bool> exitDone_{false};
    std::unordered_map<std::string, Entry> entries_;
    CriticalSectionMutex mutex_;
};

// The registry of this process, created when the framework library loads; its memory is never
// returned.
SingletonRegistry& processSingletonRegistry();

// Sets PLR_SINGLETON_REGISTRY_<pid> to the registry's address in "%p" form. A value already
// there that does not read as one non-null "%p" pointer ends the process with status 1; one
// that names another address is reported and replaced.
void publishSingletonRegistryAddress(const void* registry);

// The view one module (library or program) has of the registry: its cached registry pointer and
// its owner tag (the client's own address). Each module keeps one client for its lifetime.
class SingletonRegistryClient {
public:
    SingletonRegistryClient() = default;
    SingletonRegistryClient(const SingletonRegistryClient&) = delete;
    SingletonRegistryClient& operator=(const SingletonRegistryClient&) = delete;

    // The first call of a client takes one reference on the registry.
    SingletonRegistry* getSingletonRegistry();
    // Creates or overwrites the entry with this client as its owner and count 1.
    void registerSingleton(const std::string& name, uint64_t value);
    // The entry's value or 0; with takeReference the entry's count grows by one.
    uint64_t lookupSingleton(const std::string& name, bool takeReference);
    // Lowers the entry's count; true only when that removed it and this client registered it.
    bool unregisterSingleton(const std::string& name);
    // Drops one reference; the cached pointer goes when none is left.
    void releaseSingletonRegistry();
    // Exit handling: the first client to run it releases the registry once for the process.
    void releaseAtExit();

    const void* ownerTag() const { return this; }

private:
    std::atomic<SingletonRegistry*> cached_{nullptr};
};

// The framework library's own client, and the operations on it.
SingletonRegistryClient& frameworkSingletonClient();
SingletonRegistry* getSingletonRegistry();
void registerSingleton(const std::string& name, uint64_t value);
uint64_t lookupSingleton(const std::string& name, bool takeReference);
bool unregisterSingleton(const std::string& name);
void releaseSingletonRegistry();

// "PLR_SINGLETON_REGISTRY_" followed by the decimal process id.
std::string singletonRegistryVariableName();

} // namespace kestel
