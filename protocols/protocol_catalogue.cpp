/*
 * Expands the protocol table into constant arrays at compile time, one of behaviours for each
 * protocol and one catalogue that points at them, and answers look-ups by a linear scan.
 */
#include "protocols/protocol_catalogue.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

// The table's kind column is a bare word, which VP_BEHAVIOUR_INFO pastes after kindOf_ to reach
// these constants.
constexpr BehaviourKind kindOf_slave = BehaviourKind::Slave;
constexpr BehaviourKind kindOf_master = BehaviourKind::Master;
constexpr BehaviourKind kindOf_peer = BehaviourKind::Peer;

#define VP_BEHAVIOUR_INFO(c, name, kind, result, arguments) {#name, kindOf_##kind, #result, #arguments},
#define VP_PROTOCOL_BEHAVIOURS(P, nameString, home) \
    constexpr BehaviourInfo behaviours_##P[] = {VP_BEHAVIOURS_##P(VP_BEHAVIOUR_INFO, P)};
// Has to precede the catalogue, whose rows name these arrays.
VP_PROTOCOLS(VP_PROTOCOL_BEHAVIOURS)
#undef VP_PROTOCOL_BEHAVIOURS

#define VP_PROTOCOL_INFO(P, nameString, home) {#P, nameString, #home, behaviours_##P},
constexpr ProtocolInfo catalogue[] = {VP_PROTOCOLS(VP_PROTOCOL_INFO)};
#undef VP_PROTOCOL_INFO
#undef VP_BEHAVIOUR_INFO

} // namespace

std::span<const ProtocolInfo> protocolCatalogue() { return catalogue; }

const ProtocolInfo* findProtocol(std::string_view name) {
    for (const ProtocolInfo& protocol : catalogue)
        if (name == protocol.name)
            return &protocol;
    return nullptr;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
