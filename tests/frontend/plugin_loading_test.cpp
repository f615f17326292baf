// Plug-ins named on the command line and in the environment are loaded into
// the running platform, take their parameters and register with it.
#include "program_runner.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginLoading, OptionsAndVariablesLoadALibraryIntoTheRun) {
    const std::string plugin = VP_TEST_PLUGIN;
    const frontend_test::ProgramRun run = frontend_test::runProgram(
        {"--plugin", plugin, "-C", "PROBE.libvp_test_plugin.depth=9"},
        {"PLR_TRACE_PLUGINS=|label=env|Env=" + plugin, "PLR_PLUGINS_VERBOSE=", "VP_TEST_PLUGIN_ECHO=1"});
    // Only the line a run without an application gives.
    EXPECT_EQ(run.err, "Warning: no application was loaded (-a FILE); Control+C ends the run, as does a time limit "
                       "(-T SECONDS)\n");
    EXPECT_EQ(run.status, 0);
    // The trace variable's entry comes first; the option's value reaches its instance.
    EXPECT_NE(run.out.find("test plug-in: make PROBE.Env: 7=4 8=env;\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("test plug-in: make PROBE.Env: 7=4 8=env;make PROBE.libvp_test_plugin: 7=9 8=none;\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Successfully registered plugin \"PROBE.Env\" with simulation.\n"), std::string::npos);
    EXPECT_NE(run.out.find("Successfully registered plugin \"PROBE.libvp_test_plugin\" with simulation.\n"),
              std::string::npos);
}

} // namespace
