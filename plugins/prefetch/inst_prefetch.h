// The example instruction prefetcher that the core runs beside its instruction cache.
#pragma once

#include "plugins/generic_plugin.h"
#include "plugins/prefetch/prefetch_interfaces.h"

#include <cstdint>

class InstPrefetchHandler final : public virtual InstPrefetchHandlerInterface {
public:
    // Lines the catch-up walk covers at most: a fetch far beyond the expected address
    // (the first fetch expects address 0) would otherwise walk the whole address space.
    static constexpr std::uint64_t kMaxCatchUpLines = 256;

    InstPrefetchHandler(InstPrefetchCacheInterface* core, std::uint32_t depth, std::int32_t passThrough,
                        std::uint32_t lineSize)
        : core_(core), depth_(depth), passThrough_(passThrough), lineSize_(lineSize) {}

    void release() override { delete this; }
    void instructionFetch(std::uint64_t address, std::int32_t codeType, std::uint64_t nextAddress,
                          std::int32_t nextCodeType, bool nextKnown, bool extraFlag,
                          std::uint32_t extraValue) override;

    static std::uint32_t instructionSize(std::int32_t codeType);
    static std::uint64_t align(std::uint64_t address, std::int32_t codeType);
    std::uint64_t expected() const { return next_; }

private:
    ~InstPrefetchHandler() override = default;
    // Prefetches s and the depth lines after it; returns the first address beyond them.
    std::uint64_t run(std::uint64_t s);

    bool started_ = false;
    std::uint64_t current_ = 0;
    std::int32_t currentType_ = 0;
    std::uint64_t next_ = 0;
    std::int32_t nextType_ = 0;
    bool nextKnown_ = false;
    bool extraFlag_ = false;
    std::uint32_t extraValue_ = 0;
    InstPrefetchCacheInterface* core_;
    std::uint32_t depth_;
    std::int32_t passThrough_;
    std::uint32_t lineSize_;
};

class InstPrefetchPlugin final : public virtual InstPrefetchPluginInterface {
public:
    InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* core, std::uint32_t depth,
                                                std::int32_t passThrough, std::uint32_t lineSize) override {
        return new InstPrefetchHandler(core, depth, passThrough, lineSize);
    }
};

class InstPrefetchFactoryPlugin final : public kestel::FactoryPlugin<InstPrefetchPluginInterface> {
public:
    static constexpr const char* kType = "InstPrefetch";
    static void declareParameters(std::vector<veyapi::DexamParameterInfo_t>&) {}
    InstPrefetchFactoryPlugin(const std::string& name, uint32_t, const veyapi::DexamParameterValue_t*)
        : FactoryPlugin(name) {}
    InstPrefetchPluginInterface* create() override { return new InstPrefetchPlugin; }
};
