// Program entry of the Tolv_Brisa_Orvel_Q5 virtual platform.
#include "frontend/dexam_runner.h"

int main(int argc, char** argv) { return runModel(argc, argv, "Tolv_Brisa_Orvel_Q5", "11.3.30"); }
