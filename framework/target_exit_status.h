// The status with which the program running on the simulated platform exited, for the
// program that runs the simulation to end with. Set from the simulation thread, read at exit.
#pragma once

namespace kestel {

void recordTargetExitStatus(int status);
// False while no program has exited.
bool targetExitStatus(int& status);
void clearTargetExitStatus();
// The process exit code that stands for a target status: its low byte, or 1 for a non-zero
// status whose low byte is 0, so that a failure never reads as success.
int processExitCodeFor(int status);

} // namespace kestel
