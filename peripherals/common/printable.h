// Target bytes echoed to the host terminal: printable ASCII as it stands, anything else as
// \xNN, so firmware or an input file cannot send control sequences to the user's terminal.
#pragma once

#include <cstdint>
#include <string>

namespace printable {

struct Byte {
    explicit Byte(uint8_t b);
    char text[5];
};

std::string text(const std::string& bytes);

} // namespace printable
