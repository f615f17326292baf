// Command-line option records, the static option tables, and the
// pre-scanning long/short option parser with its getopt-style messages.
#pragma once

#include <string>
#include <vector>

namespace frontend {

// One entry of an option table or of a runner's option list. The record
// that ends a list has every field zero.
struct OptionRecord {
    const char* name;  // long name without dashes
    int argument;      // non-zero: the option takes a required argument
    int* flag;         // never used
    int code;          // returned by the parser; 33..126 is also the short letter
    // "@..." marks a hidden option; a 0x01 byte separates the description
    // from the name of the option's argument.
    const char* help;
};

using OptionList = std::vector<OptionRecord>;

// Option codes that have no short letter.
enum OptionCode : int {
    kOptCpuLimit = 0,
    kOptCycleLimit = 1,
    kOptListInstances = 2,
    kOptListMemory = 3,
    kOptData = 4,
    kOptDump = 5,
    kOptStat = 6,
    kOptStart = 7,
    kOptListRegs = 8,
    kOptPlugin = 9,
    kOptCheckRegs = 10,
    kOptTracePlugin = 11,
    kOptOvrenPlugin = 12,
    kOptHHelp = 129,
    kOptVERBOSE = 130,
    kOptNoCtrlC = 131,
    kOptNoSigint = 132,
    kOptRegTest = 133,
    kOptDisconnectTimeout = 134,
    kOptDisconnectDelay = 135,
    kOptMarnParams = 136,
};

// The record of the given name from the first visible table or, when
// allowed, the second; null when neither has it.
const OptionRecord* findTableOption(const std::string& name, bool searchSecondTable);
// The hidden options, in table order (no end record).
const OptionRecord* hiddenOptions(std::size_t& count);
// The model option, inserted by the argument parser before the end record.
const OptionRecord& modelOption();

// Returns the next option's code, -1 when none is left, '?' after an error
// (the message is already on standard error). The first call for a vector
// scans all of it and moves the words that are not options to its end.
// shortOptions null: built from the list. index, when given, receives the
// option's position in the list.
int parseOptions(int argc, char** argv, const char* shortOptions, const OptionList& options, int* index);
// The short-option string built from a list ("a:" for an option with argument).
std::string shortOptionString(const OptionList& options);

// After each parseOptions call: the option's argument (empty for options
// without one; absent, i.e. false, once -1 was returned) and the index of
// the next word, which after -1 is the first word that is not an option.
const std::string& currentOptionArgument();
bool hasCurrentOptionArgument();
int nextArgumentIndex();

// Removes one pair of matching enclosing quotes: double, single or back
// quotes; unquoteValue takes double and single quotes only.
std::string unquote(const std::string& text);
std::string unquoteValue(const std::string& text);

}  // namespace frontend
