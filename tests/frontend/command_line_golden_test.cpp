// The program's observable behaviour on its command line: every option's
// accepted and refused forms, the messages, the environment handed to the
// other subsystems, the early file checks, configuration files, the
// listings, help, version and usage, and the exit status.
//
// Expected texts may hold {{name}}, replaced by tests/frontend/golden/name.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using frontend_test::ProgramFile;
using Case = frontend_test::ProgramCase;

namespace {

const std::string kUsage = "{{help.txt}}Press <ENTER> to continue...";
const std::string kCompleted = "\nTolv_Brisa_Orvel_Q5 is completed\n";
// The test core halts at once on its empty program memory.
const std::string kRun = "Simulation is started\nSimulation is terminating. Reason: Simulation stopped\n";
const std::string kNoApplication =
    "Warning: no application was loaded (-a FILE); Control+C ends the run, as does a time limit (-T SECONDS)\n";
// What the run says of a plug-in library it was asked for and cannot load.
std::string kCannotLoad(const std::string& file) {
    return "When loading plugin \"" + file + "\":\nError loading plugin: " + file +
           ": cannot open shared object file: No such file or directory\n";
}
const std::string kShowEnv = "FRONTEND_TEST_SHOW_ENV=1";
const std::string kDexamServerPlugin = "DexamServer=<<internal><DexamIPCRemoteConnection>>";
// The engine's instance registers (subscribing to the shutdown notice) and unregisters at the end;
// without a server or plug-ins the components get none.
const std::string kGlobalInstanceLog =
    "ovrenLogWarning: framework_GlobalInstance received instanceRegistry_registerInstance\n"
    "ovrenLogWarning: framework_GlobalInstance received event_getEventSource\n"
    "ovrenLogWarning: framework_GlobalInstance received eventStream_create\n"
    "ovrenLogWarning: framework_GlobalInstance received instanceRegistry_unregisterInstance\n";

const ProgramFile kApp{"app.elf", "\x7f" "ELF"};
const ProgramFile kData{"data.bin", "0123"};

std::string longValue(std::size_t n) { return std::string(n, 'v'); }

const std::vector<Case> kCases = {
    // ---- help, version, usage and the exit message
    {"help", {"--help"}, "{{help.txt}}", ""},
    {"help_short", {"-h"}, "{{help.txt}}", ""},
    // The whole line is scanned before any option acts.
    {"scan_error_before_help", {"--help", "--bogus"}, kUsage, "Tolv_Brisa_Orvel_Q5: unrecognized option `--bogus'\n", 1},
    {"version", {"--version"}, "{{version.txt}}", ""},
    {"version_quiet", {"-q", "-v"}, "Ambrith\n", ""},
    {"extended_help", {"--hhelp"}, "{{hhelp.txt}}", ""},
    {"version_verbose_completion_line", {"--verbose", "--version"}, "{{version.txt}}" + kCompleted, ""},
    {"keep_console_prompts", {"-K", "--version"}, "{{version.txt}}Press <ENTER> to continue...", "", 0, {}, {}, {}, {}, "\n"},
    {"no_ctrl_c_skips_exit_message", {"--no-ctrl-c", "--keep-console", "--verbose", "--version"}, "{{version.txt}}", ""},
    {"NO_SIGINT_skips_exit_message", {"--NO-SIGINT", "-K", "-V", "-v"}, "{{version.txt}}", ""},
    {"VERBOSE_prints_command_line", {"--VERBOSE", "--version"},
     "Tolv_Brisa_Orvel_Q5 started with command line:\nTolv_Brisa_Orvel_Q5 --VERBOSE --version \n{{version.txt}}" + kCompleted, ""},

    // ---- parser errors: usage text, Enter prompt, failure status
    {"ambiguous_prefix", {"--lis"}, kUsage, "Tolv_Brisa_Orvel_Q5: option `--lis' is ambiguous\n", 1},
    {"unrecognized_long", {"--bogus"}, kUsage, "Tolv_Brisa_Orvel_Q5: unrecognized option `--bogus'\n", 1},
    {"no_argument_allowed", {"--stat=1"}, kUsage, "Tolv_Brisa_Orvel_Q5: option `--stat=1' doesn't allow an argument\n", 1},
    {"long_requires_argument", {"--config-file"}, kUsage,
     "Tolv_Brisa_Orvel_Q5: option `--config-file' requires an argument\n", 1},
    {"invalid_short", {"-qx"}, kUsage, "Tolv_Brisa_Orvel_Q5: invalid option -- x\n", 1},
    {"short_requires_argument", {"-a"}, kUsage, "Tolv_Brisa_Orvel_Q5: option requires an argument -- a\n", 1},
    {"colon_is_no_option", {"-:"}, kUsage, "Tolv_Brisa_Orvel_Q5: invalid option -- :\n", 1},
    {"usage_error_after_bad_value_is_first", {"--bogus", "--data", "x"}, kUsage,
     "Tolv_Brisa_Orvel_Q5: unrecognized option `--bogus'\n", 1},

    // ---- accepted forms that end in a listing (nothing is run)
    {"unique_prefix", {"--list-p", "-o", "l.txt"}, "", "", 0, {}, {}, {{"l.txt", "{{list_params.txt}}"}}},
    {"argument_after_equals_or_next_word", {"--timelimit=10", "--cpulimit", "5", "-l", "-o", "l.txt"}, "", "", 0},
    {"short_group_takes_rest_as_argument", {"-qa" "app.elf", "-l", "-o", "l.txt"}, "", "", 0, {kApp}},
    {"argument_word_may_begin_with_dash", {"--config-file", "--verbose", "-l", "-o", "l.txt"}, "", "", 0,
     {{"--verbose", "# a file named --verbose\n"}}},
    {"words_after_double_dash_are_applications", {"-l", "-o", "l.txt", "--", "-app.elf"}, "", "", 0,
     {{"-app.elf", "x"}}},
    {"lone_dash_is_ignored", {"-", "-l", "-o", "l.txt"}, "", "", 0},
    {"quoted_file_names_lose_one_pair", {"-a", "\"app.elf\"", "--data", "'data.bin'@0x10", "-l", "-o", "`l.txt`"},
     "", "", 0, {kApp, kData}, {}, {{"l.txt", "{{list_params.txt}}"}}},
    {"numbers_with_scale_and_bases", {"--cyclelimit", "4k", "--data", "data.bin@ram:0b101", "-b", "0x10",
                                      "-b", "cpu0=7:0x20", "--start", "cpu*=010", "--dump", "d.bin@0x0,1m", "-l",
                                      "-o", "l.txt"},
     "", "", 0, {kData}, {}, {}, {"d.bin"}},
    {"model_is_ignored", {"--model", "whatever.so", "-m", "x", "-l", "-o", "l.txt"}, "", "", 0},
    {"listing_options_accepted", {"--list-instances", "--list-memory", "--list-regs", "--check-regs", "-l", "-o", "l.txt"},
     "", "", 0, {}, {}, {{"l.txt", "{{list_all_checked.txt}}"}}},
    {"checkpoint_directories_accepted", {"-s", "\"save\"", "-r", "restore", "--marn-params", "-o", "m.txt"}, "", "", 0,
     {}, {}, {{"m.txt", "{{marn_params.txt}}"}}},
    {"hidden_options_accepted", {"--reg-test", "--disassemble", "--disconnect-timeout", "1.5", "--disconnect-delay",
                                 "0", "--stat", "-P", "-R", "-D", "-l", "-o", "l.txt"},
     "", "", 0},

    // ---- bad option values: the option's message, failure status, no usage text
    {"data_without_address", {"--data", "data.bin"}, "", "--data: no address value is given\n", 1, {kData}},
    {"data_empty_address", {"--data", "data.bin@ram:"}, "", "--data: no address value is given\n", 1, {kData}},
    {"data_bad_address", {"--data", "data.bin@0xZZ"}, "", "--data: invalid address value '0xZZ'\n", 1, {kData}},
    {"data_overflowing_address", {"--data", "data.bin@99999999999999999999"}, "",
     "--data: invalid address value '99999999999999999999'\n", 1, {kData}},
    {"dump_without_range", {"--dump", "d.bin"}, "", "--dump: no address and size is given\n", 1},
    {"dump_without_address", {"--dump", "d.bin@ram:"}, "", "--dump: no address value is given\n", 1},
    {"dump_without_size", {"--dump", "d.bin@0x10"}, "", "--dump: no size value is given\n", 1},
    {"dump_bad_address", {"--dump", "d.bin@q,4"}, "", "--dump: invalid address value 'q'\n", 1},
    {"dump_bad_size", {"--dump", "d.bin@0x10,4x"}, "", "--dump: invalid size value '4x'\n", 1},
    {"break_bad_address", {"-b", "cpu0=main"}, "", "--break: invalid address value 'main'\n", 1},
    {"break_bad_thread", {"-b", "t1:0x10"}, "", "--break: invalid thread ID 't1'\n", 1},
    {"break_thread_beyond_32_bits", {"-b", "0x100000000:0x10"}, "", "--break: invalid thread ID '0x100000000'\n", 1},
    {"break_bad_address_after_thread", {"-b", "3:"}, "", "--break: invalid address value ''\n", 1},
    {"start_bad_address", {"--start", "10x"}, "", "--start: invalid address value '10x'\n", 1},
    {"start_lone_sign", {"--start", "+"}, "", "--start: invalid address value '+'\n", 1},
    {"break_bare_prefix", {"-b", "0x"}, "", "--break: invalid address value '0x'\n", 1},
    {"parameter_without_equals", {"-C", "cpu0.level"}, "",
     "--parameter: error in parameter specification, format is: INSTANCEPATH.PARAM=VALUE\n", 1},
    {"timelimit_not_a_number", {"-T", "soon"}, "", "--timelimit: invalid value\n", 1},
    {"timelimit_overflow", {"-T", "1e999"}, "", "--timelimit: invalid value\n", 1},
    {"timelimit_not_finite", {"-T", "nan"}, "", "--timelimit: invalid value\n", 1},
    {"cpulimit_not_a_number", {"--cpulimit", "1s"}, "", "--cpulimit: invalid value\n", 1},
    {"timelimit_negative", {"-T", "-5"}, "", "--timelimit: invalid value\n", 1},
    {"cpulimit_negative", {"--cpulimit", "-0.5"}, "", "--cpulimit: invalid value\n", 1},
    {"disconnect_timeout_negative", {"--disconnect-timeout", "-1"}, "", "--disconnect-timeout: invalid value\n", 1},
    {"disconnect_delay_negative", {"--disconnect-delay", "-2"}, "", "--disconnect-delay: invalid value\n", 1},
    {"cyclelimit_trailing_text", {"--cyclelimit", "10x"}, "", "--cyclelimit: invalid value\n", 1},
    {"cyclelimit_overflow", {"--cyclelimit", "99999999999999999999"}, "", "--cyclelimit: invalid value\n", 1},
    {"cyclelimit_scaled_overflow", {"--cyclelimit", "16384p"}, "", "--cyclelimit: invalid value\n", 1},
    {"cyclelimit_negative", {"--cyclelimit", "-1"}, "", "--cyclelimit: invalid value\n", 1},
    {"cyclelimit_lone_sign", {"--cyclelimit", "+"}, "", "--cyclelimit: invalid value\n", 1},
    {"cyclelimit_blank", {"--cyclelimit", " "}, "", "--cyclelimit: invalid value\n", 1},
    {"cyclelimit_bare_prefix", {"--cyclelimit", "0x"}, "", "--cyclelimit: invalid value\n", 1},
    {"dump_negative_size", {"--dump", "d.bin@0x0,-4"}, "", "--dump: invalid size value '-4'\n", 1},
    {"disconnect_timeout_bad", {"--disconnect-timeout", "x"}, "", "--disconnect-timeout: invalid value\n", 1},
    {"disconnect_delay_bad", {"--disconnect-delay", ""}, "", "--disconnect-delay: invalid value\n", 1},
    {"verbose_failure_still_completes", {"-V", "-T", "x"}, kCompleted, "--timelimit: invalid value\n", 1},

    // ---- files checked before anything is created
    {"config_file_missing", {"-f", "missing.cfg"}, "", "--config-file: file 'missing.cfg' does not exist\n", 1},
    {"config_file_is_directory", {"-f", "dir"}, "", "--config-file: file 'dir' does not exist\n", 1,
     {{"dir/x", ""}}},
    {"config_file_quoted_name_is_the_name_opened", {"-f", "\"p.cfg\"", "-l", "-o", "l.txt"}, "", "", 0,
     {{"p.cfg", "cpu0.level=4\n"}}},
    {"application_missing", {"-a", "cpu0=missing.elf"}, "",
     "Error: application or data file 'missing.elf' does not exist\n", 1},
    {"positional_application_missing", {"nothing.elf"}, "",
     "Error: application or data file 'nothing.elf' does not exist\n", 1},
    {"data_file_missing", {"--data", "gone.bin@0x0"}, "", "Error: application or data file 'gone.bin' does not exist\n", 1},
    {"dump_file_in_missing_directory", {"--dump", "nodir/d.bin@0x0,4"}, "",
     "Error: dump file 'nodir/d.bin' cannot be open for writing\n", 1},
    {"dump_file_is_directory", {"--dump", "dir@0x0,4"}, "", "Error: dump file 'dir' cannot be open for writing\n", 1,
     {{"dir/x", ""}}},
    {"dump_file_untouched_when_a_later_check_fails", {"--dump", "keep.bin@0x0,4", "-C", "cpu0.level=256", "-l"}, "",
     "--parameter: error in parameter 'cpu0.level' specification: value is out of range\n", 1,
     {{"keep.bin", "precious"}}, {}, {{"keep.bin", "precious"}}},
    {"dump_file_not_created_when_a_later_check_fails", {"--dump", "new.bin@0x0,4", "-a", "missing.elf"}, "",
     "Error: application or data file 'missing.elf' does not exist\n", 1, {}, {}, {}, {"new.bin"}},

    // ---- warnings
    {"cyclelimit_dropped_in_server_mode", {"-S", "--cyclelimit", "5", "-l", "-o", "l.txt"},
     "Warning: command line option --cyclelimit is ignored because of --dexam-server option\n", "", 0},
    {"cyclelimit_dropped_with_the_ovren_server", {"-I", "--cyclelimit", "5", "-l", "-o", "l.txt"},
     "Warning: command line option --cyclelimit is ignored because of --ovren-server option\n", "", 0},
    {"print_port_number_without_server", {"-p", "-l", "-o", "l.txt"},
     "Warning: command line option --print-port-number ignored because no --dexam-server option is specified\n", "", 0},
    {"cpulimit_above_timelimit", {"-T", "5", "--cpulimit", "10", "-l", "-o", "l.txt"},
     "Warning: command line option --cpulimit is ignored because it is greater than --timelimit\n", "", 0},
    {"positional_after_application", {"-a", "app.elf", "b.elf", "-l", "-o", "l.txt"},
     "Warning: command line parameter 'b.elf' is appended to parameters specified by option --application\n", "", 0,
     {kApp, {"b.elf", "x"}}},
    {"trace_plugin_deprecated_once", {"--trace-plugin", "a.so", "--trace-plugin", "b.so"}, "env PLR_PLUGINS=a.so;b.so\n" + kRun,
     "--trace-plugin is deprecated. Use --plugin instead.\n" + kCannotLoad("a.so") + kCannotLoad("b.so") + kNoApplication,
     0, {}, {kShowEnv}},
    {"remote_access_warns", {"-A"},
     "Warning: --ovren-allow-remote lets any machine that reaches this host control the simulation and read host "
     "files through it\nenv OVREN_ALLOW_REMOTE_CONNECTION=1\n" + kRun,
     kNoApplication, 0, {}, {kShowEnv}},

    // ---- the environment handed to the other subsystems
    {"plugins_append", {"--plugin", "a.so", "--plugin", "b.so"}, "env PLR_PLUGINS=a.so;b.so\n" + kRun,
     kCannotLoad("a.so") + kCannotLoad("b.so") + kNoApplication, 0, {}, {kShowEnv}},
    {"plugins_keep_environment_value", {"--plugin", "a.so"}, "env PLR_PLUGINS=pre.so;a.so\n" + kRun,
     kCannotLoad("pre.so") + kCannotLoad("a.so") + kNoApplication, 0, {},
     {kShowEnv, "PLR_PLUGINS=pre.so"}},
    {"plugins_empty_environment_value", {"--plugin", "a.so"}, "env PLR_PLUGINS=a.so\n" + kRun,
     kCannotLoad("a.so") + kNoApplication, 0, {},
     {kShowEnv, "PLR_PLUGINS="}},
    // Server mode waits for a debugger: a zero limit runs nothing.
    {"dexam_server_plugin_added_once", {"-S", "-S", "--plugin", "c.so", "-T", "0"},
     "env PLR_PLUGINS=" + kDexamServerPlugin + ";c.so\n", kCannotLoad("c.so"), 0, {}, {kShowEnv}},
    // The engine loads the Ovren plug-ins at initialisation: the first one that fails ends it.
    {"ovren_options", {"-I", "--ovren-plugin", "o1.so", "--ovren-plugin", "o2.so", "-T", "0"},
     "env OVREN_PLUGINS=o1.so;o2.so\nenv OVREN_START_SERVER=1\n",
     "Error: Instantiation failed:\nOvrenErrorExceptionString(errorCode=E_error_loading_dso, message=Failed to open "
     "DSO \"o1.so\")\nFatal Error: Call of DexamSimulationFactory::Instantiate(..) did not return a DexamSimulation.\n",
     1, {}, {kShowEnv}},
    // The global instance logs what it is asked.
    {"ovren_log_level", {"-iii", "-T", "0"},
     "env OVREN_GLOBAL_INSTANCE_LOG_MESSAGES=3\nenv OVREN_TCP_SERVER_VERBOSE=2\nenv OVREN_TCP_CLIENT_VERBOSE=2\n" +
         kGlobalInstanceLog,
     "", 0, {}, {kShowEnv}},
    {"print_port_number_keeps_set_values", {"-S", "-p", "-T", "0"},
     "env PLR_PLUGINS=" + kDexamServerPlugin + "\nenv OVREN_PRINT_PORT_NUMBER=1\nenv SERVER_DEXAM_PRINT_PORT=7\n"
     "Dexam server started listening to port {port}\n",
     "", 0,
     {}, {kShowEnv, "SERVER_DEXAM_PRINT_PORT=7"}},
    {"dexam_log", {"-L"}, "env KESTEL_ENABLE_DEXAM_LOG=1\n" + kRun, kNoApplication, 0, {}, {kShowEnv}},
    {"nothing_set_without_options", {}, kRun, kNoApplication, 0, {}, {kShowEnv}},

    // ---- parameters from configuration files and -C
    {"list_params_defaults", {"--list-params"}, "{{list_params.txt}}", ""},
    {"list_params_to_output_file", {"-l", "--output", "out/params.txt"}, "", "", 0, {{"out/.keep", ""}}, {},
     {{"out/params.txt", "{{list_params.txt}}"}}},
    {"output_file_cannot_be_created", {"-l", "--output", "nodir/params.txt"}, "",
     "Fatal Error: cannot open file for writing 'nodir/params.txt'\n", 1},
    // A listing that does not reach its file fails, whichever listing it is.
    {"parameter_listing_on_a_full_device", {"-l", "-o", "/dev/full"}, "",
     "Error: cannot write the listing to '/dev/full': No space left on device\n", 1},
    {"instance_listing_on_a_full_device", {"--list-instances", "-o", "/dev/full"}, "",
     "Error: cannot write the listing to '/dev/full': No space left on device\n", 1},
    {"marn_listing_on_a_full_device", {"--marn-params", "-o", "/dev/full"}, "",
     "Error: cannot write the listing to '/dev/full': No space left on device\n", 1},
    {"marn_params", {"--marn-params"}, "{{marn_params.txt}}", ""},
    {"config_file_and_command_line", {"-f", "p.cfg", "-C", "cpu0.level=0xFF", "-C", "uart0.unbuffered='true'",
                                      "-C", "ram.fill=`x`", "-l"},
     "{{list_params_config.txt}}", "", 0,
     {{"p.cfg",
       "# settings for the test board\n"
       "\n"
       "cpu0.clock_hz = 0x10   # sixteen\n"
       "  cpu0.level=7\n"
       "cpu0.semihosting-enable = off\n"
       "cpu0.cpi=0xFFFFFFFF\n"
       "uart0.out_file=\"file.txt\"\n"
       "uart0.banner=x\"y\"\n"
       "board_name = {\"a\" 'b'}\r\n"
       "ram.size=1k\n"
       "ram.fill='pat'\n"}},
     {}, {}, {}},
    {"config_file_errors_all_reported",
     {"-f", "bad.cfg", "-l"},
     "",
     "Error parsing config file: bad.cfg: 1: missing '='\n"
     "Error parsing config file: bad.cfg: 2: missing lvalue\n"
     "Error parsing config file: bad.cfg: 3: parameter not found\n"
     "Error parsing config file: bad.cfg: 4: invalid integer value\n"
     "Error parsing config file: bad.cfg: 5: invalid boolean value\n"
     "Error parsing config file: bad.cfg: 6: value is out of range\n"
     "Error parsing config file: bad.cfg: 7: missing rvalue\n"
     "Error parsing config file: bad.cfg: 8: string value length exceeds maximum\n"
     "Error parsing config file: bad.cfg: 9: string value length exceeds maximum\n"
     "Error parsing config file: bad.cfg: 10: parameter not found\n"
     "Error parsing config file: bad.cfg: 11: invalid integer value\n"
     "Error parsing config file: bad.cfg: 12: invalid integer value\n"
     "Error parsing config file: bad.cfg: 13: invalid integer value\n"
     "Error parsing config file: bad.cfg: 14: malformed line: NUL character\n",
     1,
     {{"bad.cfg", "cpu0.level\n=5\nnope.x=1\nram.size=zz\nuart0.unbuffered=maybe\ncpu0.level=256\ncpu0.clock_hz=\n"
                  "uart0.out_file=" + longValue(1025) + "\n"
                  "uart0.banner=" + longValue(1025) + "\nram.hidden_seed=1\ncpu0.clock_hz=99999999999999999999\n"
                  "cpu0.level=-\nram.size=0x\n" + std::string("uart0.banner=ab\0cd\n", 19) +
                  "uart0.out_file=" + longValue(1023) + "\n"}}},
    {"range_edges", {"-C", "cpu0.level=255", "-C", "cpu0.cpi=0", "-C", "ram.size=0xFFFFFFFFFFFFFFFF", "-C",
                     "cpu0.clock_hz=-5", "-C", "cpu0.vector_base=0x100000000", "-C", "uart0.banner=" + longValue(1023),
                     "-l", "-o", "l.txt"},
     "", "", 0},
    {"command_line_errors_all_reported",
     {"-C", "nope.x=1", "-C", "ram.size=zz", "-C", "cpu0.level=0x100", "-C", "uart0.unbuffered=", "-C",
      "cpu0.clock_hz= ", "-C", "uart0.banner=" + longValue(1025), "-l"}, "",
     "--parameter: error in parameter 'cpu0.clock_hz' specification: invalid integer value\n"
     "--parameter: error in parameter 'cpu0.level' specification: value is out of range\n"
     "--parameter: parameter 'nope.x' not found\n"
     "--parameter: error in parameter 'ram.size' specification: invalid integer value\n"
     "--parameter: error in parameter 'uart0.banner' specification: string value length exceeds maximum\n"
     "--parameter: error in parameter 'uart0.unbuffered' specification: missing rvalue\n",
     1},

    // ---- the run sequence
    // With no application, no debugger and no limit the run says how to end it.
    {"plain_run", {}, kRun, kNoApplication},
    {"plain_run_with_a_limit", {"-T", "100"}, kRun, ""},
    // A cycle limit is no end to a run that has nothing to run.
    {"plain_run_with_a_cycle_limit", {"--cyclelimit", "5"}, kRun, kNoApplication},
    {"plain_run_with_data", {"--data", "d.bin@0x0"}, kRun, "", 0, {{"d.bin", "data"}}},
    {"verbose_run", {"-V", "-f", "p.cfg", "-C", "cpu0.level=1"},
     "Loading parameter values from config file 'p.cfg'\nProcessing command line parameter values\n" + kRun + kCompleted,
     kNoApplication,
     0, {{"p.cfg", "cpu0.level=2\n"}}},
    {"no_run_with_zero_limit", {"-T", "0", "-t"}, "{{traced_no_run.txt}}", ""},
    {"traced_listing_releases_factory", {"-t", "-l", "-o", "l.txt"},
     "Creating DexamBroker\nObtaining DexamSimulationFactory\nCollecting Dexam parameter infos\n"
     "Calling DexamSimulationFactory::GetParameterInfos()\nActual number of parameters = 11\n"
     "Removing and deleting Dexam callback objects\nReleasing DexamSimulationFactory\nReleasing DexamBroker\n",
     ""},
    // The callback objects' release is traced at every shutdown, also with no target connected.
    {"traced_instance_listing_releases_callbacks", {"-t", "--list-instances", "-o", "l.txt"},
     "Creating DexamBroker\nObtaining DexamSimulationFactory\nCollecting Dexam parameter infos\n"
     "Calling DexamSimulationFactory::GetParameterInfos()\nActual number of parameters = 11\n"
     "Instantiating simulation\nCollecting Dexam target infos\nCalling DexamSimulation::GetTargetInfos()\n"
     "Actual number of targets = 4\nRemoving and deleting Dexam callback objects\n"
     "Removing callback objects from DexamSimulation\nReleasing DexamSimulation\nReleasing DexamBroker\n",
     ""},
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsAndExitsAsExpected) { frontend_test::expectProgramCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Golden, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
