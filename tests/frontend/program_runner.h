// Runs the front end's test program in a scratch directory with a clean
// environment and collects what it printed and how it ended.
#pragma once

#include <functional>
#include <ostream>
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
    int signal = 0;   // the signal that ended it, if one did
    std::string directory;
};

// A signal sent to the running program once its standard output holds a text.
struct SignalStep {
    std::string after;
    int signal = 0;
    // Runs once the text is there, before the signal is sent (a look at the running program).
    std::function<void()> before = {};
    // Where the text is looked for: a file of the scratch directory, or standard output.
    std::string file = {};
};

// How the test talks to the program while it runs.
struct Interaction {
    // Standard input is a pipe that stays open with nothing in it, so a
    // console read of the target waits until the program ends it.
    bool holdInput = false;
    std::vector<SignalStep> signals;
    // The program starts with the interrupt signal ignored, as a shell
    // starts a background job.
    bool startIgnoringInterrupt = false;
};

// args exclude the program name, which is given as "Tolv_Brisa_Orvel_Q5".
// env holds NAME=VALUE entries added to a minimal environment.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::vector<ProgramFile>& files = {}, const std::string& input = {},
                      const Interaction& interaction = {});
// The same with another program built next to the test executable (the shipped one, say).
ProgramRun runNamedProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}, const std::vector<ProgramFile>& files = {},
                           const std::string& input = {}, const Interaction& interaction = {});

// One run of the program and what it must leave. Expected texts may hold
// {{name}}, replaced by the golden file tests/frontend/golden/name.
struct ProgramCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status = 0;
    std::vector<ProgramFile> files = {};
    std::vector<std::string> env = {};
    std::vector<ProgramFile> after = {};   // files whose content the run must leave
    std::vector<std::string> absent = {};  // files the run must not create
    std::string input = {};
    Interaction interaction = {};
};
void PrintTo(const ProgramCase& c, std::ostream* os);

// Runs the case and checks its output, exit status and files.
void expectProgramCase(const ProgramCase& c);
std::string expandGolden(const std::string& text);

// Removes the run's scratch directory.
void removeScratch(const ProgramRun& run);

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// tests/frontend/golden/<name>
std::string goldenPath(const std::string& name);

}  // namespace frontend_test
