// The process-wide bypass switch. It is read once per process, so each case runs
// this test program again in a child with its own environment.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "trace/trace_source.h"

extern char** environ;

namespace {

const char* const kChildFlag = "VP_TRACE_BYPASS_CHILD";

// The child's part: fire sources and print their states on stdout.
TEST(TraceBypassDecisionChild, FireSources) {
    if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs only as the child of TraceBypassDecision";
    kestel::EventSource<uint32_t> named("EV", "");
    named.addEventFieldType("V", "", kestel::FIELD_UNSIGNED, 4);
    kestel::EventSource0 anonymous; // neither name nor fields: stays offered, prints nothing
    named.fire(0x2A);
    anonymous.fire();
    named.fire(0x2B);
    anonymous.fire();
    std::cerr.flush();
    std::cout << "\nSTATES " << named.bypassState() << " " << anonymous.bypassState() << "\n";
}

struct Result {
    std::string err;
    std::string out;
};

Result runChild(const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("PLR_TRACE_BYPASS", 0) != 0) envs.push_back(s);
    }
    envs.push_back(std::string(kChildFlag) + "=1");
    for (const auto& e : env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=TraceBypassDecisionChild.FireSources";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    int errPipe[2], outPipe[2];
    EXPECT_EQ(pipe(errPipe), 0);
    EXPECT_EQ(pipe(outPipe), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, errPipe[0]);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(errPipe[1]);
    close(outPipe[1]);
    Result r;
    // Output is small; read stderr to its end first, then stdout.
    for (auto [fd, dst] : {std::pair{errPipe[0], &r.err}, std::pair{outPipe[0], &r.out}}) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) dst->append(buf, size_t(n));
        close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.out;
    return r;
}

TEST(TraceBypassDecision, EnvironmentSwitchesPrinting) {
    const struct {
        std::vector<std::string> env;
        const char* stderrText;
        const char* states; // named, anonymous
    } cases[] = {
        {{}, "", "STATES 0 0"},
        {{"PLR_TRACE_BYPASS=0"}, "", "STATES 0 0"},
        {{"PLR_TRACE_BYPASS=0x0"}, "", "STATES 0 0"},
        {{"PLR_TRACE_BYPASS=1"}, "<UNKNOWN COMPONENT>.EV: V: 0x2a\n<UNKNOWN COMPONENT>.EV: V: 0x2b\n",
         "STATES 1 3"},
        {{"PLR_TRACE_BYPASS=0x10", "PLR_TRACE_BYPASS_FORMAT=1"}, "EV: V: 0x2a\nEV: V: 0x2b\n", "STATES 1 3"},
        {{"PLR_TRACE_BYPASS=1", "PLR_TRACE_BYPASS_FORMAT=2"}, "\n\n", "STATES 1 3"},
    };
    for (const auto& c : cases) {
        const std::string label = c.env.empty() ? "unset" : c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : "");
        const Result r = runChild(c.env);
        EXPECT_EQ(r.err, c.stderrText) << label;
        EXPECT_NE(r.out.find(c.states), std::string::npos) << label << "\n" << r.out;
    }
}

} // namespace
