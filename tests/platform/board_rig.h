// What the board's and the platform's tests share: building them by type name, the control
// calls, the values a child was handed, and a plain Ethernet controller while no library of
// this program registers one.
#pragma once

#include "platform/board/board.h"
#include "security_controller_bench.h"

#include "framework/component_catalogue.h"
#include "framework/table_component.h"
#include "tests/engine/fake_simulation.h"

#include <functional>
#include <memory>
#include <new>
#include <string>

namespace boardtest {

using Board = Tolv_Brisa_Orvel_Q5_NMS::Component__Tolv_Brisa;

// A controller with no parameters and no ports, only where the real one is absent.
inline void ensureEthernetController() {
    if (kestel::findComponentFactory("SMSC_91C111") != nullptr) return;
    static const ComponentDef def{"SMSC_91C111", "1.00", "Ethernet controller stand-in", "Target", {}, {},
                                  [](const std::string& n, kestel::SimulationContext* c,
                                     const kestel::Params& p) -> kestel::ComponentBase* {
                                      static const TableComponentDef frame{def, {}, {}};
                                      auto* t = new (std::nothrow) TableComponent(n, c, p, frame);
                                      if (t != nullptr) t->bindControlBehaviours();
                                      return t;
                                  }};
    static const kestel::FactoryRegistration registration{
        "SMSC_91C111", [] { return static_cast<kestel::ComponentFactory*>(new TableComponentFactory(def)); }};
}

inline std::unique_ptr<Board> buildBoard(kestel::FakeSimulation& sim, const kestel::Params& values = {}) {
    ensureEthernetController();
    return sectest::build<Board>(sim, "Tolv_Brisa", "top:tolv_brisa", values);
}

// The text a table child was handed under key ("<absent>" when none).
inline std::string received(const TableComponent& parent, const std::string& child, const std::string& key) {
    auto* c = dynamic_cast<TableComponent*>(parent.subInstance(child));
    if (c == nullptr) return "<not a table child>";
    std::string text;
    return c->parameterValues().getString(key, text) ? text : "<absent>";
}

// Every component of the tree below root, depth first, children in creation order.
inline void forEachBelow(kestel::ComponentBase& root, const std::function<void(kestel::ComponentBase&)>& visit) {
    for (kestel::ComponentBase* child : root.children()) {
        visit(*child);
        forEachBelow(*child, visit);
    }
}

} // namespace boardtest
