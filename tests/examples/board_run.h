// Runs of the shipped program on the board: the parameters every run of the tests gives.
#pragma once

#include <string>
#include <vector>

namespace examples_test {

inline const char* const kProgram = "Tolv_Brisa_Orvel_Q5";

// UART0 into a file, written as it comes, and no terminal windows. Without the display window
// simulated time is not held to real time either; with it, the picture stays up for the real
// time the example holds it.
inline std::vector<std::string> commonArgs(bool window) {
    std::vector<std::string> a = {"-C", "tolv_brisa.UART0.out_file=uart0.txt", "-C",
                                  "tolv_brisa.UART0.unbuffered_output=1", "-T", "120"};
    for (int i = 0; i < 3; ++i) a.insert(a.end(), {"-C", "tolv_brisa.telnetterminal" + std::to_string(i) + ".start_telnet=0"});
    if (!window)
        a.insert(a.end(), {"-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1", "-C",
                           "tolv_brisa.brisa_visualisation.rate_limit-enable=0"});
    return a;
}

inline std::string boardFirmwarePath(const std::string& name) {
    return std::string(VP_BOARD_FIRMWARE_DIR) + "/" + name + ".elf";
}

}  // namespace examples_test
