// The core's plug-in host: the registration entries one simulation's cores share, the
// factories they hand over and the release of everything the plug-ins made.
#include "standins/krunmodel/component/plugin_host.h"
#include "standins/krunmodel/component/krun_core.h"

#include "framework/simple_component_registry.h"
#include "plugins/generic_plugin.h"
#include "plugins/prefetch/data_prefetch.h"
#include "plugins/prefetch/inst_prefetch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using krunmodel::PluginHost;

// A CPI plug-in's factory and working object that record what the core does with them.
struct Log {
    std::vector<std::string> events;
};
struct Handler : kestel::CpiPluginHandlerInterface {
    explicit Handler(double cpi) : cpi(cpi) {}
    double ComputeCpi(std::uint32_t opcode, std::int32_t codeType) override {
        last = {opcode, codeType};
        return cpi;
    }
    double cpi;
    std::pair<std::uint32_t, std::int32_t> last{};
};
struct Cpi : CPIPluginInterface {
    Cpi(Log& log, double cpi) : log(log), cpi(cpi) {}
    ~Cpi() override { log.events.push_back("cpi deleted"); }
    bool LoadCpiFile(const char*) override { return true; }
    kestel::CpiPluginHandlerInterface* CreateCpiHandler(const char* instance, const char* type) override {
        log.events.push_back(std::string("handler for ") + instance + " of " + type);
        return handler = new Handler(cpi);
    }
    void DestroyCpiHandler(kestel::CpiPluginHandlerInterface* h) override {
        log.events.push_back("handler destroyed");
        delete h;
    }
    Log& log;
    double cpi;
    Handler* handler = nullptr;
};
struct CpiFactory : kestel::FactoryPluginInterface<CPIPluginInterface>::Factory {
    CpiFactory(Log& log, double cpi) : log(log), cpi(cpi) {}
    CPIPluginInterface* create() override {
        made.push_back(new Cpi(log, cpi));
        return made.back();
    }
    Log& log;
    double cpi;
    std::vector<Cpi*> made;
};

template <class I>
kestel::FactoryRegistrationEntry<I>* entry(kestel::ComponentRegistry& registry) {
    veyapi::CAInterface* e = registry.lookupComponent(I::kInterfaceName);
    return e ? static_cast<kestel::FactoryRegistrationEntry<I>*>(e->ObtainInterface(I::kInterfaceName, 0, nullptr))
             : nullptr;
}

// A built-in instruction prefetcher instance, as the plug-in manager makes it.
InstPrefetchFactoryPlugin* instPrefetcher(kestel::GenericPluginFactory<InstPrefetchFactoryPlugin>& factory,
                                          const char* name) {
    return static_cast<InstPrefetchFactoryPlugin*>(
        static_cast<Sylt::v0::PluginInstance*>(factory.Instantiate(name, 0, nullptr)));
}

} // namespace

TEST(CorePluginHost, CoresShareTheEntriesAndEachGetsItsOwnHandler) {
    kestel::SimpleComponentRegistry registry;
    Log log;
    CpiFactory factory(log, 2.5);
    {
        PluginHost a("top.cpu0", "Orvel-Q5", 0);
        a.attach(&registry);
        auto* cpiEntry = entry<CPIPluginInterface>(registry);
        ASSERT_NE(cpiEntry, nullptr);
        EXPECT_NE(entry<DataPrefetchPluginInterface>(registry), nullptr);
        EXPECT_NE(entry<InstPrefetchPluginInterface>(registry), nullptr);
        EXPECT_FALSE(a.active());

        // Only the platform's version is taken.
        EXPECT_FALSE(cpiEntry->registerFactory(&factory, 11, 3, 29));
        EXPECT_TRUE(factory.made.empty());
        EXPECT_TRUE(cpiEntry->registerFactory(&factory, 11, 3, 30));
        EXPECT_TRUE(a.active());

        // A core built after the registration gets the factory too, through the same entries.
        PluginHost b("top.cpu1", "Orvel-Q5", 1);
        b.attach(&registry);
        EXPECT_EQ(entry<CPIPluginInterface>(registry), cpiEntry);
        ASSERT_EQ(factory.made.size(), 2u);
        EXPECT_EQ(log.events, (std::vector<std::string>{"handler for top.cpu0 of Orvel-Q5",
                                                        "handler for top.cpu1 of Orvel-Q5"}));

        // A 32-bit word is a 32-bit code, a compressed parcel the 16-bit one in the low half.
        EXPECT_EQ(a.executed(0x100, 0x00C58533, false, 0x104, true), 2.5);
        EXPECT_EQ(factory.made[0]->handler->last, (std::pair<std::uint32_t, std::int32_t>{0x00C58533, 0}));
        EXPECT_EQ(a.executed(0x104, 0xABCD952E, true, 0x106, false), 2.5);
        EXPECT_EQ(factory.made[0]->handler->last, (std::pair<std::uint32_t, std::int32_t>{0x952E, 1}));

        log.events.clear();
        b.release();
        EXPECT_EQ(log.events, (std::vector<std::string>{"handler destroyed", "cpi deleted"}));
        EXPECT_FALSE(b.active());
        b.release();  // again: nothing left to release
        EXPECT_EQ(log.events.size(), 2u);
        EXPECT_NE(entry<CPIPluginInterface>(registry), nullptr) << "the other core still offers them";
    }
    // The last core out takes the entries with it, having released what it held.
    EXPECT_EQ(registry.lookupComponent(CPIPluginInterface::kInterfaceName), nullptr);
    EXPECT_EQ(registry.lookupComponent(DataPrefetchPluginInterface::kInterfaceName), nullptr);
    EXPECT_EQ(log.events.back(), "cpi deleted");
}

TEST(CorePluginHost, AHandlerThatAnswersNoCyclesLeavesTheCoresOwn) {
    kestel::SimpleComponentRegistry registry;
    Log log;
    CpiFactory failing(log, 0.0);
    PluginHost host("top.cpu", "Orvel-Q5", 0);
    host.attach(&registry);
    ASSERT_TRUE(entry<CPIPluginInterface>(registry)->registerFactory(&failing, 11, 3, 30));
    EXPECT_EQ(host.executed(0, 0x13, false, 4, false), 1.0);
}

TEST(CorePluginHost, PrefetchersWorkOnTheCoresCacheModels) {
    kestel::SimpleComponentRegistry registry;
    PluginHost host("top.cpu", "Orvel-Q5", 0);
    host.attach(&registry);
    kestel::GenericPluginFactory<InstPrefetchFactoryPlugin> instFactory;
    auto* inst = instPrefetcher(instFactory, "InstPrefetch.i");
    ASSERT_TRUE(entry<InstPrefetchPluginInterface>(registry)->registerFactory(inst, 11, 3, 30));
    ASSERT_FALSE(host.observesData());
    host.executed(0x1038, 0x13, false, 0x103C, false);
    EXPECT_EQ(host.instructionCache().prefetches, 0u) << "the next instruction is in the fetched line";
    host.executed(0x103C, 0x13, false, 0x1040, false);
    // The next line is not there: the prefetcher runs ahead from it, as deep as the core asked.
    for (uint64_t line = 0x1040; line <= 0x1040 + PluginHost::kInstPrefetchDepth * PluginHost::kLineSize;
         line += PluginHost::kLineSize)
        EXPECT_TRUE(host.instructionCache().contains(line)) << std::hex << line;
    EXPECT_EQ(host.instructionCache().prefetches, PluginHost::kInstPrefetchDepth + 1);

    kestel::GenericPluginFactory<DataPrefetchFactoryPlugin> dataFactory;
    veyapi::DexamParameterValue_t cores{};
    cores.parameterID = 2;
    cores.intValue = 1;
    auto* data = static_cast<DataPrefetchFactoryPlugin*>(
        static_cast<Sylt::v0::PluginInstance*>(dataFactory.Instantiate("DataPrefetch.d", 1, &cores)));
    ASSERT_TRUE(entry<DataPrefetchPluginInterface>(registry)->registerFactory(data, 11, 3, 30));
    ASSERT_TRUE(host.observesData());
    // A stride of one line: the third miss makes a stream, whose prefetch fills the line ahead.
    for (uint64_t a : {0x8000u, 0x8040u, 0x8080u}) host.dataAccess(a, 4, false, 0);
    host.dataAccess(0x8080, 4, false, 0);  // a hit: few recent misses, so the stream issues
    EXPECT_TRUE(host.dataCache().contains(0x80C0));
    EXPECT_EQ(host.dataCache().prefetches, 1u);
    EXPECT_EQ(host.dataCache().misses, 3u);
    testing::internal::CaptureStdout();
    host.release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DataPrefetch.d: 1 prefetches issued\nDataPrefetch.d: 0 hits detected on recent prefetches\n");
    inst->Release();
    data->Release();
}

namespace {

// An instruction prefetcher that records the code types of each fetch it is told of.
struct FetchLog : InstPrefetchHandlerInterface {
    void release() override { delete this; }
    void instructionFetch(std::uint64_t, std::int32_t codeType, std::uint64_t, std::int32_t nextCodeType, bool, bool,
                          std::uint32_t) override {
        (*types).emplace_back(codeType, nextCodeType);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>>* types = nullptr;
};
struct FetchLogPlugin : InstPrefetchPluginInterface {
    InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface*, std::uint32_t, std::int32_t,
                                                std::uint32_t) override {
        auto* h = new FetchLog;
        h->types = types;
        return h;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>>* types = nullptr;
};
struct FetchLogFactory : kestel::FactoryPluginInterface<InstPrefetchPluginInterface>::Factory {
    InstPrefetchPluginInterface* create() override {
        auto* p = new FetchLogPlugin;
        p->types = &types;
        return p;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> types;
};

} // namespace

// Each fetch carries its own code type and the next instruction's: a 32-bit instruction
// followed by a compressed one, then the other way round.
TEST(CorePluginHost, ThePrefetcherIsToldEachInstructionsOwnCodeType) {
    kestel::SimpleComponentRegistry registry;
    PluginHost host("top.cpu", "Orvel-Q5", 0);
    host.attach(&registry);
    FetchLogFactory factory;
    ASSERT_TRUE(entry<InstPrefetchPluginInterface>(registry)->registerFactory(&factory, 11, 3, 30));
    host.executed(0x1000, 0x00C58533, false, 0x1004, true);
    host.executed(0x1004, 0x952E, true, 0x1006, false);
    EXPECT_EQ(factory.types, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 0}}));
    host.release();
}

// The first plug-in of each kind serves the core; a second one of the same kind is told once
// that it is unused, naming the one that serves, and makes nothing.
TEST(CorePluginHost, ASecondPluginOfAKindIsToldOnceThatItIsUnused) {
    kestel::SimpleComponentRegistry registry;
    PluginHost host("top.cpu", "Orvel-Q5", 0);
    host.attach(&registry);
    kestel::GenericPluginFactory<InstPrefetchFactoryPlugin> instFactory;
    auto* first = instPrefetcher(instFactory, "InstPrefetch.first");
    auto* second = instPrefetcher(instFactory, "InstPrefetch.second");
    Log log;
    CpiFactory cpiA(log, 2.0), cpiB(log, 3.0);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(entry<InstPrefetchPluginInterface>(registry)->registerFactory(first, 11, 3, 30));
    ASSERT_TRUE(entry<InstPrefetchPluginInterface>(registry)->registerFactory(second, 11, 3, 30));
    ASSERT_TRUE(entry<CPIPluginInterface>(registry)->registerFactory(&cpiA, 11, 3, 30));
    ASSERT_TRUE(entry<CPIPluginInterface>(registry)->registerFactory(&cpiB, 11, 3, 30));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: top.cpu: instruction-prefetch plug-in InstPrefetch.second is not used; InstPrefetch.first "
              "serves this core\n"
              "Warning: top.cpu: CPI plug-in (unnamed) is not used; (unnamed) serves this core\n");
    EXPECT_TRUE(cpiB.made.empty());
    EXPECT_EQ(host.executed(0, 0x13, false, 4, false), 2.0) << "the first CPI plug-in answers";

    // A core that joins later hears of it once as well.
    PluginHost late("top.cpu1", "Orvel-Q5", 1);
    testing::internal::CaptureStderr();
    late.attach(&registry);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("top.cpu1: instruction-prefetch plug-in InstPrefetch.second is not used"), std::string::npos)
        << told;
    EXPECT_EQ(told.find("top.cpu:"), std::string::npos) << told;
    late.release();
    host.release();
    first->Release();
    second->Release();
}

// The CPI plug-in's extra cycles are added to the hart's own, held within the count's range.
TEST(CoreCycleTotal, ExtraCyclesSaturateInsteadOfWrapping) {
    constexpr uint64_t kMax = UINT64_MAX;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        uint64_t hart;
        double extra;
        uint64_t total;
    } cases[] = {
        {100, 0.0, 100},      {100, 250.75, 350},  {100, -40.5, 59},   {100, -100.0, 0},
        {100, -1e30, 0},      {100, 4e15 * 1e6, kMax}, {kMax - 5, 10.0, kMax}, {kMax - 5, 5.0, kMax},
        {10, inf, kMax},      {10, -inf, 0},      {10, std::nan(""), 10}, {0, 1.8446744073709552e19, kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(krunmodel::KrunCore::addExtraCycles(c.hart, c.extra), c.total) << c.hart << " + " << c.extra;
}
