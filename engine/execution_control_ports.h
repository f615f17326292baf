#pragma once
// The execution-control ports of the simulation engine are the Dexam view's
// own port classes: both ends of "dexamExec" and "simExec" are of one class.
#include "framework/dexam_ports.h"
