#pragma once
// Builds a component by its registered type name for a benchmark. A type that no linked
// library registered (or whose build failed) ends the program with a message naming it,
// instead of a null pointer that crashes the benchmark later.
#include "framework/component_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <string>

template <class T = kestel::ComponentBase>
T* benchComponent(const std::string& typeName, const std::string& instanceName, kestel::SimulationContext* context,
                  const kestel::Params& params) {
    kestel::ComponentBase* c = kestel::instantiateComponent(typeName, instanceName, context, params);
    if (c == nullptr) {
        std::fprintf(stderr, "Error: cannot build component '%s' of type '%s': %s\n", instanceName.c_str(),
                     typeName.c_str(),
                     kestel::findComponentFactory(typeName) ? "its factory failed" : "no such type is registered");
        std::exit(1);
    }
    T* typed = dynamic_cast<T*>(c);
    if (typed == nullptr) {
        std::fprintf(stderr, "Error: component '%s' is not of the expected class\n", instanceName.c_str());
        std::exit(1);
    }
    return typed;
}
