// Interface lookup by name and revision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ca_interface_registry.h"

using veyapi::CAInterface;
using veyapi::CAInterfaceRegistry;

namespace {

struct Dummy : CAInterface {
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST(InterfaceRegistry, RegistersItself) {
    CAInterfaceRegistry withSelf("a", true), without("b", false);
    EXPECT_EQ(withSelf.ObtainInterface("veyapi.CAInterface", 0, nullptr), &withSelf);
    EXPECT_EQ(withSelf.ObtainInterface("veyapi.CAInterfaceRegistry", 0, nullptr), &withSelf);
    EXPECT_EQ(without.ObtainInterface("veyapi.CAInterface", 0, nullptr), &without);
    EXPECT_EQ(without.ObtainInterface("veyapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_STREQ(withSelf.GetName(), "a");
}

TEST(InterfaceRegistry, RevisionRules) {
    Dummy v2, v1, v2b;
    CAInterfaceRegistry r("r");
    r.RegisterInterface("x", 2, &v2);
    r.RegisterInterface("x", 1, &v1);  // older: ignored
    uint32_t actual = 99;
    EXPECT_EQ(r.ObtainInterface("x", 0, &actual), &v2);
    EXPECT_EQ(actual, 2u);
    r.RegisterInterface("x", 2, &v2b);  // same revision: replaces
    EXPECT_EQ(r.ObtainInterface("x", 2, nullptr), &v2b);

    actual = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.ObtainInterface("x", 3, &actual), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(actual, 99u);

    r.SetRevisionHint("Please update.");
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.ObtainInterface("x", 3, &actual), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '3' of interface 'x' requested than available (2).\n       Please update.");
    EXPECT_EQ(actual, 99u);
}

TEST(InterfaceRegistry, RefusesEmptyNamesAndNullPointers) {
    Dummy d;
    CAInterfaceRegistry r("r", false);
    r.RegisterInterface("", 0, &d);
    r.RegisterInterface(nullptr, 0, &d);
    r.RegisterInterface("n", 0, nullptr);
    EXPECT_EQ(r.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface("n", 0, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface("absent", 0, nullptr), nullptr);
    r.RegisterInterface("n", 0, &d);
    r.UnregisterInterface("n");
    EXPECT_EQ(r.ObtainInterface("n", 0, nullptr), nullptr);
}

TEST(InterfaceRegistry, VisitsInNameOrder) {
    struct Collect : veyapi::CAInterfaceRegistryIF::Visitor {
        std::vector<std::string> seen;
        void visit(const char* name, uint32_t revision) override {
            seen.push_back(std::string(name) + "/" + std::to_string(revision));
        }
    } collect;
    Dummy d;
    CAInterfaceRegistry r("r", false);
    r.RegisterInterface("b", 1, &d);
    r.RegisterInterface("a", 4, &d);
    r.ForEachInterface(collect);
    EXPECT_EQ(collect.seen, (std::vector<std::string>{"a/4", "b/1", "veyapi.CAInterface/0"}));
}

} // namespace
