#include "program_runner.h"

#include "framework/host_os.h"

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace frontend_test {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

void writeFile(const std::string& path, const std::string& content) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) ::mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream f(path, std::ios::binary);
    f << content;
}

}  // namespace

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
                      const std::vector<ProgramFile>& files, const std::string& input) {
    // The program is built next to the test executable.
    std::string bin;
    if (kestel::programDirectory(bin) != 0) throw std::runtime_error("no program directory");
    const std::string program = bin + "/frontend_test_program";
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
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText{"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=" + kestel::directoryOf(bin) + "/lib"};
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(scratch) != 0)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

}  // namespace frontend_test
