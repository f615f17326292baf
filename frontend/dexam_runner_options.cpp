// The runner's option list and the meaning of every option.
#include "frontend/dexam_runner.h"

#include "framework/value_conversion.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using frontend::OptionRecord;

namespace {

// Process-wide: help, version and usage errors end the process, and the
// exit message is skipped for them too.
bool gNoExitMessage = false;

const char* const kVisibleOptionOrder[] = {
    "allow-debug-plugin", "application", "data", "dump", "break", "start", "parameter", "timelimit",
    "cpulimit", "cyclelimit", "list-instances", "list-params", "list-memory", "list-regs", "check-regs",
    "config-file", "output", "dexam-trace", "dexam-log", "dexam-server", "ovren-server", "ovren-log",
    "ovren-allow-remote", "ovren-plugin", "stat", "trace-plugin", "plugin", "help", "prefix", "run",
    "verbose", "version", "quiet", "print-port-number", "keep-console", "save", "restore",
};

const char* const kDexamServerPlugin = "DexamServer=<<internal><DexamIPCRemoteConnection>>";

void errorLine(const char* format, const std::string& text = std::string()) {
    std::fprintf(stderr, format, text.c_str());
    std::fflush(stderr);
}

// The whole text must be a number; a number that does not fit is refused.
bool parseWholeNumber(const std::string& text, uint64_t& value) {
    // Addresses, sizes, ids and limits are never negative: "-1" is refused
    // instead of wrapping to the largest value.
    if (text.find('-') != std::string::npos) return false;
    const char* end = nullptr;
    const int64_t v = kestel::parseNumber(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') return false;
    value = static_cast<uint64_t>(v);
    return true;
}

// Decimal seconds using up the text; overflow, non-finite and negative values
// are refused (a negative limit would otherwise mean "no limit").
bool parseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0.0) return false;
    value = v;
    return true;
}

// Splits "INST=REST" at the first "="; no "=" leaves the selector empty.
std::pair<std::string, std::string> splitSelector(const std::string& value) {
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos) return {std::string(), value};
    return {value.substr(0, eq), value.substr(eq + 1)};
}

// "[INST=]FILE@SPEC": the request for FILE; SPEC is empty without "@".
LoadRequest fileRequest(const std::string& value, uint8_t kind, std::string& instance, std::string& spec) {
    auto [selector, rest] = splitSelector(value);
    instance = selector;
    const std::size_t at = rest.find('@');
    spec = at == std::string::npos ? std::string() : rest.substr(at + 1);
    LoadRequest r;
    r.kind = kind;
    r.isApplication = false;
    r.file = frontend::unquote(rest.substr(0, at));
    return r;
}

// "[MEMSPACE:]REST": stores the memory space and returns REST.
std::string takeMemorySpace(const std::string& spec, LoadRequest& request) {
    const std::size_t colon = spec.find(':');
    if (colon == std::string::npos) return spec;
    request.memorySpace = spec.substr(0, colon);
    return spec.substr(colon + 1);
}

void appendToList(const char* variable, const std::string& entry) {
    std::string current;
    if (kestel::getEnv(variable, current) && !current.empty())
        current += ";" + entry;
    else
        current = entry;
    kestel::setEnv(variable, current.c_str());
}

void setIfUnset(const char* variable) {
    if (!kestel::hasEnv(variable)) kestel::setEnv(variable, "1");
}

bool opensForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok;
}

// Whether the file can be written later, without creating or emptying it
// now: the run may still stop on a later check, and the user's file must
// then be left as it was.
bool canBeWritten(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    const std::string dir = kestel::directoryOf(path);
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void DexamRunner::buildOptionList() {
    for (const char* name : kVisibleOptionOrder) {
        const OptionRecord* r = frontend::findTableOption(name, true);
        if (r != nullptr) options_.push_back(*r);
    }
}

int DexamRunner::addOption(const char* name, int argument, int code, const char* help) {
    if (code == 0) {
        code = 65;
        for (int c = 1; c <= 64; ++c) {
            bool used = false;
            for (const OptionRecord& r : options_) used = used || (r.name != nullptr && r.code == c);
            if (!used) {
                code = c;
                break;
            }
        }
    }
    const OptionRecord record{name, argument, nullptr, code, help};
    if (!options_.empty() && options_.back().name == nullptr)
        options_.insert(options_.end() - 1, record);
    else
        options_.push_back(record);
    return code;
}

bool DexamRunner::handleExtraOption(int, const std::string&) { return false; }

bool DexamRunner::applyOption(int code, const std::string& arg) {
    RunnerSettings& s = settings_;
    switch (code) {
    case 'a': {
        auto [instance, rest] = splitSelector(arg);
        LoadRequest r;
        r.file = frontend::unquote(rest);
        s.loads.emplace_back(instance, r);
        return true;
    }
    case frontend::kOptData: {
        std::string instance, spec;
        LoadRequest r = fileRequest(arg, LoadRequest::kData, instance, spec);
        const std::string address = takeMemorySpace(spec, r);
        if (spec.empty() || address.empty()) {
            errorLine("--data: no address value is given\n");
            return false;
        }
        if (!parseWholeNumber(address, r.address)) {
            errorLine("--data: invalid address value '%s'\n", address);
            return false;
        }
        s.loads.emplace_back(instance, r);
        return true;
    }
    case frontend::kOptDump: {
        std::string instance, spec;
        LoadRequest r = fileRequest(arg, LoadRequest::kDump, instance, spec);
        if (spec.empty()) {
            errorLine("--dump: no address and size is given\n");
            return false;
        }
        const std::string range = takeMemorySpace(spec, r);
        if (range.empty()) {
            errorLine("--dump: no address value is given\n");
            return false;
        }
        const std::size_t comma = range.find(',');
        if (comma == std::string::npos) {
            errorLine("--dump: no size value is given\n");
            return false;
        }
        const std::string address = range.substr(0, comma);
        const std::string size = range.substr(comma + 1);
        if (!parseWholeNumber(address, r.address)) {
            errorLine("--dump: invalid address value '%s'\n", address);
            return false;
        }
        if (!parseWholeNumber(size, r.size)) {
            errorLine("--dump: invalid size value '%s'\n", size);
            return false;
        }
        s.dumps.emplace_back(instance, r);
        return true;
    }
    case 'b': {
        auto [instance, rest] = splitSelector(arg);
        BreakpointRequest r;
        std::string address = rest;
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            const std::string thread = rest.substr(0, colon);
            uint64_t id = 0;
            if (!parseWholeNumber(thread, id) || id > 0xFFFFFFFFu) {
                errorLine("--break: invalid thread ID '%s'\n", thread);
                return false;
            }
            r.threadIdGiven = true;
            r.threadId = static_cast<uint32_t>(id);
            address = rest.substr(colon + 1);
        }
        if (!parseWholeNumber(address, r.address)) {
            errorLine("--break: invalid address value '%s'\n", address);
            return false;
        }
        s.breakpoints.emplace_back(instance, r);
        return true;
    }
    case frontend::kOptStart: {
        auto [instance, rest] = splitSelector(arg);
        uint64_t address = 0;
        if (!parseWholeNumber(rest, address)) {
            errorLine("--start: invalid address value '%s'\n", rest);
            return false;
        }
        s.starts.emplace_back(instance, address);
        return true;
    }
    case 'C': {
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            errorLine("--parameter: error in parameter specification, format is: INSTANCEPATH.PARAM=VALUE\n");
            return false;
        }
        s.parameterSettings[arg.substr(0, eq)] = frontend::unquoteValue(arg.substr(eq + 1));
        return true;
    }
    case frontend::kOptListInstances: s.listInstances = true; return true;
    case 'l': s.listParameters = true; return true;
    case frontend::kOptListMemory: s.listMemory = true; return true;
    case frontend::kOptListRegs: s.listRegisters = true; return true;
    case frontend::kOptCheckRegs:
        s.listRegisters = true;
        s.checkRegisters = true;
        return true;
    case 'f': {
        // The name checked is the name that will be opened.
        const std::string name = frontend::unquote(arg);
        if (!opensForReading(name)) {
            errorLine("--config-file: file '%s' does not exist\n", name);
            return false;
        }
        s.configFile = name;
        return true;
    }
    case 'o': s.outputFile = frontend::unquote(arg); return true;
    case frontend::kOptStat: s.statistics = true; return true;
    case frontend::kOptTracePlugin:
        if (!s.deprecationWarned) {
            errorLine("--trace-plugin is deprecated. Use --plugin instead.\n");
            s.deprecationWarned = true;
        }
        appendToList("PLR_PLUGINS", arg);
        return true;
    case frontend::kOptPlugin: appendToList("PLR_PLUGINS", arg); return true;
    case 'h':
        printBanner(programName_, false, false);
        printExitMessage(0);
        endProcess(0);
    case 'V': s.verbose = true; return true;
    case 'v':
        printBanner(programName_, true, false);
        printExitMessage(0);
        endProcess(0);
    case 'q': s.quiet = true; return true;
    case 'T':
    case frontend::kOptCpuLimit:
    case frontend::kOptDisconnectTimeout:
    case frontend::kOptDisconnectDelay: {
        const struct {
            int code;
            double RunnerSettings::*field;
            const char* message;
        } kSecondsOptions[] = {
            {'T', &RunnerSettings::timeLimit, "--timelimit: invalid value\n"},
            {frontend::kOptCpuLimit, &RunnerSettings::cpuLimit, "--cpulimit: invalid value\n"},
            {frontend::kOptDisconnectTimeout, &RunnerSettings::disconnectTimeout, "--disconnect-timeout: invalid value\n"},
            {frontend::kOptDisconnectDelay, &RunnerSettings::disconnectDelay, "--disconnect-delay: invalid value\n"},
        };
        for (const auto& o : kSecondsOptions) {
            if (o.code != code) continue;
            // Only the limits given as the text "0" mean "do not run".
            if (arg == "0" && (code == 'T' || code == frontend::kOptCpuLimit)) s.noRun = true;
            if (parseSeconds(arg, s.*o.field)) return true;
            errorLine(o.message);
            return false;
        }
        return false;
    }
    case frontend::kOptCycleLimit:
        if (!parseWholeNumber(arg, s.cycleLimit)) {
            errorLine("--cyclelimit: invalid value\n");
            return false;
        }
        return true;
    case 'K': s.keepConsole = true; return true;
    case 'L':
        s.dexamLog = true;
        kestel::setEnv("KESTEL_ENABLE_DEXAM_LOG", "1");
        return true;
    case 'D': s.serverMode = true; return true;
    case 'I':
        kestel::setEnv("OVREN_START_SERVER", "1");
        s.serverMode = true;
        s.ovrenServer = true;
        return true;
    case 'i': ++s.ovrenLogLevel; return true;
    case 'A':
        kestel::setEnv("OVREN_ALLOW_REMOTE_CONNECTION", "1");
        std::printf("Warning: --ovren-allow-remote lets any machine that reaches this host control the "
                    "simulation and read host files through it\n");
        std::fflush(stdout);
        return true;
    case frontend::kOptOvrenPlugin: appendToList("OVREN_PLUGINS", arg); return true;
    case 'P': s.prefixTargetOutput = true; return true;
    case 'p':
        s.printPortNumber = true;
        setIfUnset("SERVER_DEXAM_PRINT_PORT");
        setIfUnset("OVREN_PRINT_PORT_NUMBER");
        return true;
    case 't': s.dexamTrace = true; return true;
    case 'S':
        if (modelBuiltIn_ && !s.dexamServer) appendToList("PLR_PLUGINS", kDexamServerPlugin);
        s.serverMode = true;
        s.dexamServer = true;
        return true;
    case 's': s.saveDirectory = frontend::unquote(arg); return true;
    case 'r': s.restoreDirectory = frontend::unquote(arg); return true;
    case 'R': s.runAtOnce = true; return true;
    case frontend::kOptHHelp:
        printBanner(programName_, false, true);
        printExitMessage(0);
        endProcess(0);
    case frontend::kOptVERBOSE: s.verbose = true; return true;
    case 'd': s.disassemble = true; return true;
    case frontend::kOptNoCtrlC: gNoExitMessage = true; return true;
    case frontend::kOptNoSigint:
        gNoExitMessage = true;
        s.noInterruptHandler = true;
        return true;
    case frontend::kOptRegTest: s.regressionTest = true; return true;
    case frontend::kOptMarnParams: s.marnParameters = true; return true;
    case 'm': return true;  // the model is linked in
    default:
        if (handleExtraOption(code, arg)) return true;
        std::fprintf(stderr, "Error: unrecognized option -%c\n", code);
        std::fflush(stderr);
        return false;
    }
}

bool DexamRunner::parseArguments(int argc, char** argv) {
    const std::string first = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const std::size_t slash = first.rfind('/');
    programName_ = slash == std::string::npos ? first : first.substr(slash + 1);

    if (!options_.empty() && options_.back().name == nullptr)
        options_.insert(options_.end() - 1, frontend::modelOption());
    else
        options_.push_back(frontend::modelOption());

    bool commandLineShown = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--NO-SIGINT") == 0) {
            settings_.noInterruptHandler = true;
            gNoExitMessage = true;
        } else if (std::strcmp(a, "--no-ctrl-c") == 0) {
            gNoExitMessage = true;
        } else if (std::strcmp(a, "--keep-console") == 0 || std::strcmp(a, "-K") == 0) {
            settings_.keepConsole = true;
        } else if (std::strcmp(a, "--VERBOSE") == 0) {
            settings_.verbose = true;
            commandLineShown = true;
        }
    }
    if (commandLineShown) {
        std::printf("%s started with command line:\n", programName_.c_str());
        for (int i = 0; i < argc; ++i) std::printf("%s ", argv[i]);
        std::printf("\n");
        std::fflush(stdout);
    }

    for (;;) {
        const int code = frontend::parseOptions(argc, argv, nullptr, options_, nullptr);
        if (code == -1) break;
        if (code == '?' || code == ':') {
            // A usage error is a failure: scripts must see it.
            settings_.keepConsole = true;
            printBanner(programName_, false, false);
            printExitMessage(0);
            endProcess(1);
        }
        if (!applyOption(code, frontend::currentOptionArgument())) return false;
    }

    if (settings_.ovrenLogLevel > 0) {
        const std::string n = std::to_string(settings_.ovrenLogLevel);
        const std::string n1 = std::to_string(settings_.ovrenLogLevel - 1);
        kestel::setEnv("OVREN_GLOBAL_INSTANCE_LOG_MESSAGES", n.c_str());
        kestel::setEnv("OVREN_TCP_SERVER_VERBOSE", n1.c_str());
        kestel::setEnv("OVREN_TCP_CLIENT_VERBOSE", n1.c_str());
    }

    const bool hadLoads = !settings_.loads.empty();
    for (int i = frontend::nextArgumentIndex(); i < argc; ++i) {
        if (hadLoads) {
            std::printf("Warning: command line parameter '%s' is appended to parameters specified by option "
                        "--application\n",
                        argv[i]);
            std::fflush(stdout);
        }
        LoadRequest r;
        r.file = frontend::unquote(argv[i]);
        settings_.loads.emplace_back(std::string(), r);
    }

    if (settings_.serverMode) {
        if (settings_.cycleLimit != 0) {
            // The debugger runs the core; the option that brought it is named.
            std::printf("Warning: command line option --cyclelimit is ignored because of --%s option\n",
                        settings_.ovrenServer && !settings_.dexamServer ? "ovren-server" : "dexam-server");
            settings_.cycleLimit = 0;
        }
    } else if (settings_.printPortNumber) {
        std::printf("Warning: command line option --print-port-number ignored because no --dexam-server option "
                    "is specified\n");
    }
    if (settings_.timeLimit > 0 && settings_.cpuLimit > settings_.timeLimit) {
        std::printf("Warning: command line option --cpulimit is ignored because it is greater than --timelimit\n");
        settings_.cpuLimit = -1.0;
    }
    std::fflush(stdout);

    for (const auto& [instance, request] : settings_.loads) {
        if (!opensForReading(request.file)) {
            errorLine("Error: application or data file '%s' does not exist\n", request.file);
            return false;
        }
    }
    for (const auto& [instance, request] : settings_.dumps) {
        if (!canBeWritten(request.file)) {
            errorLine("Error: dump file '%s' cannot be open for writing\n", request.file);
            return false;
        }
    }
    return true;
}

void DexamRunner::printExitMessage(int) {
    if (gNoExitMessage) return;
    if (settings_.verbose) {
        std::printf("\n%s is completed\n", programName_.c_str());
        std::fflush(stdout);
    }
    if (settings_.keepConsole) {
        std::printf("Press <ENTER> to continue...");
        std::fflush(stdout);
        (void)std::getchar();
    }
}

void DexamRunner::endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}
