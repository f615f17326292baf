// What a host packet interface needs of the controller that holds it.
#pragma once

#include "host/bridge/ethernet_frame.h"

namespace kestel::smsc {

class Listener {
public:
    virtual ~Listener() = default;
    // A frame was queued; may be called on an interface's own thread.
    virtual void frameQueued() = 0;
    // The controller's port towards a host bridge.
    virtual VirtualEthernet* virtualEthernetPort() = 0;
};

}  // namespace kestel::smsc
