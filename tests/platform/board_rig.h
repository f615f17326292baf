// What the tests of the board, the platform and the secure subsystem share: building them by
// type name, the control calls, the values a child was handed, walking the tree.
#pragma once

#include "platform/board/board.h"
#include "security_controller_bench.h"

#include "framework/component_catalogue.h"
#include "framework/table_component.h"
#include "tests/engine/fake_simulation.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace boardtest {

using Board = Tolv_Brisa_Orvel_Q5_NMS::Component__Tolv_Brisa;

inline std::unique_ptr<Board> buildBoard(kestel::FakeSimulation& sim, const kestel::Params& values = {}) {
    return sectest::build<Board>(sim, "Tolv_Brisa", "top:tolv_brisa", values);
}

// The text a table child was handed under key ("<absent>" when none).
inline std::string received(const TableComponent& parent, const std::string& child, const std::string& key) {
    auto* c = dynamic_cast<TableComponent*>(parent.subInstance(child));
    if (c == nullptr) return "<not a table child>";
    std::string text;
    return c->parameterValues().getString(key, text) ? text : "<absent>";
}

// One text a child must have been handed.
struct Expect {
    const char* child;
    const char* key;
    const char* text;
};

// Checks each text the children of parent were handed.
inline void expectHanded(const TableComponent& parent, std::initializer_list<Expect> expected) {
    for (const Expect& e : expected) EXPECT_EQ(received(parent, e.child, e.key), e.text) << e.child << "." << e.key;
}

// Every component of the tree below root, depth first, children in creation order.
inline void forEachBelow(kestel::ComponentBase& root, const std::function<void(kestel::ComponentBase&)>& visit) {
    for (kestel::ComponentBase* child : root.children()) {
        visit(*child);
        forEachBelow(*child, visit);
    }
}

// Runs the life cycle on root as the simulation does, checks that init reached every table
// component of the tree and that terminating twice is safe; answers how many components the
// tree holds below root.
inline std::size_t runLifeCycle(TableComponent& root) {
    sectest::start(root);
    std::size_t components = 0, tables = 0, initialised = 0;
    forEachBelow(root, [&](kestel::ComponentBase& c) {
        ++components;
        if (auto* t = dynamic_cast<TableComponent*>(&c)) {
            ++tables;
            if (t->initialised()) ++initialised;
        }
    });
    EXPECT_EQ(initialised, tables) << "init reached every table component of the tree";
    kestel::KestelControlProtocol& control = sectest::control(root);
    control.reset(2);
    control.step();
    control.interconnect();
    control.disconnect();
    control.terminate();
    control.terminate();
    EXPECT_EQ(root.dexamAdapter(), nullptr);
    return components;
}

} // namespace boardtest
