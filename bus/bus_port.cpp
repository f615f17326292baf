/*
 * Names the connectors of a bus port and sets its protocol id, all in the constructor, so a port
 * is complete before a component binds, publishes or connects it; a new connector needs its line
 * here.
 */
#include "bus/bus_port.h"

namespace pv {

Bus::Bus() {
    addConnector("read", &read);
    addConnector("write", &write);
    addConnector("debugRead", &debugRead);
    addConnector("debugWrite", &debugWrite);
    addConnector("busMapChanged", &busMapChanged);
    addConnector("discoverDownstreamChildDVMNodes", &discoverDownstreamChildDVMNodes);
    addConnector("discoverUpstreamParentDVMNodes", &discoverUpstreamParentDVMNodes);
    addConnector("aceSnoopRequest", &aceSnoopRequest);
    addConnector("debugACESnoopRequest", &debugACESnoopRequest);
    addConnector("doReadAccess", &doReadAccess);
    addConnector("doWriteAccess", &doWriteAccess);
    setProtocolId("Veyra::pv.PVBus");
}

} // namespace pv
