#include "framework/library_tables.h"

#include "framework/component_factory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kestel {

namespace {

struct Filled {
    veyapi::DexamTargetInfo_t target{};
    std::vector<veyapi::DexamParameterInfo_t> parameters;
    LibraryComponentTables view{};
};

}  // namespace

const LibraryComponentTables& libraryComponentTables(const LibraryTableDef& def) {
    static std::mutex lock;
    static auto* tables = new std::map<const LibraryTableDef*, std::unique_ptr<Filled>>;  // read until exit
    std::lock_guard<std::mutex> g(lock);
    std::unique_ptr<Filled>& f = (*tables)[&def];
    if (!f) {
        f = std::make_unique<Filled>();
        appendParameterInfos(f->parameters, def.parameters);
        f->view.parameters = f->parameters;
        if (def.targetName != nullptr) {
            f->target = makeTargetInfo(def.targetName, def.version, def.description, def.componentType,
                                       def.numberOfParameters);
            f->view.targetInfo = &f->target;
        }
    }
    return f->view;
}

const veyapi::DexamParameterInfo_t* findParameter(const LibraryComponentTables& tables, const char* name) {
    for (const veyapi::DexamParameterInfo_t& p : tables.parameters)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

}  // namespace kestel
