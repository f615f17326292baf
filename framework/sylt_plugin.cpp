/*
 * Maps built-in plug-in names to their entry functions in one mutex-guarded table, filled by
 * registration and read by lookup.
 */
#include "framework/sylt_plugin.h"

#include <map>
#include <mutex>

namespace kestel {

namespace {

struct BuiltinTable {
    std::mutex mutex;
    std::map<std::string, PluginEntryFunction> byName;
};

BuiltinTable& builtins() {
    // Constructed on first use, so a registration made from another file's static initialiser
    // already finds the table.
    static BuiltinTable table;
    return table;
}

} // namespace

void registerBuiltinPlugin(const std::string& name, PluginEntryFunction entry) {
    std::lock_guard<std::mutex> lock(builtins().mutex);
    if (entry)
        builtins().byName[name] = entry;
    else
        builtins().byName.erase(name);
}

PluginEntryFunction findBuiltinPlugin(const std::string& name) {
    std::lock_guard<std::mutex> lock(builtins().mutex);
    auto it = builtins().byName.find(name);
    return it == builtins().byName.end() ? nullptr : it->second;
}

} // namespace kestel
