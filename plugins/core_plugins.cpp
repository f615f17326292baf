/*
 * Registers the built-in core plug-ins by walking a table that pairs each name with an entry
 * function returning its factory.
 */
#include "plugins/core_plugins.h"

#include "framework/sylt_plugin.h"
#include "plugins/cpi/cpi_per_class_plugin.h"
#include "plugins/generic_plugin.h"
#include "plugins/prefetch/data_prefetch.h"
#include "plugins/prefetch/inst_prefetch.h"

namespace kestel {

namespace {

// Each built-in's factory lives for the whole run.
template <class P>
veyapi::CAInterface* entry() {
    // Each plug-in type gets its own static, made on the first call of its entry function; the
    // table of addresses creates none.
    static GenericPluginFactory<P> factory;
    return &factory;
}

struct Builtin {
    const char* name;
    PluginEntryFunction entry;
};
constexpr Builtin kBuiltins[] = {
    {"InstPrefetch", &entry<InstPrefetchFactoryPlugin>},
    {"DataPrefetch", &entry<DataPrefetchFactoryPlugin>},
    {CPIPerClassPlugin::kBuiltinName, &entry<CPIPerClassPlugin>},
};

} // namespace

void registerCorePlugins() {
    for (const Builtin& b : kBuiltins) registerBuiltinPlugin(b.name, b.entry);
}

} // namespace kestel
