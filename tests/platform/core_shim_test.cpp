// The core shim over tiny processor-model libraries: loading, the version check, every error
// of a request, and what the wrapping factory and component pass through.
#include "platform/core_shim/core_shim.h"

#include "framework/host_os.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using core_shim::ModelLibrary;
using core_shim::ShimError;

namespace {

std::string fixtureFile(const char* variant) { return std::string("libcore_shim_fixture_") + variant + ".so"; }

// A counter the fixture library keeps, read through its own export.
int fixtureCounter(const char* variant, const char* name) {
    kestel::LibraryHandle h = kestel::loadLibrarySearched(
        reinterpret_cast<const void*>(&core_shim::processorModelLibrary), fixtureFile(variant), nullptr);
    if (h == nullptr) return -1;
    auto f = reinterpret_cast<int (*)()>(kestel::getProcAddressByName(h, name));
    return f != nullptr ? f() : -1;
}

// Sets or clears the variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The text of the error a factory request raises, or "" when it succeeds.
std::string requestError(ModelLibrary& library, const char* model = krunmodel::kCoreModelName) {
    try {
        kestel::ComponentFactory* f = library.makeFactory(model);
        f->release();
        return "";
    } catch (const ShimError& e) {
        return e.what();
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace

TEST(CoreShimLoader, AMissingLibraryReportsEachOfTheThreeAttemptsAndIsTriedAgain) {
    ModelLibrary library("libcore_shim_nowhere.so");
    const std::string text = requestError(library);
    const std::vector<std::string> attempts = lines(text);
    ASSERT_EQ(attempts.size(), 3u) << text;
    EXPECT_EQ(text.back(), '\n');
    std::string moduleDir, programDir;
    ASSERT_EQ(kestel::moduleDirectory(reinterpret_cast<const void*>(&core_shim::processorModelLibrary), moduleDir), 0);
    ASSERT_EQ(kestel::programDirectory(programDir), 0);
    EXPECT_NE(attempts[0].find(moduleDir + "/libcore_shim_nowhere.so"), std::string::npos) << attempts[0];
    EXPECT_NE(attempts[1].find(programDir + "/libcore_shim_nowhere.so"), std::string::npos) << attempts[1];
    EXPECT_NE(attempts[2].find("libcore_shim_nowhere.so"), std::string::npos) << attempts[2];
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(lines(requestError(library)).size(), 3u) << "a failed load leaves the handle empty: tried again";
}

TEST(CoreShimLoader, OneLoadPerLibraryAndAVersionCheckPerRequest) {
    ModelLibrary library(fixtureFile("ok"));
    const int before = fixtureCounter("ok", "fixtureVersionCalls");
    EXPECT_EQ(requestError(library), "");
    EXPECT_EQ(requestError(library), "");
    EXPECT_EQ(library.loads(), 1);
    EXPECT_EQ(fixtureCounter("ok", "fixtureVersionCalls") - before, 2);
    EXPECT_NE(library.loadedPath().find("/" + fixtureFile("ok")), std::string::npos) << library.loadedPath();
}

TEST(CoreShimLoader, TheVersionCheckIsSkippedOnlyForExactlyOne) {
    const std::string mismatch = "Version mismatch between model and core. Expected: 11.3.30 found: 11.3.29\n";
    struct Case {
        const char* variant;
        std::optional<std::string> env;
        std::string error;
    } cases[] = {
        {"ok", std::nullopt, ""},  {"v29", std::nullopt, mismatch}, {"v29", "1", ""},
        {"v29", "0", mismatch},    {"v29", "true", mismatch},       {"v29", "11", mismatch},
        {"v29", "", mismatch},     {"v29", "1 ", mismatch},          {"ok", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " with " + (c.env ? "\"" + *c.env + "\"" : "the variable unset"));
        ScopedEnv env("PELORUN_DISABLE_VERSIONCHECK", c.env);
        ModelLibrary library(fixtureFile(c.variant));
        EXPECT_EQ(requestError(library), c.error);
    }
}

TEST(CoreShimLoader, EachFailureOfARequestRaisesItsText) {
    struct Case {
        const char* variant;
        std::string error;
    } factoryCases[] = {
        {"no_version", "Couldn't find KrunModel version function in DLL.\n"},
        {"no_factory", "Couldn't find KrunModel core factory function in DLL.\n"},
        {"make_fails", "fixture: no model named Orvel-Q5\n"},
        {"null_factory", "Couldn't instantiate factory from DLL.\n"},
    };
    for (const Case& c : factoryCases) {
        SCOPED_TRACE(c.variant);
        ModelLibrary library(fixtureFile(c.variant));
        EXPECT_EQ(requestError(library), c.error);
    }
    Case instantiateCases[] = {
        {"instantiate_fails", "fixture: no core today\n"},
        {"null_component", "Couldn't instantiate KrunModel core from DLL.\n"},
    };
    for (const Case& c : instantiateCases) {
        SCOPED_TRACE(c.variant);
        ModelLibrary library(fixtureFile(c.variant));
        kestel::ComponentFactory* f = library.makeFactory(krunmodel::kCoreModelName);
        try {
            f->instantiate("top:cpu", nullptr, {});
            ADD_FAILURE() << "instantiated";
        } catch (const ShimError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        f->release();
    }
}

TEST(CoreShimFactory, PublishesTheLibraryGroupsUnderTheirInstanceNamesAndReleasesOnce) {
    ModelLibrary library(fixtureFile("ok"));
    const int deleted = fixtureCounter("ok", "fixtureFactoriesDeleted");
    kestel::ComponentFactory* f = library.makeFactory(krunmodel::kCoreModelName);
    ASSERT_EQ(f->getNumberOfComponentDescriptions(), 2u);
    EXPECT_EQ(f->getComponentDescription(0u)->instancePrefix, "");
    EXPECT_EQ(f->getComponentDescription(1u)->instancePrefix, "inner");
    EXPECT_EQ(f->getComponentDescription("inner"), f->getComponentDescription(1u));
    EXPECT_EQ(f->getComponentDescription("inne"), nullptr);
    EXPECT_EQ(f->getComponentDescription(2u), nullptr);
    EXPECT_STREQ(f->getComponentDescription(0u)->targetInfo->targetName, "FixtureCore");
    f->release();
    EXPECT_EQ(fixtureCounter("ok", "fixtureFactoriesDeleted") - deleted, 1);
}

TEST(CoreShimComponent, NamesParentAndPortsAreTheLibraryComponentsAndItIsDeletedOnce) {
    ModelLibrary library(fixtureFile("ok"));
    kestel::ComponentFactory* f = library.makeFactory(krunmodel::kCoreModelName);
    const int deleted = fixtureCounter("ok", "fixtureComponentsDeleted");
    auto* shim = dynamic_cast<core_shim::ShimComponent*>(f->instantiate("cpu", nullptr, {}));
    f->release();  // the component outlives its factory
    ASSERT_NE(shim, nullptr);
    kestel::ComponentBase* inner = shim->wrapped();
    EXPECT_EQ(shim->findPort("line"), inner->findPort("line"));
    EXPECT_EQ(shim->findPort("bank", 1), inner->findPort("bank", 1));
    EXPECT_EQ(shim->publishedPorts(), inner->publishedPorts());
    EXPECT_EQ(shim->getName(), "cpu");
    EXPECT_EQ(shim->getTypeName(), inner->getTypeName());

    kestel::ComponentWithPorts parent("top");
    shim->setParent(&parent);
    EXPECT_EQ(inner->getParent(), &parent);
    EXPECT_EQ(shim->getParent(), &parent);
    EXPECT_EQ(shim->getHierarchicalName(), inner->getHierarchicalName());
    shim->setParent(nullptr);

    delete shim;
    EXPECT_EQ(fixtureCounter("ok", "fixtureComponentsDeleted") - deleted, 1);
}

TEST(CoreShimModels, TheProcessorModelLibraryPublishesTheCoreAndTheDebugPort) {
    struct Case {
        kestel::ComponentFactory* (*make)();
        const char* targetName;
        uint8_t executesSoftware;
        std::vector<std::pair<std::string, uint32_t>> parameters;  // some of them, with their types
    } cases[] = {
        {core_shim::newCoreShimFactory, "Orvel-Q5", 1, {{"quantum", veyapi::DEXAM_PARAM_INT}}},
        {core_shim::newDebugAccessPortShimFactory, "DebugAccessPort", 0,
         {{"ap0_rom_base_address", veyapi::DEXAM_PARAM_INT}, {"ap0_has_debug_rom", veyapi::DEXAM_PARAM_BOOL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetName);
        kestel::ComponentFactory* f = c.make();
        ASSERT_EQ(f->getNumberOfComponentDescriptions(), 1u);
        const kestel::ComponentDescription d = *f->getComponentDescription(0u);
        f->release();
        // The records stay valid after the factory is gone: the platform keeps the pointers.
        EXPECT_STREQ(d.targetInfo->targetName, c.targetName);
        EXPECT_STREQ(d.targetInfo->instanceName, "");
        EXPECT_STREQ(d.targetInfo->version, "11.3.30");
        EXPECT_EQ(d.targetInfo->executesSoftware, c.executesSoftware);
        EXPECT_EQ(d.instancePrefix, "");
        for (const auto& [name, type] : c.parameters) {
            bool found = false;
            for (uint32_t i = 0; i < d.numberOfParameters; ++i)
                if (name == d.parameterInfos[i].name) {
                    found = true;
                    EXPECT_EQ(d.parameterInfos[i].dataType, type) << name;
                }
            EXPECT_TRUE(found) << name;
        }
    }
    EXPECT_EQ(core_shim::processorModelLibrary().loads(), 1);
    EXPECT_EQ(requestError(core_shim::processorModelLibrary(), "Orvel-Q6"), "Unknown processor model 'Orvel-Q6'.\n");
}
