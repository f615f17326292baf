#include "platform/core_shim/core_shim.h"

#include <cstdio>
#include <new>
#include <sstream>

namespace core_shim {

namespace {

// An address inside this module: the first place the library is looked for is beside it.
const void* moduleAnchor() { return reinterpret_cast<const void*>(&processorModelLibrary); }

std::string versionText(uint32_t major, uint32_t minor, uint32_t patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Wraps what the library made; a wrapper that cannot be allocated leaves nothing behind.
template <class Shim, class Made>
Shim* wrap(Made* made, const char* failure) {
    auto* shim = new (std::nothrow) Shim(made);
    if (shim == nullptr) {
        delete made;
        throw ShimError(failure);
    }
    return shim;
}

bool versionCheckDisabled() {
    std::string value;
    return kestel::getEnv("PELORUN_DISABLE_VERSIONCHECK", value) && value == "1";
}

} // namespace

void ModelLibrary::load() {
    std::ostringstream diagnostics;
    kestel::LibraryHandle h = kestel::loadLibrarySearched(moduleAnchor(), fileName_, &diagnostics);
    // A failed load leaves the handle null: the next request tries again.
    if (h == nullptr) throw ShimError(diagnostics.str());
    handle_ = h;
    ++loads_;
    if (kestel::moduleFileName(h, loadedPath_) != 0) loadedPath_ = fileName_;
    if (kestel::libraryLoadReporting()) {
        std::printf("Loaded processor model library '%s'\n", loadedPath_.c_str());
        std::fflush(stdout);
    }
}

kestel::ComponentFactory* ModelLibrary::makeFactory(const char* modelName) {
    if (handle_ == nullptr) load();

    auto version = reinterpret_cast<krunmodel::GetKrunModelVersionFunction>(symbol(krunmodel::kVersionExport));
    if (version == nullptr) throw ShimError("Couldn't find KrunModel version function in DLL.\n");
    // All three are preset: a library that leaves one unwritten reports 0 there.
    uint32_t major = 0, minor = 0, patch = 0;
    version(&major, &minor, &patch);
    if (!versionCheckDisabled() &&
        (major != krunmodel::kVersionMajor || minor != krunmodel::kVersionMinor || patch != krunmodel::kVersionPatch))
        throw ShimError("Version mismatch between model and core. Expected: " +
                        versionText(krunmodel::kVersionMajor, krunmodel::kVersionMinor, krunmodel::kVersionPatch) +
                        " found: " + versionText(major, minor, patch) + "\n");

    auto make = reinterpret_cast<krunmodel::MakeCpuFactoryFunction>(symbol(krunmodel::kFactoryExport));
    if (make == nullptr) throw ShimError("Couldn't find KrunModel core factory function in DLL.\n");
    krunmodel::ModelFactory* factory = nullptr;
    std::string error;
    if (make(modelName ? modelName : "", &factory, &error) != krunmodel::kOk) throw ShimError(error);
    static const char kNoFactory[] = "Couldn't instantiate factory from DLL.\n";
    if (factory == nullptr) throw ShimError(kNoFactory);
    return wrap<ShimFactory>(factory, kNoFactory);
}

ModelLibrary& processorModelLibrary() {
    static ModelLibrary library(krunmodel::kLibraryFileName);
    return library;
}

// ---- ShimFactory

ShimFactory::ShimFactory(krunmodel::ModelFactory* library) : library_(library) {
    // The count is asked again after each group: a library may publish groups as it goes.
    for (uint32_t i = 0; i < library_->groupCount(); ++i) {
        const krunmodel::ParameterGroup* g = library_->group(i);
        if (g == nullptr || g->targetInfo == nullptr) continue;
        groups_.push_back({g->targetInfo, g->numberOfParameters, g->parameterInfos, g->targetInfo->instanceName});
    }
}

ShimFactory::~ShimFactory() = default;

void ShimFactory::release() {
    if (--references_ <= 0) delete this;
}

void ShimFactory::buildDescriptions() {
    for (const kestel::ComponentDescription& g : groups_) addComponentDescription(g, g.instancePrefix);
}

kestel::ComponentBase* ShimFactory::instantiate(const std::string& name, kestel::SimulationContext* context,
                                                const kestel::Params& params) {
    kestel::ComponentBase* component = nullptr;
    std::string error;
    if (library_->instantiate(&component, name, context, params, &error) != krunmodel::kOk) throw ShimError(error);
    static const char kNoComponent[] = "Couldn't instantiate KrunModel core from DLL.\n";
    if (component == nullptr) throw ShimError(kNoComponent);
    return wrap<ShimComponent>(component, kNoComponent);
}

// ---- ShimComponent

ShimComponent::ShimComponent(kestel::ComponentBase* library) : library_(library) {
    // The platform reads a child's published ports (its "$control" among them) from the
    // table as well as through findPort: both show the library component's own ports.
    publishedPorts_ = library_->publishedPorts();
}

ShimComponent::~ShimComponent() { delete library_; }

// ---- the two models

kestel::ComponentFactory* makeShimFactory(const char* modelName) {
    return processorModelLibrary().makeFactory(modelName);
}

kestel::ComponentFactory* newCoreShimFactory() { return makeShimFactory(krunmodel::kCoreModelName); }

kestel::ComponentFactory* newDebugAccessPortShimFactory() {
    return makeShimFactory(krunmodel::kDebugAccessPortModelName);
}

} // namespace core_shim
