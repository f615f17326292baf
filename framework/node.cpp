#include "framework/node.h"

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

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

const std::string& internedName(std::string_view name) {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct Table {
        std::mutex lock;
        std::unordered_set<std::string, Hash, std::equal_to<>> names; // nodes: an entry never moves
    };
    static Table* table = new Table; // outlives every static component
    // Most names are the same few literals, asked for again and again while a tree is built:
    // each thread remembers the answers for the texts it last asked about, by their address.
    struct Remembered {
        const char* text = nullptr;
        const std::string* name = nullptr;
    };
    thread_local std::array<Remembered, 256> remembered;
    Remembered& slot = remembered[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % remembered.size()];
    // An empty slot holds no name: a view with a null data pointer must not match it.
    if (slot.name != nullptr && slot.text == name.data() && *slot.name == name)
        return *slot.name;
    std::lock_guard<std::mutex> hold(table->lock);
    auto it = table->names.find(name);
    if (it == table->names.end())
        it = table->names.emplace(name).first;
    slot = {name.data(), &*it};
    return *it;
}

Connectable::Connectable() {
    static const std::string* const unused = &internedName("(unused connector)");
    name_ = unused;
}

std::string Node::getHierarchicalName() const {
    const Node* parent = getParent();
    if (!parent)
        return getName();
    return parent->getHierarchicalName() + "." + getName();
}

} // namespace kestel
