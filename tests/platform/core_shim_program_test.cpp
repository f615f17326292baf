// The front end on the core shim's test board: the program loads firmware into the core,
// runs it through the platform's bus and scheduler and ends as the firmware and the options say.
#include "standins/krunmodel/elf_image.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
    std::string out;
    int status = -1;
};

// Runs the test program with the arguments (or the whole command line); standard error joins
// standard output.
ProgramRun runProgram(const std::string& args, bool wholeCommand = false) {
    const std::string command =
        (wholeCommand ? args : std::string(CORE_SHIM_PROGRAM) + " " + args) + " 2>&1 < /dev/null";
    ProgramRun run;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) run.out.append(buffer, n);
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The front end reports the start after starting: the firmware's first output may come first,
// even inside that line.
void dropStartReport(std::string& out) {
    for (size_t p; (p = out.find("Simulation is started\n")) != std::string::npos;) out.erase(p, 22);
}

std::string firmware(const char* name) { return std::string(CORE_SHIM_FIRMWARE_DIR) + "/" + name + ".elf"; }

std::string symbolAddress(const char* program, const char* symbol) {
    const krun::ElfImage image = krun::ElfImage::readFile(firmware(program));
    const krun::ElfSymbol* s = image.findSymbol(symbol);
    if (s == nullptr) return "0";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", s->value);
    return text;
}

} // namespace

TEST(CoreShimProgram, FirmwareRunsAndTheOptionsEndTheRunAsTheySay) {
    const std::string hello = firmware("hello");
    const std::string tick = symbolAddress("hello", "tick");
    struct Case {
        const char* name;
        std::string args;
        std::vector<std::string> out;  // each must appear, in this order
        int status;
    } cases[] = {
        {"exit status of the firmware", "-a " + hello + " --stat",
         {"hello through the platform bus", "Total instructions executed:", "Total cycles executed:",
          "Reason: Simulation stopped"},
         7},
        {"interrupts and wfi", "-a " + firmware("interrupts"),
         {"interrupts: external 2, timer 1, nmi 1", "Reason: Simulation stopped"}, 0},
        {"breakpoint", "-a " + hello + " --break " + tick,
         {"hello through the platform bus", "Reason: Breakpoint was hit at address " + tick}, 0},
        {"cycle limit", "-a " + hello + " --cyclelimit 1000 --stat",
         {"Total instructions executed:       1000", "Total cycles executed:             1000",
          "Reason: Cycle limit has been exceeded"},
         0},
        {"cycle limit of 64 bits", "-a " + hello + " --cyclelimit 4294967296",
         {"hello through the platform bus", "Reason: Simulation stopped"}, 7},
        {"start address", "-a " + hello + " --start " + symbolAddress("hello", "other_start"),
         {"Reason: Simulation stopped"}, 9},
        {"disassembly", "-a " + hello + " --disassemble", {tick + ":  "}, 0},
        {"verbose: the library's path", "-a " + hello + " --verbose",
         {"Loaded processor model library '", "/libveyrakrunmodel.so'", "hello through the platform bus"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = runProgram(c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        dropStartReport(run.out);
        size_t at = 0;
        for (const std::string& text : c.out) {
            const size_t found = run.out.find(text, at);
            EXPECT_NE(found, std::string::npos) << "missing \"" << text << "\" in:\n" << run.out;
            if (found != std::string::npos) at = found + text.size();
        }
        EXPECT_EQ(run.out.find("undefined behaviour"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("findPort() failed"), std::string::npos) << run.out;
    }
}

TEST(CoreShimProgram, AnImageThatCannotBeLoadedFailsTheRun) {
    char path[] = "/tmp/core_shim_not_elf_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "not an image", 12), 12);
    ::close(fd);
    const ProgramRun run = runProgram(std::string("-a ") + path);
    ::unlink(path);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(path), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Simulation is started"), std::string::npos) << run.out;
}

namespace {

// The total the statistics give for one counter ("Total cycles executed:"), or -1.
long long statistic(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + label.size());
}

} // namespace

TEST(CoreShimProgram, BuiltInCorePluginsReachTheCoreAndAreReleasedBeforeTheyGo) {
    char path[] = "/tmp/core_shim_cpi_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string cpi = "Defaults ISet=K32 Cpi=3\nDefaults ISet=Quibb Cpi=2\n";
    ASSERT_EQ(::write(fd, cpi.data(), cpi.size()), static_cast<ssize_t>(cpi.size()));
    ::close(fd);
    const std::string hello = "-a " + firmware("hello") + " --stat";
    const ProgramRun plain = runProgram(hello);
    const long long instructions = statistic(plain.out, "Total instructions executed:");
    ASSERT_GT(instructions, 0) << plain.out;
    ASSERT_EQ(statistic(plain.out, "Total cycles executed:"), instructions);

    const struct {
        const char* name;
        std::string plugins, args;
        std::vector<std::string> out;  // in this order
        bool cyclesGrow;
    } cases[] = {
        {"CPI: 32-bit words 3 cycles, compressed ones 2", "<<internal><CPIPerClass>>",
         " -C CPI.CPIPerClass.cpi_file=" + std::string(path),
         {"CPIPerClassPlugin: constructed - CPI file loaded correctly", "CPIPerClassPlugin: create() returns a interface",
          "hello through the platform bus", "Reason: Simulation stopped", "CPIPerClassPlugin: destructed"},
         true},
        {"CPI without a file: the core keeps its own cycles", "<<internal><CPIPerClass>>", "",
         {"constructed - The CPI file load has been deferred", "create() returned a null interface",
          "hello through the platform bus"},
         false},
        {"both prefetchers: statistics at the end of the run", "<<internal><DataPrefetch>>;<<internal><InstPrefetch>>",
         "",
         {"hello through the platform bus", "Reason: Simulation stopped", "DataPrefetch.DataPrefetch: ",
          " prefetches issued\n", "DataPrefetch.DataPrefetch: ", " hits detected on recent prefetches\n"},
         false},
        {"a data prefetcher bound to no core stays idle", "<<internal><DataPrefetch>>",
         " -C DataPrefetch.DataPrefetch.cores=0", {"hello through the platform bus"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = runProgram("PLR_PLUGINS='" + c.plugins + "' " + std::string(CORE_SHIM_PROGRAM) + " " +
                                    hello + c.args, true);
        dropStartReport(run.out);
        EXPECT_EQ(run.status, 7) << run.out;
        size_t at = 0;
        for (const std::string& text : c.out) {
            const size_t found = run.out.find(text, at);
            EXPECT_NE(found, std::string::npos) << "missing \"" << text << "\" in:\n" << run.out;
            if (found != std::string::npos) at = found + text.size();
        }
        // The program runs the same instructions; only the CPI plug-in changes their cycles.
        EXPECT_EQ(statistic(run.out, "Total instructions executed:"), instructions) << run.out;
        const long long cycles = statistic(run.out, "Total cycles executed:");
        if (c.cyclesGrow)
            EXPECT_GT(cycles, 2 * instructions) << run.out;
        else
            EXPECT_EQ(cycles, instructions) << run.out;
        if (std::string(c.name).find("no core") != std::string::npos) {
            EXPECT_EQ(run.out.find("prefetches issued"), std::string::npos) << run.out;
        }
    }
    ::unlink(path);
}
