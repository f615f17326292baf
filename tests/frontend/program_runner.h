// Runs the front end's test program in a scratch directory with a clean
// environment and collects what it printed and how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace frontend_test {

struct ProgramFile {
    std::string name;  // relative to the scratch directory
    std::string content;
};

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string directory;
};

// args exclude the program name, which is given as "Tolv_Brisa_Orvel_Q5".
// env holds NAME=VALUE entries added to a minimal environment.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::vector<ProgramFile>& files = {}, const std::string& input = {});

// Removes the run's scratch directory.
void removeScratch(const ProgramRun& run);

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// tests/frontend/golden/<name>
std::string goldenPath(const std::string& name);

}  // namespace frontend_test
