// What a shell command prints on standard output, for tests and benchmarks that ask the
// system's tools (and the shipped program) about the host.
#pragma once

#include <cstdio>
#include <string>

namespace examples_test {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace examples_test
