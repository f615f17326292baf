// The board run again and again in one process, as the board benchmark runs it through runModel:
// each run takes its tree down at its end. Only the program's own single run leaves its tree to
// the process's exit.
#include "frontend/dexam_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

// The program's run of hello on the board, its console into a file; the run's status.
int runHello(const std::string& directory) {
    std::vector<std::string> words = {"Tolv_Brisa_Orvel_Q5", "-a", std::string(VP_EXAMPLES_DIR) + "/hello.elf",
                                      "-T", "120", "-C", "tolv_brisa.UART0.out_file=" + directory + "/uart0.txt"};
    for (const char* option : {"tolv_brisa.telnetterminal0.start_telnet=0", "tolv_brisa.telnetterminal1.start_telnet=0",
                               "tolv_brisa.telnetterminal2.start_telnet=0",
                               "tolv_brisa.brisa_visualisation.disable-visualisation=1",
                               "tolv_brisa.brisa_visualisation.rate_limit-enable=0"})
        words.insert(words.end(), {"-C", option});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(quiet, STDOUT_FILENO);
    ::close(quiet);
    const int status = runModel(int(argv.size() - 1), argv.data(), "Tolv_Brisa_Orvel_Q5", "11.3.30");
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return status;
}

long long heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

} // namespace

TEST(BoardRunInProcess, RunningTheBoardAgainKeepsNoTreeOfTheRunsBefore) {
    char scratch[] = "/tmp/board_in_process_XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    ASSERT_EQ(runHello(scratch), 0);
    const long long afterFirst = heapInUse();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(runHello(scratch), 0);
    std::ifstream uart(std::string(scratch) + "/uart0.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(uart), {}), "Hello from the Orvel-Q5 board\n");
    // A board's tree is tens of megabytes: three of them kept would show as several times that.
    EXPECT_LT(heapInUse() - afterFirst, 8LL << 20) << afterFirst << " bytes in use after the first run";
    std::filesystem::remove_all(scratch);
}
