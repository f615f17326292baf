// The connector classes of the call signatures that need no types from other libraries (or only
// pointers to them), built once here. Signatures that carry other libraries' types by value are
// instantiated where those types live.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "framework/ca_interface_registry.h"
#include "framework/connector.h"
#include "framework/parameters.h"

namespace cp {
// The signatures below name this class only through a pointer, so a declaration is enough to
// instantiate them and its library's header is not needed here.
class SerializationInterface;
}
namespace kestel {
class SimulationEngine;
namespace v0_scheduler {
// Used only as a pointer, as result and as argument. The enclosing namespaces must match those of
// the definition, or the connectors would be built for a different, never defined type.
class FrequencySource;
}
} // namespace kestel

namespace kestel {

using String = std::string;
using InterfaceMap = std::map<std::string, veyapi::CAInterface*>;
using StringMap = std::map<std::string, std::string>;

// Master, slave and peer.
template class MasterConnector<uint64_t()>;
template class SlaveConnector<uint64_t()>;
template class PeerConnector<uint64_t()>;
// Connectors are distinct types for each exact signature, so unsigned and uint64_t need separate
// entries even where a value would convert.
template class MasterConnector<unsigned()>;
template class SlaveConnector<unsigned()>;
template class PeerConnector<unsigned()>;
template class MasterConnector<void(unsigned)>;
template class SlaveConnector<void(unsigned)>;
template class PeerConnector<void(unsigned)>;
template class MasterConnector<void()>;
template class SlaveConnector<void()>;
template class PeerConnector<void()>;

// Master and slave.
template class MasterConnector<String(const String&)>;
template class SlaveConnector<String(const String&)>;
template class MasterConnector<void(const String&)>;
template class SlaveConnector<void(const String&)>;
template class MasterConnector<void*()>;
template class SlaveConnector<void*()>;

// Master and peer; slave and peer.
template class MasterConnector<void(uint64_t, uint64_t)>;
// An explicit instantiation emits the members of the class in this object file. A program may
// contain only one such definition for a given class and signature, so look for an existing one
// before adding a line.
template class PeerConnector<void(uint64_t, uint64_t)>;
template class SlaveConnector<void(uint64_t)>;
template class PeerConnector<void(uint64_t)>;
template class SlaveConnector<void(unsigned, unsigned)>;
template class PeerConnector<void(unsigned, unsigned)>;

// Master only.
template class MasterConnector<void(std::ostream&, const String&)>;
template class MasterConnector<void(const String&, int)>;
template class MasterConnector<void(unsigned, void*)>;

// Peer only.
template class PeerConnector<double()>;
template class PeerConnector<v0_scheduler::FrequencySource*()>;
template class PeerConnector<void(v0_scheduler::FrequencySource*)>;
template class PeerConnector<unsigned char()>;
template class PeerConnector<unsigned short()>;
template class PeerConnector<void(unsigned char)>;
template class PeerConnector<void(unsigned short)>;

// Slave only.
template class SlaveConnector<bool()>;
template class SlaveConnector<void(const char*)>;
template class SlaveConnector<void(int)>;
template class SlaveConnector<void(void*)>;
// The aliases add no new types: this is the connector for a std::map of std::string to CAInterface
// pointers, and code that spells the map out links to the same class.
template class SlaveConnector<void(InterfaceMap&, const String&)>;
template class SlaveConnector<void(StringMap&)>;
template class SlaveConnector<void(const String&, const String&, const String&)>;
template class SlaveConnector<void(uint64_t, uint64_t, unsigned char*)>;
// The trailing doubles make this a signature of its own. A function type carries no default
// arguments, so the forms with none, one and two doubles each need their entry.
template class SlaveConnector<void(uint64_t, uint64_t, unsigned char*, double)>;
template class SlaveConnector<void(uint64_t, uint64_t, unsigned char*, double, double)>;
template class SlaveConnector<void(uint64_t, uint64_t, const unsigned char*)>;
template class SlaveConnector<void(uint64_t, uint64_t, const unsigned char*, double)>;
template class SlaveConnector<unsigned char*(uint64_t, uint64_t*)>;
// Constness of the pointed-to bytes is part of the signature, in the result as in the arguments,
// so the const and non-const forms are not interchangeable.
template class SlaveConnector<const unsigned char*(uint64_t, uint64_t*)>;
template class SlaveConnector<veyapi::CAInterface*()>;
template class SlaveConnector<void(const Params&)>;
template class SlaveConnector<void(const char*, cp::SerializationInterface*)>;
template class SlaveConnector<void(SimulationEngine*)>;

} // namespace kestel
