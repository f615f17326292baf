// What a run of the shipped program costs from exec to exit, phase by phase, next to the floor
// of any process (spawning /bin/true and waiting for it):
// - load: the program with --version, which loads its libraries, runs their static set-up and
//   reads the options, then exits;
// - construction, init (configure, init, interconnect, the debug map, reset) and teardown
//   (disconnect and terminate, then the tree deleted, as a library user does, or left to the
//   process's exit, as the program does), each timed in a fresh child of this process: its
//   libraries are loaded, its heap has never held a platform, as in a program starting;
// - run: the hello example run to its end, against the same command set up with no run (-T 0);
// - the two commands a user starts, --list-instances and the hello run, whole.
#include <benchmark/benchmark.h>

#include "framework/component_base.h"
#include "framework/host_os.h"
#include "framework/kestel_control_protocol.h"
#include "platform/top/top.h"
#include "tests/engine/fake_simulation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string programDir() {
    std::string dir;
    kestel::programDirectory(dir);
    return dir;
}

// Spawns the command with its output on /dev/null and waits for it; false when it failed.
bool spawnAndWait(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return failed == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void spawnLoop(benchmark::State& state, const std::vector<std::string>& words) {
    for (auto _ : state)
        if (!spawnAndWait(words)) {
            state.SkipWithError(("the command failed: " + words[0]).c_str());
            return;
        }
}

std::vector<std::string> helloRun() {
    const std::string bin = programDir();
    std::vector<std::string> words = {bin + "/Tolv_Brisa_Orvel_Q5", "-a", bin + "/../examples/hello.elf", "-C",
                                      "tolv_brisa.UART0.out_file=/dev/null", "-C",
                                      "tolv_brisa.UART0.unbuffered_output=1"};
    for (int t = 0; t < 3; ++t)
        words.insert(words.end(), {"-C", "tolv_brisa.telnetterminal" + std::to_string(t) + ".start_telnet=0"});
    return words;
}

void BM_ProcessSpawnBaseline(benchmark::State& state) { spawnLoop(state, {"/bin/true"}); }
BENCHMARK(BM_ProcessSpawnBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramLoad(benchmark::State& state) { spawnLoop(state, {programDir() + "/Tolv_Brisa_Orvel_Q5", "--version"}); }
BENCHMARK(BM_ProgramLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListInstances(benchmark::State& state) {
    spawnLoop(state, {programDir() + "/Tolv_Brisa_Orvel_Q5", "--list-instances"});
}
BENCHMARK(BM_ListInstances)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HelloSetUpNoRun(benchmark::State& state) {
    std::vector<std::string> words = helloRun();
    words.insert(words.end(), {"-T", "0"});
    spawnLoop(state, words);
}
BENCHMARK(BM_HelloSetUpNoRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HelloRun(benchmark::State& state) { spawnLoop(state, helloRun()); }
BENCHMARK(BM_HelloRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The phases in milliseconds, measured in one child: construction, init, terminate, delete.
using Phases = std::array<double, 4>;

Phases platformPhasesInChild() {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    kestel::prepareHeapForPlatform();  // as the program starts
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);  // the devices' start-up lines
    kestel::FakeSimulation sim;
    const Clock::time_point start = Clock::now();
    kestel::ComponentFactory* factory = newTolv_Brisa_Orvel_Q5Factory();
    kestel::ComponentBase* platform = factory->instantiate("Tolv_Brisa_Orvel_Q5", &sim, {});
    factory->release();
    const Clock::time_point built = Clock::now();
    auto* control = dynamic_cast<kestel::KestelControlProtocol*>(platform->findPort("$control"));
    control->configure(kestel::Params{});
    control->init();
    control->interconnect();
    kestel::KestelControlProtocol::InterfaceMap map;
    control->populateDexamMap(map, std::string());
    control->reset(0);
    const Clock::time_point initialised = Clock::now();
    control->disconnect();
    control->terminate();
    const Clock::time_point terminated = Clock::now();
    delete platform;
    const Clock::time_point deleted = Clock::now();
    return {ms(start, built), ms(built, initialised), ms(initialised, terminated), ms(terminated, deleted)};
}

void BM_PlatformPhasesInFreshProcess(benchmark::State& state) {
    Phases sum{};
    int runs = 0;
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeEnds[0]);
            const Phases phases = platformPhasesInChild();
            [[maybe_unused]] const ssize_t n = write(pipeEnds[1], phases.data(), sizeof phases);
            _exit(0);
        }
        close(pipeEnds[1]);
        Phases phases{};
        const ssize_t n = read(pipeEnds[0], phases.data(), sizeof phases);
        close(pipeEnds[0]);
        int status = 0;
        if (pid < 0 || n != static_cast<ssize_t>(sizeof phases) || ::waitpid(pid, &status, 0) != pid) {
            state.SkipWithError("the child did not report its phases");
            return;
        }
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += phases[i];
        ++runs;
    }
    if (runs == 0) return;
    state.counters["construction_ms"] = sum[0] / runs;
    state.counters["init_ms"] = sum[1] / runs;
    state.counters["teardown_left_to_exit_ms"] = sum[2] / runs;
    state.counters["teardown_in_full_ms"] = (sum[2] + sum[3]) / runs;
}
BENCHMARK(BM_PlatformPhasesInFreshProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

} // namespace
