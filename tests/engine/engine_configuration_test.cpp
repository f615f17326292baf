// The engine's environment: which event mode it takes, and what its trace mask prints.
#include "tests/engine/engine_platform.h"

#include <cstdlib>

using namespace engine_test;

namespace {

struct Env {
    const char* name;
    const char* value; // null: unset
};

// Called before each row and again at the end, so neither the shell's settings nor those of an
// earlier row reach the next engine.
void clearEngineEnvironment() {
    for (const char* name : {"KESTEL_USE_SCHEDULER_EVENT_LOOP", "KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM",
                             "KESTEL_SIMULATION_ENGINE_VERBOSE"})
        unsetenv(name);
}

// The loop variable is read as a number and is on when unset. The single-threaded variable counts
// by being set at all: even "0" selects that mode, and it then turns the scheduler loop off.
TEST(EngineConfiguration, EnvironmentChoosesTheEventMode) {
    const struct {
        const char* name;
        std::vector<Env> env;
        bool schedulerLoop;
        bool singleThreaded;
    } rows[] = {
        {"unset", {}, true, false},
        {"loop 1", {{"KESTEL_USE_SCHEDULER_EVENT_LOOP", "1"}}, true, false},
        {"loop 0", {{"KESTEL_USE_SCHEDULER_EVENT_LOOP", "0"}}, false, false},
        {"loop 0x0", {{"KESTEL_USE_SCHEDULER_EVENT_LOOP", "0x0"}}, false, false},
        {"loop empty reads as 0", {{"KESTEL_USE_SCHEDULER_EVENT_LOOP", ""}}, false, false},
        {"loop text reads as 0", {{"KESTEL_USE_SCHEDULER_EVENT_LOOP", "yes"}}, false, false},
        {"single threaded, empty", {{"KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM", ""}}, false, true},
        {"single threaded wins over loop 1",
         {{"KESTEL_USE_SCHEDULER_EVENT_LOOP", "1"}, {"KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM", "0"}},
         false,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clearEngineEnvironment();
        // The variables must be in place before the engine below is constructed.
        for (const Env& e : row.env) setenv(e.name, e.value, 1);
        {
            kestel::SimulationEngine engine(nullptr, nullptr, nullptr, "TestPlatform", nullptr, nullptr);
            EXPECT_EQ(engine.usesSchedulerEventLoop(), row.schedulerLoop);
            EXPECT_EQ(engine.isSingleThreaded(), row.singleThreaded);
            Adapter adapter;
            adapter.connectTo(&engine.dexamExecPort());
            // Proxying is expected to be allowed just in the mode that runs events from the
            // scheduler loop.
            EXPECT_EQ(adapter.getProxyingOK(), row.schedulerLoop);
            // Every mode serves a posted event and ends cleanly, with or without a tree.
            EXPECT_EQ(adapter.reset(0), veyapi::DEXAM_STATUS_OK);
            // Waits for the notice, up to the default ten seconds, instead of looking once, since
            // it may come from another thread.
            EXPECT_TRUE(adapter.waitFor("stop"));
        }
    }
    clearEngineEnvironment();
}

TEST(EngineConfiguration, TraceMaskSelectsTheLinesPrinted) {
    // The mutex lines end with the id of the calling thread. addReference() is called directly
    // from the test, so the id is that of the test's own thread.
    const std::string tid = std::to_string(kestel::currentThreadId());
    const std::string enter = "SimulationEngine::addReference(); enter\n";
    const std::string lock = "    simConnectCountMutex->lock() 569 threadId=" + tid + " \n";
    const std::string unlock = "    simConnectCountMutex->unlock() 573 threadId=" + tid + " \n";
    const std::string runnable = "SimulationEngine::dexamExecPort_runRunnable(): enter\n";
    const struct {
        const char* value;
        bool operations, mutexes, runnables;
    } rows[] = {
        {"0", false, false, false},
        {"1", true, false, false},
        {"0x1000", true, true, false},
        {"0x2000", true, false, true},
        {"012000", true, true, false}, // octal: 0x1400, the mutex bit but not the run-runnable one
    };
    struct Nothing : kestel::Runnable {
        void run() override {}
    } nothing;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        clearEngineEnvironment();
        setenv("KESTEL_SIMULATION_ENGINE_VERBOSE", row.value, 1);
        testing::internal::CaptureStdout();
        std::string out;
        {
            kestel::SimulationEngine engine(nullptr, nullptr, nullptr, "TestPlatform", nullptr, nullptr);
            Adapter adapter;
            adapter.connectTo(&engine.dexamExecPort());
            engine.addReference();
            adapter.runRunnable(&nothing);
            // Takes the output while the engine is still alive. The second capture swallows what
            // the adapter and engine print as they are destroyed, and its text is dropped after
            // the block.
            out = testing::internal::GetCapturedStdout();
            testing::internal::CaptureStdout();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(enter) != std::string::npos, row.operations) << out;
        EXPECT_EQ(out.find(lock) != std::string::npos, row.mutexes) << out;
        EXPECT_EQ(out.find(unlock) != std::string::npos, row.mutexes) << out;
        EXPECT_EQ(out.find(runnable) != std::string::npos, row.runnables) << out;
    }
    clearEngineEnvironment();

    // setVerbose adds bits later and says so.
    testing::internal::CaptureStdout();
    {
        kestel::SimulationEngine engine(nullptr, nullptr, nullptr, "TestPlatform", nullptr, nullptr);
        // A mask of 0 adds nothing and must print no line. The two calls after it accumulate:
        // 0x1000 | 0x2 is 0x1002, and the message shows the argument first and then the resulting
        // mask, both as eight hex digits.
        engine.setVerbose(0);
        engine.setVerbose(0x1000);
        engine.setVerbose(0x2);
        EXPECT_EQ(engine.verbose(), 0x1002u);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SimulationEngine::setVerbose(): verbose messages enabled by calling setVerbose(0x00000002): "
                       "0x00001002\n"),
              std::string::npos);
    EXPECT_EQ(out.find("setVerbose(0x00000000)"), std::string::npos);
}

} // namespace
