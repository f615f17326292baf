#include "engine/kestel_trace_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct FakeTrace : Sylt::v1::ComponentTraceInterface {
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t traceSourceCount() override { return 0; }
    Sylt::v1::TraceSource* traceSourceByName(const char*) override { return nullptr; }
    Sylt::v1::TraceSource* traceSourceByIndex(uint32_t) override { return nullptr; }
    const char* componentTypeName() override { return "fake"; }
    const char* componentVersion() override { return "1"; }
};

// A component instance answering from its own registry.
struct Instance : veyapi::CAInterface {
    explicit Instance(bool offersRegistry = false) {
        if (offersRegistry) registry.RegisterInterface("veyapi.CAInterfaceRegistry", 0, &registry);
    }
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t rev, uint32_t* actual) override {
        return registry.ObtainInterface(name, rev, actual);
    }
    veyapi::CAInterfaceRegistry registry{"instance", false};
};

struct FakeSystem : Sylt::v1::SystemTraceInterface {
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t componentCount() override { return static_cast<uint32_t>(paths.size()); }
    const char* componentPath(uint32_t i) override { return paths[i].c_str(); }
    Sylt::v1::ComponentTraceInterface* componentTraceByPath(const char*) override { return nullptr; }
    Sylt::v1::ComponentTraceInterface* componentTrace(uint32_t i) override { return traces[i]; }
    std::vector<std::string> paths;
    std::vector<Sylt::v1::ComponentTraceInterface*> traces;
};

} // namespace

TEST(KestelTraceManager, CollectsTracedInstancesByPathAndPublishesInTheRootRegistry) {
    FakeTrace ax, a, b, bOld, late;
    FakeSystem system;
    system.paths = {"x", ""};
    system.traces = {&ax, &a};
    Instance root(true), instA, instB, instC, instM1, instM2, none;
    root.registry.RegisterInterface("ComponentTraceInterface1", 3, &late);
    instA.registry.RegisterInterface("SystemTraceInterface1", 0, &system);
    instB.registry.RegisterInterface("ComponentTraceInterface1", 2, &b);
    instC.registry.RegisterInterface("ComponentTraceInterface1", 1, &bOld); // too old: left out
    veyapi::CAInterfaceRegistry model1("m1"), model2("m2");
    instM1.registry.RegisterInterface("ModelModelTraceInterface", 0, &model1);
    instM2.registry.RegisterInterface("ModelModelTraceInterface", 0, &model2);
    const std::map<std::string, veyapi::CAInterface*> instances = {
        {"a", &instA}, {"b", &instB}, {"c", &instC}, {"m1", &instM1}, {"m2", &instM2}, {"n", &none}, {"0root", &root}};

    KestelTraceManager manager(instances);
    ASSERT_EQ(manager.componentCount(), 4u);
    const char* expectedPaths[] = {"0root", "a", "a.x", "b"};
    Sylt::v1::ComponentTraceInterface* expectedTraces[] = {&late, &a, &ax, &b};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(manager.componentPath(i), expectedPaths[i]);
        EXPECT_EQ(manager.componentTrace(i), expectedTraces[i]);
        EXPECT_EQ(manager.componentTraceByPath(expectedPaths[i]), expectedTraces[i]);
    }
    EXPECT_EQ(manager.componentPath(4), nullptr);
    EXPECT_EQ(manager.componentTrace(4), nullptr);
    EXPECT_EQ(manager.componentTraceByPath("c"), nullptr);
    EXPECT_EQ(manager.componentTraceByPath(nullptr), nullptr);

    // The root's registry now answers for the manager.
    EXPECT_EQ(root.ObtainInterface("SystemTraceInterface1", 0, nullptr), &manager);
    EXPECT_EQ(root.ObtainInterface("veyapi.Dexam2", 0, nullptr), &root);
    EXPECT_EQ(root.ObtainInterface("ModelModelTraceInterface", 0, nullptr), &model1) << "the first one found";
    EXPECT_EQ(manager.ObtainInterface("veyapi.Dexam2", 0, nullptr), &root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "       You need a newer release of the tool to work with this plugin.\n");
}

TEST(KestelTraceManager, WithoutARootRegistryItAnswersForItself) {
    KestelTraceManager empty({});
    EXPECT_EQ(empty.componentCount(), 0u);
    uint32_t actual = 7;
    EXPECT_EQ(empty.ObtainInterface("SystemTraceInterface1", 0, &actual), &empty);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(empty.ObtainInterface("veyapi.CAInterface", 0, nullptr), &empty);
    EXPECT_EQ(empty.ObtainInterface("veyapi.Dexam2", 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "You need a newer release of the tool to work with this trace plugin.\n");
}
