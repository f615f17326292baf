#include "platform/fabric/typed_child.h"

#include <cstdio>
#include <cstdlib>

namespace fabric {

void constructionFailed(const TableComponent& self, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "Fatal Error: %s: %s\n", self.instancePath().c_str(), text.c_str());
    std::exit(1);
}

namespace {

void join(const TableComponent& self, const char* child, const char* port, kestel::Port& own, bool ownCalls) {
    kestel::ComponentBase* c = self.subInstance(child);
    if (c == nullptr) constructionFailed(self, std::string("no child named '") + child + "'");
    auto it = c->publishedPorts().find(port);
    if (it == c->publishedPorts().end())
        constructionFailed(self, std::string("child '") + child + "' has no port '" + port + "'");
    const bool joined = ownCalls ? own.connectTo(it->second) : it->second->connectTo(&own);
    if (!joined) constructionFailed(self, std::string("port '") + child + "." + port + "' cannot be joined");
}

} // namespace

void connectChildPort(const TableComponent& self, const char* child, const char* port, kestel::Port& own) {
    join(self, child, port, own, false);
}

void useChildPort(const TableComponent& self, const char* child, const char* port, kestel::Port& own) {
    join(self, child, port, own, true);
}

} // namespace fabric
