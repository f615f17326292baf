// The core shim: the only code that talks to the processor-model library. It loads the
// library once, checks its version on every request, and wraps the library's factories and
// components so that the platform treats them as its own.
#pragma once

#include "framework/component_base.h"
#include "framework/component_factory.h"
#include "framework/host_os.h"
#include "platform/core_shim/core_model_library.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace core_shim {

// Every failure of the shim: its text is what the platform reports.
class ShimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One processor-model library file. The handle stays null until a request loads the file,
// and the file stays loaded until the process ends.
class ModelLibrary {
public:
    explicit ModelLibrary(std::string fileName) : fileName_(std::move(fileName)) {}
    ModelLibrary(const ModelLibrary&) = delete;
    ModelLibrary& operator=(const ModelLibrary&) = delete;

    // A new factory for the model, after loading (first request only), the version check
    // and the look-ups (every request). Throws ShimError; nothing is built on a failure.
    kestel::ComponentFactory* makeFactory(const char* modelName);

    bool loaded() const { return handle_ != nullptr; }
    int loads() const { return loads_; }
    // The path the library was loaded from, empty until then.
    const std::string& loadedPath() const { return loadedPath_; }

private:
    void load();
    void* symbol(const char* name) const { return kestel::getProcAddressByName(handle_, name); }

    std::string fileName_;
    kestel::LibraryHandle handle_ = nullptr;
    int loads_ = 0;
    std::string loadedPath_;
};

// The process's processor-model library.
ModelLibrary& processorModelLibrary();

// A framework factory over the library's factory, which it owns.
class ShimFactory : public ComponentFactoryBase {
public:
    explicit ShimFactory(krunmodel::ModelFactory* library);
    ~ShimFactory() override;
    // The last release destroys the factory (and the library's).
    void release() override;
    kestel::ComponentBase* instantiate(const std::string& name, kestel::SimulationContext* context,
                                       const kestel::Params& params) override;

protected:
    void buildDescriptions() override;

private:
    std::vector<kestel::ComponentDescription> groups_;
    int references_ = 1;
    std::unique_ptr<krunmodel::ModelFactory> library_;
};

// A framework component over the library's component, which it owns: names, parent and
// ports are the library component's own.
class ShimComponent : public kestel::ComponentBase {
public:
    explicit ShimComponent(kestel::ComponentBase* library);
    ~ShimComponent() override;

    std::string getName() const override { return library_->getName(); }
    std::string getTypeName() const override { return library_->getTypeName(); }
    kestel::Node* getParent() const override { return library_->getParent(); }
    void setParent(kestel::Node* parent) override { library_->setParent(parent); }
    std::string getHierarchicalName() const override { return library_->getHierarchicalName(); }
    kestel::Connectable* asConnectable() override { return nullptr; }
    const kestel::Connectable* asConnectable() const override { return nullptr; }
    using kestel::ComponentBase::findPort;
    kestel::Port* findPort(const std::string& name) override { return library_->findPort(name); }
    void populateDexamMap(kestel::DexamInterfaceMap& map, const std::string& prefix) override {
        library_->populateDexamMap(map, prefix);
    }

    kestel::ComponentBase* wrapped() const { return library_; }

private:
    kestel::ComponentBase* library_;
};

// Factories of the two models the platform builds through the process's library.
kestel::ComponentFactory* makeShimFactory(const char* modelName);
kestel::ComponentFactory* newCoreShimFactory();
kestel::ComponentFactory* newDebugAccessPortShimFactory();

} // namespace core_shim
