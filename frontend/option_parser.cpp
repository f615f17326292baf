#include "frontend/option_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace frontend {

namespace {

// "\001" ends a description; what follows names the option's argument.
const OptionRecord kFirstTable[] = {
    {"application", 1, nullptr, 'a',
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use -a "
     "INST*=FILE for SMP cores)\001FILE"},
    {"data", 1, nullptr, kOptData,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS (may be "
     "specified multiple times)\001FILE@ADDRESS"},
    {"dump", 1, nullptr, kOptDump,
     "dump section of memory into FILE, format: --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE (may be "
     "specified multiple times)\001FILE@ADDRESS,SIZE"},
    {"break", 1, nullptr, 'b',
     "set breakpoint, format: -b [INST=]ADDRESS (may be specified multiple times)\001ADDRESS"},
    {"start", 1, nullptr, kOptStart,
     "set initial PC to application start address, format: --start [INST=]ADDRESS\001ADDRESS"},
    {"parameter", 1, nullptr, 'C', "set parameter, format: -C INST.PARAM=VALUE\001SPEC"},
    {"list-instances", 0, nullptr, kOptListInstances, "print list of target instances to standard output"},
    {"list-params", 0, nullptr, 'l', "print list of model parameters to standard output"},
    {"list-memory", 0, nullptr, kOptListMemory, "print model memory information to standard output"},
    {"list-regs", 0, nullptr, kOptListRegs, "print model register information to standard output"},
    {"check-regs", 0, nullptr, kOptCheckRegs,
     "same as --list-regs but do more consistency checks on the Dexam register API"},
    {"config-file", 1, nullptr, 'f', "load model parameters from configuration file FILE\001FILE"},
    {"output", 1, nullptr, 'o', "redirect parameters, memory and instance lists to output file FILE\001FILE"},
    {"stat", 0, nullptr, kOptStat, "print some run statistics on simulation exit"},
    {"trace-plugin", 1, nullptr, kOptTracePlugin, "load trace plugin FILE\001FILE (DEPRECATED: use --plugin)"},
    {"plugin", 1, nullptr, kOptPlugin, "load plugin FILE\001FILE"},
    {"help", 0, nullptr, 'h', "print this help message and exit"},
    {"verbose", 0, nullptr, 'V', "be more verbose about what is going on"},
    {"version", 0, nullptr, 'v', "print version and exit"},
    {"quiet", 0, nullptr, 'q', "run quiet, suppress informational output"},
    {"timelimit", 1, nullptr, 'T',
     "number of wall clock seconds for the simulator to run, excluding startup and shutdown (default: "
     "unlimited)\001N"},
    {"cyclelimit", 1, nullptr, kOptCycleLimit,
     "number of cycles to run, ignored when -S or -I is given (default: unlimited)\001N"},
    {"keep-console", 0, nullptr, 'K', "keep console window open after completion (Windows only)"},
    {"dexam-log", 0, nullptr, 'L', "log all Dexam calls into an XML logfile"},
    {nullptr, 0, nullptr, 0, nullptr},
};

const OptionRecord kSecondTable[] = {
    {"allow-debug-plugin", 0, nullptr, 'D', "allow a plugin to debug the simulation"},
    {"cpulimit", 1, nullptr, kOptCpuLimit,
     "number of host active CPU seconds for the simulation to run, excluding simulation startup and "
     "shutdown; a core stopped for a debugger uses none (default: unlimited)\001N"},
    {"ovren-server", 0, nullptr, 'I',
     "Start Ovren server allowing debuggers to connect to targets in the simulation"},
    {"ovren-log", 0, nullptr, 'i', "Ovren log level (may be specified multiple times), example: -ii for level 2"},
    {"ovren-allow-remote", 0, nullptr, 'A',
     "Allow remote connections from other machine to Ovren server (default: disabled)"},
    {"ovren-plugin", 1, nullptr, kOptOvrenPlugin, "load ovren plugin FILE\001FILE"},
    {"prefix", 0, nullptr, 'P', "prefix semihosting output with target instance name"},
    {"print-port-number", 0, nullptr, 'p', "print the port numbers the Dexam and Ovren servers are listening to"},
    {"dexam-trace", 0, nullptr, 't', "enable diagnostic output of Dexam calls and callbacks"},
    {"dexam-server", 0, nullptr, 'S',
     "start Dexam server allowing debuggers to connect to targets in the simulation"},
    {"save", 1, nullptr, 's', "Save checkpoint to DIR on simulation exit\001DIR"},
    {"restore", 1, nullptr, 'r', "Restore checkpoint from DIR on simulation startup\001DIR"},
    {"run", 0, nullptr, 'R', "run simulation immediately after load even with Dexam server"},
    {nullptr, 0, nullptr, 0, nullptr},
};

const OptionRecord kHiddenTable[] = {
    {"hhelp", 0, nullptr, kOptHHelp, "@print extended help message and exit"},
    {"VERBOSE", 0, nullptr, kOptVERBOSE, "@set --verbose to on and print command line"},
    {"disassemble", 0, nullptr, 'd', "@disassemble program on stdout and exit (Coreforge models only)."},
    {"no-ctrl-c", 0, nullptr, kOptNoCtrlC, "@skip exit message and ignore -K option"},
    {"NO-SIGINT", 0, nullptr, kOptNoSigint, "@do not install internal SIGINT handler"},
    {"reg-test", 0, nullptr, kOptRegTest,
     "@regression test mode: round output values and suppress output of some variable strings"},
    {"disconnect-timeout", 1, nullptr, kOptDisconnectTimeout,
     "@time in seconds to wait for debuggers to disconnect: 0 - no wait, default 5.0 seconds"},
    {"disconnect-delay", 1, nullptr, kOptDisconnectDelay,
     "@additional delay in seconds after debuggers disconnected: 0 - no wait (default)"},
    {"marn-params", 0, nullptr, kOptMarnParams, "@print parameters as Marn PARAMETER statements"},
};

const OptionRecord kModelOption = {"model", 1, nullptr, 'm', "@model to load\001FILE - ignored by velk"};

const OptionRecord* findIn(const OptionRecord* table, const std::string& name) {
    for (; table->name != nullptr; ++table)
        if (name == table->name) return table;
    return nullptr;
}

bool isShortCode(int code) { return code >= 33 && code <= 126; }

// Process-wide parser state: one scan per argument vector, handed out one
// result per call.
struct ScanResult {
    int code;
    std::string argument;
    int wordIndex;  // index of the next word after the option
    int listIndex;
};

struct ParserState {
    char** scannedVector = nullptr;
    bool scanned = false;
    std::vector<ScanResult> results;
    std::size_t handedOut = 0;
    int firstNonOption = 0;
    std::string currentArgument;
    bool hasArgument = false;
    int nextIndex = 1;
};

ParserState& state() {
    static ParserState s;
    return s;
}

std::string programNameOf(const char* argv0) {
    if (argv0 == nullptr) return std::string();
    const char* slash = std::strrchr(argv0, '/');
    return slash ? std::string(slash + 1) : std::string(argv0);
}

void report(const char* format, const std::string& program, const std::string& word) {
    std::fprintf(stderr, format, program.c_str(), word.c_str());
    std::fflush(stderr);
}

void reportChar(const char* format, const std::string& program, char c) {
    std::fprintf(stderr, format, program.c_str(), c);
    std::fflush(stderr);
}

// Scans the whole vector; false after the first error (already reported).
bool scan(int argc, char** argv, const std::string& shortOptions, const OptionList& options,
          std::vector<ScanResult>& results, std::vector<int>& nonOptions) {
    const std::string program = programNameOf(argc > 0 ? argv[0] : nullptr);
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (optionsEnded || word[0] != '-') {
            nonOptions.push_back(i);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            const std::string typed(word);
            const std::string body = typed.substr(2);
            const std::size_t eq = body.find('=');
            // The name is what stands before any "=VALUE"; a whole name wins
            // over the longer names it begins.
            const std::string prefix = body.substr(0, eq);
            int match = -1;
            for (std::size_t k = 0; k < options.size(); ++k)
                if (options[k].name != nullptr && prefix == options[k].name) match = static_cast<int>(k);
            if (match < 0) {
                int found = 0;
                for (std::size_t k = 0; k < options.size(); ++k)
                    if (options[k].name != nullptr && std::strncmp(options[k].name, prefix.c_str(), prefix.size()) == 0) {
                        ++found;
                        match = static_cast<int>(k);
                    }
                if (found > 1) {
                    report("%s: option `%s' is ambiguous\n", program, typed);
                    return false;
                }
                if (found == 0) {
                    report("%s: unrecognized option `%s'\n", program, typed);
                    return false;
                }
            }
            const OptionRecord& r = options[static_cast<std::size_t>(match)];
            ScanResult result{r.code, std::string(), i + 1, match};
            if (r.argument == 0) {
                if (eq != std::string::npos) {
                    report("%s: option `%s' doesn't allow an argument\n", program, typed);
                    return false;
                }
            } else if (eq != std::string::npos) {
                result.argument = body.substr(eq + 1);
            } else if (i + 1 < argc) {
                result.argument = argv[++i];
                result.wordIndex = i + 1;
            } else {
                report("%s: option `%s' requires an argument\n", program, typed);
                return false;
            }
            results.push_back(std::move(result));
            continue;
        }
        // A group of short options; a lone "-" yields nothing.
        for (const char* p = word + 1; *p != '\0'; ++p) {
            const char c = *p;
            const std::size_t at = c == ':' ? std::string::npos : shortOptions.find(c);
            if (at == std::string::npos) {
                reportChar("%s: invalid option -- %c\n", program, c);
                return false;
            }
            int listIndex = -1;
            for (std::size_t k = 0; k < options.size(); ++k)
                if (options[k].name != nullptr && options[k].code == static_cast<unsigned char>(c)) {
                    listIndex = static_cast<int>(k);
                    break;
                }
            ScanResult result{static_cast<unsigned char>(c), std::string(), i + 1, listIndex};
            const bool takesArgument = at + 1 < shortOptions.size() && shortOptions[at + 1] == ':';
            if (!takesArgument) {
                results.push_back(std::move(result));
                continue;
            }
            if (p[1] != '\0') {
                result.argument = p + 1;
            } else if (i + 1 < argc) {
                result.argument = argv[++i];
                result.wordIndex = i + 1;
            } else {
                reportChar("%s: option requires an argument -- %c\n", program, c);
                return false;
            }
            results.push_back(std::move(result));
            break;  // the rest of the word was the argument
        }
    }
    return true;
}

}  // namespace

const OptionRecord* findTableOption(const std::string& name, bool searchSecondTable) {
    if (const OptionRecord* r = findIn(kFirstTable, name)) return r;
    return searchSecondTable ? findIn(kSecondTable, name) : nullptr;
}

const OptionRecord* hiddenOptions(std::size_t& count) {
    count = sizeof(kHiddenTable) / sizeof(kHiddenTable[0]);
    return kHiddenTable;
}

const OptionRecord& modelOption() { return kModelOption; }

std::string shortOptionString(const OptionList& options) {
    std::string s;
    for (const OptionRecord& r : options) {
        if (r.name == nullptr || !isShortCode(r.code)) continue;
        s += static_cast<char>(r.code);
        if (r.argument != 0) s += ':';
    }
    return s;
}

int parseOptions(int argc, char** argv, const char* shortOptions, const OptionList& options, int* index) {
    ParserState& st = state();
    if (!st.scanned || st.scannedVector != argv) {
        st = ParserState();
        std::vector<int> nonOptions;  // indexes, in order
        const std::string shorts = shortOptions ? std::string(shortOptions) : shortOptionString(options);
        if (!scan(argc, argv, shorts, options, st.results, nonOptions)) {
            st = ParserState();
            return '?';
        }
        // Words that are not options move, in order, to the end of the
        // vector; the other words keep their order in front of them, so no
        // word is lost.
        const int first = argc - static_cast<int>(nonOptions.size());
        std::vector<char*> reordered;
        std::vector<bool> isNonOption(static_cast<std::size_t>(argc), false);
        for (int i : nonOptions) isNonOption[static_cast<std::size_t>(i)] = true;
        for (int i = 1; i < argc; ++i)
            if (!isNonOption[static_cast<std::size_t>(i)]) reordered.push_back(argv[i]);
        for (int i : nonOptions) reordered.push_back(argv[i]);
        std::copy(reordered.begin(), reordered.end(), argv + 1);
        st.scannedVector = argv;
        st.scanned = true;
        st.firstNonOption = first;
    }
    if (st.handedOut < st.results.size()) {
        const ScanResult& r = st.results[st.handedOut++];
        st.currentArgument = r.argument;
        st.hasArgument = true;
        st.nextIndex = r.wordIndex;
        if (index != nullptr) *index = r.listIndex;
        return r.code;
    }
    st.currentArgument.clear();
    st.hasArgument = false;
    st.nextIndex = st.firstNonOption;
    st.scanned = false;
    return -1;
}

const std::string& currentOptionArgument() { return state().currentArgument; }
bool hasCurrentOptionArgument() { return state().hasArgument; }
int nextArgumentIndex() { return state().nextIndex; }

namespace {

std::string unquoteWith(const std::string& text, const char* quotes) {
    if (text.size() > 1 && text.front() == text.back() && text.front() != '\0' &&
        std::strchr(quotes, text.front()) != nullptr)
        return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

std::string unquote(const std::string& text) { return unquoteWith(text, "\"'`"); }
std::string unquoteValue(const std::string& text) { return unquoteWith(text, "\"'"); }

}  // namespace frontend
