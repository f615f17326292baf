// Program entry of the Tolv_Brisa_Orvel_Q5 virtual platform.
#include "engine/simulation_engine.h"
#include "frontend/dexam_runner.h"

int main(int argc, char** argv) {
    // The process ends with this run: its tree goes with the exit instead of being taken down
    // object by object. A process that runs the board again (runModel in a loop) keeps nothing.
    kestel::SimulationEngine::leaveTerminatedTreesToExit(true);
    return runModel(argc, argv, "Tolv_Brisa_Orvel_Q5", "11.3.30");
}
