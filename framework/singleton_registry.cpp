/*
 * Keeps one process-wide table of named 64-bit values and counts its users. The registry is built
 * while the library loads and publishes its address in the environment; clients then cache a
 * pointer to it and work on its entries under the registry's mutex. The registry's own count rises
 * by one for a client's first fetch and by one for each new entry, while every entry has a
 * separate count of its users. The free functions forward to one client owned by this library,
 * whose exit handler gives a reference back.
 */
#include "framework/singleton_registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestel {

namespace {

// Reads text as exactly one non-null pointer in the "%p" form.
bool parsePointer(const std::string& text, void*& pointer) {
    void* value = nullptr;
    int consumed = 0;
    // "%n" stores how many characters were read and is not part of sscanf's result, so one
    // converted pointer gives 1.
    if (std::sscanf(text.c_str(), "%p%n", &value, &consumed) != 1)
        return false;
    // Trailing text leaves the consumed count short of the length: "0x10zz" reads 4 of 6
    // characters and is refused.
    if (consumed < 0 || static_cast<size_t>(consumed) != text.size() || !value)
        return false;
    pointer = value;
    return true;
}

std::string formatPointer(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

void releaseFrameworkClientAtExit() { frameworkSingletonClient().releaseAtExit(); }

} // namespace

void publishSingletonRegistryAddress(const void* registry) {
    const std::string name = singletonRegistryVariableName();
    std::string text;
    if (getEnv(name.c_str(), text)) {
        void* found = nullptr;
        if (!parsePointer(text, found)) {
            std::fprintf(stderr, "ERROR: Invalid environment var %s value: %s\n", name.c_str(), text.c_str());
            std::fflush(stderr);
            std::exit(1);
        }
        if (found == registry)
            return;
        // Left by a program that had this process id before an exec, or set by hand: the
        // address cannot be verified, so it is not used.
        std::fprintf(stderr, "WARNING: Ignoring environment var %s value: %s (not this process's registry)\n",
                     name.c_str(), text.c_str());
        std::fflush(stderr);
    }
    setEnv(name.c_str(), formatPointer(registry).c_str());
}

std::string singletonRegistryVariableName() {
    return "PLR_SINGLETON_REGISTRY_" + std::to_string(static_cast<long long>(getpid()));
}

SingletonRegistry& processSingletonRegistry() {
    // The static's initialiser runs once even when threads race to it. The object is on the heap
    // and not destroyed at exit, so exit handlers can still use it.
    static SingletonRegistry* registry = [] {
        auto* created = new SingletonRegistry;
        publishSingletonRegistryAddress(created);
        return created;
    }();
    return *registry;
}

namespace {
// Made while the library loads: the environment is then changed before any thread of ours runs.
[[maybe_unused]] const bool registryMadeAtLoad = (processSingletonRegistry(), true);
} // namespace

size_t SingletonRegistry::entryCount() {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    return entries_.size();
}

int64_t SingletonRegistry::entryReferences(const std::string& name) {
    std::lock_guard<CriticalSectionMutex> lock(mutex_);
    auto it = entries_.find(name);
    return it == entries_.end() ? 0 : it->second.count;
}

SingletonRegistry* SingletonRegistryClient::getSingletonRegistry() {
    if (SingletonRegistry* cached = cached_.load(std::memory_order_acquire))
        return cached;
    SingletonRegistry& registry = processSingletonRegistry();
    std::lock_guard<CriticalSectionMutex> lock(registry.mutex_);
    // Checked again under the lock: two threads may both have missed the cache above, and only the
    // first may count a reference for this client.
    if (!cached_.load(std::memory_order_relaxed)) {
        ++registry.references_;
        cached_.store(&registry, std::memory_order_release);
    }
    return &registry;
}

void SingletonRegistryClient::registerSingleton(const std::string& name, uint64_t value) {
    SingletonRegistry& registry = *getSingletonRegistry();
    std::lock_guard<CriticalSectionMutex> lock(registry.mutex_);
    // The whole entry is replaced, so an existing name also gets a new owner and starts again at
    // count 1.
    auto [it, created] = registry.entries_.insert_or_assign(name, SingletonRegistry::Entry{value, ownerTag(), 1});
    (void)it;
    // An overwritten entry already holds its reference on the registry.
    if (created)
        ++registry.references_;
}

uint64_t SingletonRegistryClient::lookupSingleton(const std::string& name, bool takeReference) {
    SingletonRegistry& registry = *getSingletonRegistry();
    std::lock_guard<CriticalSectionMutex> lock(registry.mutex_);
    auto it = registry.entries_.find(name);
    if (it == registry.entries_.end())
        return 0;
    if (takeReference)
        ++it->second.count;
    return it->second.value;
}

bool SingletonRegistryClient::unregisterSingleton(const std::string& name) {
    SingletonRegistry& registry = *getSingletonRegistry();
    std::lock_guard<CriticalSectionMutex> lock(registry.mutex_);
    auto it = registry.entries_.find(name);
    if (it == registry.entries_.end())
        return false;
    // Registered and then looked up with a reference, an entry stands at 2: the first call here
    // leaves 1 and answers false, the second removes it.
    if (--it->second.count > 0)
        return false;
    // Read before the erase, which destroys the entry.
    const bool mine = it->second.owner == ownerTag();
    registry.entries_.erase(it);
    --registry.references_;
    return mine;
}

void SingletonRegistryClient::releaseSingletonRegistry() {
    SingletonRegistry* registry = cached_.load(std::memory_order_acquire);
    if (!registry)
        return;
    if (--registry->references_ <= 0)
        cached_.store(nullptr, std::memory_order_release);
}

void SingletonRegistryClient::releaseAtExit() {
    SingletonRegistry* registry = cached_.load(std::memory_order_acquire);
    // exchange returns the previous value, and the flag lives in the shared registry, so only the
    // first client to get here sees false and releases.
    if (registry && !registry->exitDone_.exchange(true))
        releaseSingletonRegistry();
}

SingletonRegistryClient& frameworkSingletonClient() {
    // Not destroyed at exit, because the handler registered here still has to reach the client
    // then.
    static SingletonRegistryClient* client = [] {
        auto* created = new SingletonRegistryClient;
        std::atexit(&releaseFrameworkClientAtExit);
        return created;
    }();
    return *client;
}

SingletonRegistry* getSingletonRegistry() { return frameworkSingletonClient().getSingletonRegistry(); }
void registerSingleton(const std::string& name, uint64_t value) {
    frameworkSingletonClient().registerSingleton(name, value);
}
uint64_t lookupSingleton(const std::string& name, bool takeReference) {
    return frameworkSingletonClient().lookupSingleton(name, takeReference);
}
bool unregisterSingleton(const std::string& name) { return frameworkSingletonClient().unregisterSingleton(name); }
void releaseSingletonRegistry() { frameworkSingletonClient().releaseSingletonRegistry(); }

} // namespace kestel
