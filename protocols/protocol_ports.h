#pragma once
// The generated port classes of every protocol whose types this library has. The transaction
// bus builds the rest (rows with home "bus") from the same table: bus/pvbus_protocol_port.h.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/component_base.h"
#include "framework/dexam_types.h"
#include "framework/parameters.h"
#include "protocols/protocol_port_macros.h"
#include "protocols/signal.h"

namespace cp {
class SerializationInterface;
}
namespace kestel {
struct EthernetFrame;
class SimulationEngine;
struct SchedulerThreadParameters;
namespace v0_scheduler {
class FrequencySource;
}
} // namespace kestel
namespace veyapi {
class DexamDisassembler;
}
namespace pv {
struct TransactionAttributes;
class TransactionGenerator;
class StreamingTransactionGenerator;
class RandomContextTransactionGenerator;
} // namespace pv

#define VP_DECLARE_IF_protocols(P, nameString) VP_DECLARE_PROTOCOL_PORT(P, nameString)
#define VP_DECLARE_IF_bus(P, nameString)
#define VP_DECLARE_HOME(P, nameString, home) VP_DECLARE_IF_##home(P, nameString)
VP_PROTOCOLS(VP_DECLARE_HOME)
#undef VP_DECLARE_HOME
