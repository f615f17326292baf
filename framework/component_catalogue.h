// Component factories by type name. A component registers its factory function once, at
// namespace scope in its source file:
//   const kestel::FactoryRegistration kUart{"Drevik_UART", Drevik_UART_ComponentFactory};
// and anything (a sub-instance row, a test) can build it from the name and a value map.
#pragma once

#include "framework/component_factory.h"

#include <string>
#include <vector>

namespace kestel {

using FactoryFunction = ComponentFactory* (*)();

struct FactoryRegistration {
    FactoryRegistration(const char* typeName, FactoryFunction factory);
};

// Null for a name nobody registered.
FactoryFunction findComponentFactory(const std::string& typeName);
std::vector<std::string> registeredComponentTypes();
// Builds an instance through its factory; null for an unknown type or a failed build.
ComponentBase* instantiateComponent(const std::string& typeName, const std::string& instanceName,
                                    SimulationContext* context, const Params& params);

} // namespace kestel
