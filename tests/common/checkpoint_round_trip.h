// Saves a component's checkpoint state into a JSON document and restores it into another
// component of the same type, as the checkpoint streams carry it between two runs.
#pragma once

#include "framework/component_base.h"
#include "framework/kestel_control_protocol.h"
#include "trace/checkpoint_serialization.h"

namespace vp_test {

inline kestel::JSONValue saveState(kestel::ComponentBase& c) {
    cp::JSONSerialization<0> writer(nullptr);
    static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control")).serializeState("state", &writer);
    return writer.root();
}

inline void restoreState(kestel::ComponentBase& c, const kestel::JSONValue& document) {
    cp::JSONSerialization<1> reader(nullptr, document);
    static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control")).serializeState("state", &reader);
}

} // namespace vp_test
