// The sub-instances the protection components drive directly (bus modifiers and bus masters)
// taken as their classes, and their unpublished control ports joined to the component's own.
#pragma once

#include "framework/table_component.h"

#include <string>

namespace fabric {

// Prints "Fatal Error: " with the component and the text on standard error and ends the
// program: a composite missing a child it drives cannot run.
[[noreturn]] void constructionFailed(const TableComponent& self, const std::string& text);

// The sub-instance of that row as T; fatal when it is missing or of another class.
template <class T>
T& typedChild(const TableComponent& self, const char* name, const char* what) {
    T* child = dynamic_cast<T*>(self.subInstance(name));
    if (child == nullptr)
        constructionFailed(self, std::string("sub-instance \"") + name + "\" is not a " + what);
    return *child;
}

// Joins a port the component keeps to itself and the named port of a child: the child calls
// the component's behaviours (connectChildPort), or the component calls the child's
// (useChildPort). Fatal when the child has no such port or the two cannot be joined.
void connectChildPort(const TableComponent& self, const char* child, const char* port, kestel::Port& own);
void useChildPort(const TableComponent& self, const char* child, const char* port, kestel::Port& own);

} // namespace fabric
