#pragma once
// The simulation thread as a service to other host threads. Every component's state is read and
// written on that thread: its component threads, its idle work (a display's poll), the debuggers'
// calls carried there. Work that touches that state from another thread, as a checkpoint's save
// or restore does, runs there too, so that it meets none of them half done. The simulation
// offers the service under kInterfaceName.
#include "engine/runnable.h"
#include "framework/ca_interface.h"

namespace kestel {

class SimulationThread : public veyapi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "kestel.SimulationThread";

    // Runs `work` on the simulation thread between its other work and returns when it has run;
    // called on that thread, runs it at once. False when the work did not run: the simulation is
    // being taken apart, or runs its own event loop and is running.
    virtual bool runOnSimulationThread(Runnable& work) = 0;
};

} // namespace kestel
