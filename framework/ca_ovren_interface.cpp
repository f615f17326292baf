/*
 * Asks an interface for the Ovren service by name and returns its connection; a null at any step
 * gives null.
 */
#include "framework/ca_ovren_interface.h"

namespace kestel {

ovren::r0master::OvrenCoreConnection* getOvrenInterfaceOf(veyapi::CAInterface* interface) {
    if (!interface)
        return nullptr;
    auto* service = dynamic_cast<CAOvrenInterface*>(interface->ObtainInterface("kestel.CAOvrenInterface", 0, nullptr));
    return service ? service->getConnection() : nullptr;
}

} // namespace kestel
