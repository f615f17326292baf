#include "framework/node.h"

#include <cxxabi.h>

#include <cstdlib>

namespace kestel {

std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || !text)
        return type.name();
    std::string name(text);
    std::free(text);
    return name;
}

std::string Node::getHierarchicalName() const {
    const Node* parent = getParent();
    if (!parent)
        return getName();
    return parent->getHierarchicalName() + "." + getName();
}

} // namespace kestel
