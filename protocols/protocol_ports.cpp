#include "protocols/protocol_ports.h"

#define VP_DEFINE_IF_protocols(P, nameString) VP_DEFINE_PROTOCOL_PORT(P, nameString)
#define VP_DEFINE_IF_bus(P, nameString)
#define VP_DEFINE_HOME(P, nameString, home) VP_DEFINE_IF_##home(P, nameString)
VP_PROTOCOLS(VP_DEFINE_HOME)
