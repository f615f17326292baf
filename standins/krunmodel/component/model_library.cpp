// The library's exports: its version and a factory per model name, each over the model's
// component definition, with group records in static storage that outlive every factory.
#include "framework/component_factory.h"
#include "framework/parameters.h"
#include "platform/core_shim/core_model_library.h"
#include "standins/krunmodel/component/krun_core.h"
#include "standins/krunmodel/component/model_components.h"

#include <cstring>
#include <exception>
#include <new>

namespace krunmodel {

const ComponentDef& coreDef() { return KrunCore::def(); }

namespace {

struct Model {
    const char* name;
    const ComponentDef& (*def)();
    bool executesSoftware;
};
const Model kModels[] = {
    {kCoreModelName, coreDef, true},
    {kDebugAccessPortModelName, debugAccessPortDef, false},
};

// The group of a model: the frame's records with the flags the platform reads; the prefix is
// empty, so the parameters keep the names the component reads.
const ParameterGroup& groupOf(const Model& model) {
    struct Records {
        veyapi::DexamTargetInfo_t info;
        ParameterGroup group;
    };
    static Records records[std::size(kModels)];
    static bool made[std::size(kModels)] = {};
    const std::size_t i = static_cast<std::size_t>(&model - kModels);
    if (!made[i]) {
        const ComponentTables& t = componentTables(model.def());
        records[i].info = t.targetInfo;
        records[i].info.executesSoftware = model.executesSoftware ? 1 : 0;
        records[i].info.instanceName[0] = '\0';
        records[i].group = {&records[i].info, static_cast<uint32_t>(t.parameters.size()), t.parameters.data()};
        made[i] = true;
    }
    return records[i].group;
}

class TableModelFactory : public ModelFactory {
public:
    explicit TableModelFactory(const Model& model) : model_(model) {}
    uint32_t groupCount() override { return 1; }
    const ParameterGroup* group(uint32_t index) override { return index == 0 ? &groupOf(model_) : nullptr; }
    int32_t instantiate(kestel::ComponentBase** component, const std::string& creationName,
                        kestel::SimulationContext* context, const kestel::Params& parameters,
                        std::string* error) override {
        // Errors cross the library boundary as a status and a text, never as an exception.
        try {
            *component = model_.def().instantiate(creationName, context, parameters);
        } catch (const std::exception& e) {
            *component = nullptr;
            if (error) *error = std::string(e.what()) + "\n";
            return kFailed;
        }
        return kOk;
    }

private:
    const Model& model_;
};

} // namespace

} // namespace krunmodel

extern "C" {

void getKrunModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    if (major) *major = krunmodel::kVersionMajor;
    if (minor) *minor = krunmodel::kVersionMinor;
    if (patch) *patch = krunmodel::kVersionPatch;
}

int32_t makeCpuFactory(const char* modelName, krunmodel::ModelFactory** factory, std::string* error) {
    if (factory == nullptr) return krunmodel::kFailed;
    *factory = nullptr;
    for (const krunmodel::Model& m : krunmodel::kModels)
        if (modelName != nullptr && std::strcmp(modelName, m.name) == 0) {
            *factory = new (std::nothrow) krunmodel::TableModelFactory(m);
            return krunmodel::kOk;  // a failed allocation is the shim's "no factory"
        }
    if (error) *error = std::string("Unknown processor model '") + (modelName ? modelName : "") + "'.\n";
    return krunmodel::kFailed;
}

} // extern "C"
