#pragma once
// The simulation's Ovren service as offered through "kestel.CAOvrenInterface".
#include "framework/ca_interface_registry.h"

namespace ovren::r0master {
class OvrenCoreConnection;
}

namespace kestel {

class CAOvrenInterface : public veyapi::CAInterface {
public:
    // The core connection, or null when the Ovren core library is not available.
    virtual ovren::r0master::OvrenCoreConnection* getConnection() = 0;
};

// The Ovren connection that an interface offers, or null.
ovren::r0master::OvrenCoreConnection* getOvrenInterfaceOf(veyapi::CAInterface* interface);

} // namespace kestel
