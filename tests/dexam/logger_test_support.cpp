/*
 * Supplies the surroundings and checks for log tests: a scratch working directory, a scripted
 * clock with fixed host facts, and comparison of the resulting text. Relative log paths land in
 * the scratch directory, while golden files and the Python script are found through VP_SOURCE_DIR.
 */
#include "logger_test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace logtest {

namespace {

std::string sourceDir() {
    const char* dir = std::getenv("VP_SOURCE_DIR");
    // The fallback is resolved at use, so tests inside a scratch directory need VP_SOURCE_DIR set
    // to an absolute path.
    return dir != nullptr ? dir : ".";
}

}  // namespace

void InScratchDirectory::SetUp() {
    previous_ = std::filesystem::current_path();
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/dexamlog-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
}

void InScratchDirectory::TearDown() {
    // Leave the directory before it is deleted.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
}

Dexam2Logger::DexamLogHost FixedHost::host() {
    Dexam2Logger::DexamLogHost h;
    h.systemTime100ns = [this] {
        // With times {100, 200}, reads give 100, 200, 210, 220. The lambda captures this, so the
        // FixedHost must outlive the returned host.
        last = next < times.size() ? times[next++] : last + 10;
        return last;
    };
    h.processId = [] { return 4242u; };
    h.threadId = [this]() -> uint64_t { return realThreads ? static_cast<uint64_t>(syscall(SYS_gettid)) : thread; };
    h.hostName = [] { return std::string("testhost"); };
    h.localTime = [] { return std::string("2026-12-31 08:00:00"); };
    return h;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields "".
    text << in.rdbuf();
    return text.str();
}

std::string logHead(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<" + root + "\n"
           " time=\"2026-12-31 08:00:00\"\n"
           " DEXAM_version=\"Dexam 2.0\"\n"
           " hostname=\"testhost\"\n"
           " OS=\"Windows\">\n";
}

void expectGolden(const std::string& actual, const std::string& name) {
    const std::string path = sourceDir() + "/tests/dexam/golden/" + name;
    const char* update = std::getenv("VP_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, readFile(path)) << path;
}

std::string xmlSummary(const std::string& path) {
    const std::string command = "python3 '" + sourceDir() + "/tests/dexam/xml_summary.py' '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    // A nonzero exit discards any output already collected.
    return pclose(pipe) == 0 ? out : std::string();
}

}  // namespace logtest
