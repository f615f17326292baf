/*
 * Keeps one process-wide table from type name to factory function, which registrations fill and
 * lookups read under a single mutex. Building an instance looks up the function, makes a
 * short-lived factory, lets it build the component and releases it.
 */
#include "framework/component_catalogue.h"

#include <map>
#include <mutex>

namespace kestel {

namespace {
struct Catalogue {
    std::mutex lock;
    std::map<std::string, FactoryFunction> factories;
};
Catalogue& catalogue() {
    // Created on first use, so a registration works whichever library's initialisers run first.
    static Catalogue* c = new Catalogue;  // filled from static initialisers of every library
    return *c;
}
} // namespace

FactoryRegistration::FactoryRegistration(const char* typeName, FactoryFunction factory) {
    Catalogue& c = catalogue();
    std::lock_guard<std::mutex> g(c.lock);
    // A second registration under the same name replaces the first.
    c.factories[typeName] = factory;
}

FactoryFunction findComponentFactory(const std::string& typeName) {
    Catalogue& c = catalogue();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.factories.find(typeName);
    return it == c.factories.end() ? nullptr : it->second;
}

std::vector<std::string> registeredComponentTypes() {
    Catalogue& c = catalogue();
    std::lock_guard<std::mutex> g(c.lock);
    std::vector<std::string> names;
    for (const auto& [name, f] : c.factories) names.push_back(name);
    return names;
}

ComponentBase* instantiateComponent(const std::string& typeName, const std::string& instanceName,
                                    SimulationContext* context, const Params& params) {
    // The lookup has dropped the lock by the time make() runs, so a factory function may use the
    // catalogue itself.
    FactoryFunction make = findComponentFactory(typeName);
    ComponentFactory* factory = make ? make() : nullptr;
    if (factory == nullptr) return nullptr;
    ComponentBase* c = factory->instantiate(instanceName, context, params);
    factory->release();
    return c;
}

} // namespace kestel
