// Component registry, process-wide singleton registry and the simulation's singleton registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/ca_ovren_interface.h"
#include "framework/port.h"
#include "framework/simple_component_registry.h"
#include "framework/simulation_context.h"
#include "framework/simulation_singleton_registry.h"
#include "framework/singleton_registry.h"

using namespace kestel;

namespace {

struct Plain : veyapi::CAInterface {
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

struct Collect : ComponentRegistry::Visitor {
    std::string seen;
    void visit(const char* name, veyapi::CAInterface*) override { seen += std::string(name) + " "; }
};

TEST(RegistryComponents, AnswersForItselfWithoutAFallback) {
    SimpleComponentRegistry registry;
    struct Case {
        const char* name;
        uint32_t revision;
        bool self;
    };
    const Case cases[] = {
        {"veyapi.CAInterface", 0, true},
        {"kestel.ComponentRegistry", 0, true},
        {"kestel.ComponentRegistry", 1, false},
        {"veyapi.CAInterfaceRegistry", 0, false},
        {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        uint32_t actual = 77;
        veyapi::CAInterface* got = registry.ObtainInterface(c.name, c.revision, &actual);
        EXPECT_EQ(got, c.self ? &registry : nullptr) << (c.name ? c.name : "null");
        EXPECT_EQ(actual, c.self ? 0u : 77u) << (c.name ? c.name : "null");
    }
}

TEST(RegistryComponents, FallbackAnswersEveryRequestUnchanged) {
    SimpleComponentRegistry registry;
    veyapi::CAInterfaceRegistry global("global");
    Plain other;
    global.RegisterInterface("kestel.ComponentRegistry", 3, &other);
    registry.setFallback(&global);
    uint32_t actual = 0;
    EXPECT_EQ(registry.ObtainInterface("kestel.ComponentRegistry", 2, &actual), &other);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(registry.ObtainInterface("veyapi.CAInterfaceRegistry", 0, nullptr), &global);
}

TEST(RegistryComponents, EntriesHiddenEntriesAndIgnoredNulls) {
    SimpleComponentRegistry registry;
    Plain a, b, c;
    registry.registerComponent("scheduler", &a);
    registry.registerComponent("dexamSimulation", &b);
    registry.registerComponent("SingletonRegistry", &c);
    registry.registerComponent(nullptr, &a);
    registry.registerComponent("none", nullptr);
    registry.registerComponent("scheduler", &c); // overwrites

    Collect all;
    registry.forEachComponent(&all);
    EXPECT_EQ(all.seen, "SingletonRegistry dexamSimulation scheduler ");
    EXPECT_EQ(registry.lookupComponent("scheduler"), &c);
    EXPECT_EQ(registry.lookupComponent("none"), nullptr);
    EXPECT_EQ(registry.lookupComponent(nullptr), nullptr);

    registry.hideComponent("dexamSimulation");
    registry.hideComponent("absent");
    registry.hideComponent(nullptr);
    Collect visible;
    registry.forEachComponent(&visible);
    EXPECT_EQ(visible.seen, "SingletonRegistry scheduler ");
    EXPECT_EQ(registry.lookupComponent("dexamSimulation"), &b);
    registry.forEachComponent(nullptr);

    // Registering again makes the entry visible again.
    registry.registerComponent("dexamSimulation", &b);
    registry.removeComponent("scheduler");
    registry.removeComponent(nullptr);
    Collect after;
    registry.forEachComponent(&after);
    EXPECT_EQ(after.seen, "SingletonRegistry dexamSimulation ");
}

TEST(RegistrySingletons, ModulesShareOneRegistryAndOwnTheirEntries) {
    SingletonRegistry* registry = getSingletonRegistry();
    SingletonRegistryClient first, second;
    EXPECT_EQ(first.getSingletonRegistry(), registry);
    const int64_t base = registry->referenceCount();
    EXPECT_EQ(second.getSingletonRegistry(), registry);
    EXPECT_EQ(second.getSingletonRegistry(), registry);
    EXPECT_EQ(registry->referenceCount(), base + 1);

    // A second registration keeps the later value with count 1.
    first.registerSingleton("test.value", 11);
    EXPECT_EQ(registry->referenceCount(), base + 2);
    first.registerSingleton("test.value", 12);
    EXPECT_EQ(registry->referenceCount(), base + 2);
    EXPECT_EQ(second.lookupSingleton("test.value", false), 12u);
    EXPECT_EQ(registry->entryReferences("test.value"), 1);
    EXPECT_TRUE(first.unregisterSingleton("test.value"));
    EXPECT_EQ(first.lookupSingleton("test.value", false), 0u);
    EXPECT_EQ(registry->referenceCount(), base + 1);

    // References taken by look-ups keep the entry; the last unregister by another module
    // removes it but says false.
    first.registerSingleton("test.shared", 5);
    EXPECT_EQ(second.lookupSingleton("test.shared", true), 5u);
    EXPECT_FALSE(first.unregisterSingleton("test.shared"));
    EXPECT_EQ(second.lookupSingleton("test.shared", false), 5u);
    EXPECT_FALSE(second.unregisterSingleton("test.shared"));
    EXPECT_EQ(first.lookupSingleton("test.shared", false), 0u);
    EXPECT_FALSE(first.unregisterSingleton("test.absent"));

    // The last reference a module drops clears its cached pointer only.
    second.releaseSingletonRegistry();
    EXPECT_EQ(registry->referenceCount(), base);
}

TEST(RegistrySingletons, TheNullPortIsTheRegisteredOne) {
    NullPort& port = NullPort::instance();
    EXPECT_EQ(lookupSingleton("kestel::NullPort", false), reinterpret_cast<uintptr_t>(&port));
    EXPECT_EQ(&NullPort::instance(), &port);
}

TEST(RegistrySingletons, AddressIsPublishedInTheEnvironment) {
    SingletonRegistry* registry = getSingletonRegistry();
    const std::string name = singletonRegistryVariableName();
    EXPECT_EQ(name, "PLR_SINGLETON_REGISTRY_" + std::to_string(getpid()));
    const char* text = std::getenv(name.c_str());
    ASSERT_NE(text, nullptr);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(registry));
    EXPECT_STREQ(text, expected);
}

// Runs in a child process: publishing ends it or gives the variable's new value.
void publishOver(const char* value, const void* registry) {
    const std::string name = singletonRegistryVariableName();
    setenv(name.c_str(), value, 1);
    publishSingletonRegistryAddress(registry);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%p", registry);
    const char* now = std::getenv(name.c_str());
    std::exit(now && std::string(now) == expected ? 0 : 3);
}

TEST(RegistrySingletonsDeathTest, VariableThatIsNoPointerEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* bad : {"", "banana", "0x10zz", "(nil)", "0x0"})
        EXPECT_EXIT(publishOver(bad, getSingletonRegistry()), testing::ExitedWithCode(1),
                    "ERROR: Invalid environment var PLR_SINGLETON_REGISTRY_[0-9]+ value: ")
            << bad;
}

TEST(RegistrySingletonsDeathTest, ForeignAddressIsReportedAndReplacedNeverUsed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(publishOver("0x1234", getSingletonRegistry()), testing::ExitedWithCode(0),
                "WARNING: Ignoring environment var PLR_SINGLETON_REGISTRY_[0-9]+ value: 0x1234");
    // The registry's own address is taken silently.
    char own[32];
    std::snprintf(own, sizeof own, "%p", static_cast<void*>(getSingletonRegistry()));
    EXPECT_EXIT(
        {
            fputs("child\n", stderr);
            publishOver(own, getSingletonRegistry());
        },
        testing::ExitedWithCode(0), "^child\n$");
}

// A simulation whose global registry offers a component registry.
struct Simulation : SimulationContext {
    veyapi::CAInterfaceRegistry global{"global"};
    SimpleComponentRegistry components;
    explicit Simulation(bool withComponents = true) {
        if (withComponents)
            global.RegisterInterface("kestel.ComponentRegistry", 0, &components);
    }
    SimulationEngine* getSimulationEngine() override { return nullptr; }
    veyapi::CAInterface* getGlobalInterface() override { return &global; }
};

struct Owned : RegistryObject {
    std::string* trace;
    std::string name;
    Owned(std::string* trace, std::string name) : trace(trace), name(std::move(name)) {}
    void finalise() override { *trace += "finalise:" + name + " "; }
    ~Owned() override { *trace += "delete:" + name + " "; }
};

TEST(RegistrySimulation, CreatedOnceFoundThroughTheComponentRegistryAndTornDown) {
    Simulation sim;
    Registry* registry = getSimulationSingletonRegistry(&sim);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(sim.components.lookupComponent("SingletonRegistry"), registry);
    EXPECT_EQ(getSimulationSingletonRegistry(&sim), registry);
    EXPECT_EQ(registry->referenceCount(), 1);
    EXPECT_EQ(registry->ObtainInterface("kestel.SingletonRegistry", 0, nullptr), registry);
    EXPECT_NE(registry->ObtainInterface("veyapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_NE(registry->ObtainInterface("veyapi.CAInterface", 0, nullptr), nullptr);
    EXPECT_EQ(registry->ObtainInterface("kestel.SingletonRegistry", 1, nullptr), nullptr);

    std::string trace;
    Owned kept(&trace, "kept");
    registry->setEntry("a", 1, false, new Owned(&trace, "a"));
    registry->setEntry("kept", 2, true, &kept);
    registry->setEntry("plain", 3, false, nullptr);
    EXPECT_EQ(registry->value("kept"), 2u);
    EXPECT_EQ(registry->object("kept"), &kept);

    registry->addReference();
    releaseSimulationSingletonRegistry(&sim);
    EXPECT_EQ(trace, "");
    EXPECT_EQ(getSimulationSingletonRegistry(&sim), registry);
    releaseSimulationSingletonRegistry(&sim);
    EXPECT_EQ(trace, "finalise:a delete:a ");
    EXPECT_EQ(sim.components.lookupComponent("SingletonRegistry"), nullptr);
}

TEST(RegistrySimulation, NoComponentRegistryGivesNull) {
    Simulation sim(false);
    EXPECT_EQ(getSimulationSingletonRegistry(&sim), nullptr);
    EXPECT_EQ(getSimulationSingletonRegistry(nullptr), nullptr);
    releaseSimulationSingletonRegistry(&sim);
}

TEST(RegistryOvren, ConnectionOfTheOfferedService) {
    struct Service : CAOvrenInterface {
        veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        ovren::r0master::OvrenCoreConnection* getConnection() override {
            return reinterpret_cast<ovren::r0master::OvrenCoreConnection*>(this);
        }
    } service;
    veyapi::CAInterfaceRegistry with("with");
    with.RegisterInterface("kestel.CAOvrenInterface", 0, &service);
    veyapi::CAInterfaceRegistry without("without");
    EXPECT_EQ(getOvrenInterfaceOf(&with), reinterpret_cast<ovren::r0master::OvrenCoreConnection*>(&service));
    EXPECT_EQ(getOvrenInterfaceOf(&without), nullptr);
    EXPECT_EQ(getOvrenInterfaceOf(nullptr), nullptr);
}

} // namespace
