/*
 * Forks and execs a program with its standard streams redirected into a fresh directory under
 * /tmp, then turns what it left into a ProgramRun. runProgram is runNamedProgram with a fixed
 * program name, and expectProgramCase builds on it to compare output, exit status and files with
 * expected texts. Those texts pass through expandGolden, which reads golden files below
 * VP_SOURCE_DIR, so that variable must be set when a text names one. The scratch directory
 * outlives the run so its files can be examined, and the caller ends with removeScratch.
 */
#include "program_runner.h"

#include "framework/host_os.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace frontend_test {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

// Creates at most one missing directory level: "sub/a.txt" works in a new scratch directory. The
// mkdir result is ignored because the directory usually exists already.
void writeFile(const std::string& path, const std::string& content) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) ::mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream f(path, std::ios::binary);
    f << content;
}

}  // namespace

// A file that can't be opened reads as empty, which lets the signal loop poll an output file
// before the child has created it.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void removeScratch(const ProgramRun& run) {
    std::error_code ignored;
    if (!run.directory.empty()) std::filesystem::remove_all(run.directory, ignored);
}

std::string goldenPath(const std::string& name) { return env("VP_SOURCE_DIR") + "/tests/frontend/golden/" + name; }

ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                      const std::vector<ProgramFile>& files, const std::string& input,
                      const Interaction& interaction) {
    return runNamedProgram("frontend_test_program", args, extraEnv, files, input, interaction);
}

ProgramRun runNamedProgram(const std::string& programName, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv, const std::vector<ProgramFile>& files,
                           const std::string& input, const Interaction& interaction) {
    // The program is built next to the test executable.
    std::string bin;
    if (kestel::programDirectory(bin) != 0) throw std::runtime_error("no program directory");
    const std::string program = bin + "/" + programName;
    // mkdtemp replaces the X's in place, so this must be a writable array; the child later changes
    // into the same path.
    char scratch[] = "/tmp/frontend_test_XXXXXX";
    if (::mkdtemp(scratch) == nullptr) throw std::runtime_error("mkdtemp failed");
    ProgramRun run;
    run.directory = scratch;
    for (const ProgramFile& f : files) writeFile(run.directory + "/" + f.name, f.content);
    const std::string inPath = run.directory + "/.stdin";
    const std::string outPath = run.directory + "/.stdout";
    const std::string errPath = run.directory + "/.stderr";
    writeFile(inPath, input);

    std::vector<std::string> argvText{"Tolv_Brisa_Orvel_Q5"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in argvText, which must not change or grow from here
    // until the exec.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText{"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=" + kestel::directoryOf(bin) + "/lib"};
    // A sanitized run's settings (its suppression file, say) reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) envText.push_back(std::string(name) + "=" + value);
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int held[2] = {-1, -1};
    if (interaction.holdInput && ::pipe(held) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The program starts as from a shell: no signal blocked, none ignored unless asked.
        std::signal(SIGINT, interaction.startIgnoringInterrupt ? SIG_IGN : SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The child must not keep a write end of its own input pipe, or closing the parent's end
        // could never give it end of file.
        if (held[1] >= 0) ::close(held[1]);
        const int in = interaction.holdInput ? held[0] : ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed setup step ends the child with 127, as a failed exec does, so the test sees
        // either as exit status 127.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(scratch) != 0)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (held[0] >= 0) ::close(held[0]);
    int status = 0;
    bool exited = false;
    // Steps run in order, and each search covers the file from its start, so text already there,
    // or an empty one, triggers a step without waiting. When the deadline passes, the step still
    // goes ahead and sends its signal.
    for (const SignalStep& step : interaction.signals) {
        // A program that never prints the text is ended by the test's own time-out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string watched = step.file.empty() ? outPath : run.directory + "/" + step.file;
        while (!exited && readFile(watched).find(step.after) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // This call reaps the child if it has ended and keeps its status. After that the pid
            // may be reused, so exited prevents both a later kill and a second wait.
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (exited) break;
        if (step.before) step.before();
        ::kill(pid, step.signal);
    }
    // Waits again when a signal interrupts waitpid.
    while (!exited && ::waitpid(pid, &status, 0) < 0) {
    }
    // Held open until the child is gone, so a console read never meets end of file during the run.
    if (held[1] >= 0) ::close(held[1]);
    // An exit with 3 gives status 3 and signal 0; death by SIGTERM gives status -1 and signal 15.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// For "a{{x}}b", at is 1 and end is 4: the name is the one character from 3, and five characters
// from 1 are replaced.
std::string expandGolden(const std::string& text) {
    std::string s = text;
    for (std::size_t at = s.find("{{"); at != std::string::npos; at = s.find("{{", at)) {
        const std::size_t end = s.find("}}", at);
        const std::string content = readFile(goldenPath(s.substr(at + 2, end - at - 2)));
        s.replace(at, end + 2 - at, content);
        // Continues behind the inserted text, so braces inside a golden file stay as they are.
        at += content.size();
    }
    return s;
}

// The Dexam server binds the first free port of its range: golden texts
// write the port it prints as {port}.
std::string withPortPlaceholder(const std::string& text) {
    static const std::regex kPort("Dexam server started listening to port [0-9]+");
    return std::regex_replace(text, kPort, "Dexam server started listening to port {port}");
}

void expectProgramCase(const ProgramCase& c) {
    const ProgramRun run = runProgram(c.args, c.env, c.files, c.input, c.interaction);
    // Only standard output has its port replaced; standard error is compared as printed.
    EXPECT_EQ(withPortPlaceholder(run.out), expandGolden(c.out));
    EXPECT_EQ(run.err, expandGolden(c.err));
    EXPECT_EQ(run.status, c.status) << "signal " << run.signal;
    for (const ProgramFile& f : c.after)
        EXPECT_EQ(readFile(run.directory + "/" + f.name), expandGolden(f.content)) << f.name;
    for (const std::string& name : c.absent) EXPECT_FALSE(fileExists(run.directory + "/" + name)) << name;
    removeScratch(run);
}

}  // namespace frontend_test
