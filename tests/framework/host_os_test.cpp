#include "framework/host_os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

using namespace kestel;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const char* whereOf(LibraryHandle h) {
    auto where = reinterpret_cast<const char* (*)()>(getProcAddressByName(h, "vp_probe_where"));
    return where ? where() : "(no symbol)";
}

// An address inside the anchor library, which lives in its own directory.
struct Anchor {
    LibraryHandle handle = loadLibrary(VP_FIXTURE_MODULE_DIR "/libvp_fixture_anchor.so");
    ~Anchor() { freeLibrary(handle); }
    const void* address() const { return getProcAddressByName(handle, "vp_anchor_symbol"); }
};

} // namespace

TEST(SearchedLibraryLoad, FindsEachPlaceInOrder) {
    Anchor anchor;
    ASSERT_NE(anchor.address(), nullptr) << lastErrorText();
    static int programAnchor = 0;
    struct Case {
        const void* anchor;
        const char* file;
        const char* where;
    } cases[] = {
        // Present next to the asking module and next to the program: the module wins.
        {anchor.address(), "libvp_fixture_probe.so", "module"},
        // Asked from the program itself, its own copy is next to it.
        {&programAnchor, "libvp_fixture_probe.so", "program"},
        {anchor.address(), "libvp_fixture_program_only.so", "program"},
        {nullptr, "libvp_fixture_program_only.so", "program"},
    };
    for (const Case& c : cases) {
        std::ostringstream errors;
        LibraryHandle h = loadLibrarySearched(c.anchor, c.file, &errors);
        ASSERT_NE(h, nullptr) << c.file;
        EXPECT_STREQ(whereOf(h), c.where) << c.file;
        EXPECT_EQ(errors.str(), "") << c.file;
        EXPECT_TRUE(freeLibrary(h));
    }

    // Neither next to the module nor next to the program: the loader's own
    // search finds it (here: the framework library the program already uses).
    std::ostringstream errors;
    LibraryHandle h = loadLibrarySearched(anchor.address(), "libframework.so", &errors);
    ASSERT_NE(h, nullptr) << errors.str();
    std::string file;
    EXPECT_EQ(moduleFileName(h, file), 0);
    EXPECT_EQ(directoryOf(file), directoryOf(VP_FIXTURE_PROGRAM_DIR) + "/lib");
    EXPECT_TRUE(freeLibrary(h));
}

TEST(SearchedLibraryLoad, FailureWritesOneLinePerAttempt) {
    Anchor anchor;
    std::ostringstream errors;
    EXPECT_EQ(loadLibrarySearched(anchor.address(), "libvp_missing.so", &errors), nullptr);
    auto report = lines(errors.str());
    ASSERT_EQ(report.size(), 3u) << errors.str();
    EXPECT_NE(report[0].find(VP_FIXTURE_MODULE_DIR "/libvp_missing.so"), std::string::npos);
    EXPECT_NE(report[1].find(VP_FIXTURE_PROGRAM_DIR "/libvp_missing.so"), std::string::npos);
    EXPECT_EQ(report[2].rfind("libvp_missing.so", 0), 0u) << report[2];

    // Without an anchor the first attempt is skipped: its line stays empty.
    std::ostringstream skipped;
    EXPECT_EQ(loadLibrarySearched(nullptr, "libvp_missing.so", &skipped), nullptr);
    report = lines(skipped.str());
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], "");
    EXPECT_NE(report[1], "");
    EXPECT_NE(report[2], "");
}

TEST(LibraryHandles, NullAndMissingAreReportedByResult) {
    EXPECT_EQ(loadLibrary(""), nullptr);
    EXPECT_EQ(loadLibrary("/nonexistent/libx.so"), nullptr);
    EXPECT_NE(lastErrorText().find("/nonexistent/libx.so"), std::string::npos);
    EXPECT_FALSE(freeLibrary(nullptr));
    EXPECT_EQ(getProcAddressByName(nullptr, "x"), nullptr);
    EXPECT_NE(lookupSymbolInProgram("malloc"), nullptr);
    EXPECT_EQ(lookupSymbolInProgram("vp_no_such_symbol_anywhere"), nullptr);
}

TEST(ErrorText, KnownAndUnknownCodes) {
    EXPECT_EQ(errorText(ENOENT), "No such file or directory");
    EXPECT_EQ(errorText(123456), "Failed to translate error");
}

TEST(ModulePaths, ProgramAndModuleDirectories) {
    std::string dir;
    ASSERT_EQ(programDirectory(dir), 0);
    EXPECT_EQ(dir, VP_FIXTURE_PROGRAM_DIR);

    Anchor anchor;
    ASSERT_EQ(moduleDirectory(anchor.address(), dir), 0);
    EXPECT_EQ(dir, VP_FIXTURE_MODULE_DIR);
    static int inProgram = 0;
    ASSERT_EQ(moduleDirectory(&inProgram, dir), 0);
    EXPECT_EQ(dir, VP_FIXTURE_PROGRAM_DIR);
    EXPECT_EQ(moduleDirectory(nullptr, dir), EINVAL);

    std::string exe;
    ASSERT_EQ(moduleFileName(nullptr, exe), 0);
    EXPECT_EQ(std::filesystem::path(exe).filename(), "framework_tests");
}

TEST(ModulePaths, NamesLongerThanTheFirstBufferComeBackWhole) {
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("vp_long_" + std::to_string(getpid()));
    fs::path dir = base;
    while (dir.string().size() < 600) dir /= std::string(60, 'd');
    fs::create_directories(dir);
    fs::path lib = dir / "libvp_fixture_anchor.so";
    fs::copy_file(VP_FIXTURE_MODULE_DIR "/libvp_fixture_anchor.so", lib,
                  fs::copy_options::overwrite_existing);

    LibraryHandle h = loadLibrary(lib.string());
    ASSERT_NE(h, nullptr) << lastErrorText();
    std::string name, directory;
    EXPECT_EQ(moduleFileName(h, name), 0);
    EXPECT_EQ(name, lib.string());
    EXPECT_EQ(moduleDirectory(getProcAddressByName(h, "vp_anchor_symbol"), directory), 0);
    EXPECT_EQ(directory, dir.string());
    freeLibrary(h);
    fs::remove_all(base);
}

TEST(ModulePaths, DirectoryOf) {
    struct {
        const char* path;
        const char* dir;
    } cases[] = {{"/a/b/c.so", "/a/b"}, {"/c.so", "/"}, {"c.so", "."}, {"a//c.so", "a"}, {"/a/b/", "/a/b"}};
    for (auto& c : cases) EXPECT_EQ(directoryOf(c.path), c.dir) << c.path;
}

TEST(Environment, SetGetHas) {
    std::string value = "untouched";
    EXPECT_FALSE(getEnv("VP_HOST_TEST_UNSET", value));
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(hasEnv("VP_HOST_TEST_UNSET"));
    EXPECT_TRUE(setEnv("VP_HOST_TEST_SET", "a=b"));
    EXPECT_TRUE(hasEnv("VP_HOST_TEST_SET"));
    EXPECT_TRUE(getEnv("VP_HOST_TEST_SET", value));
    EXPECT_EQ(value, "a=b");
    EXPECT_FALSE(setEnv("BAD=NAME", "x"));
}

TEST(HostEvents, AutoResetIsConsumedByOneWait) {
    HostEvent* e = createEvent(false, false);
    EXPECT_EQ(waitEvent(e, 0), 1);
    setEvent(e); // no waiter: stays pending
    EXPECT_EQ(waitEvent(e, 0), 0);
    EXPECT_EQ(waitEvent(e, 0), 1);

    // Two waiters, one signal: exactly one is released.
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] { released += waitEvent(e, 300) == 0; });
    setEvent(e);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 1);
    closeWin32Handle(e);
    EXPECT_EQ(e, nullptr);
}

TEST(HostEvents, ManualResetWakesAllUntilReset) {
    HostEvent* e = createEvent(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { released += waitEventForever(e) == 0; });
    setEvent(e);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 4);
    EXPECT_EQ(waitEvent(e, 0), 0);
    EXPECT_EQ(waitEvent(e, 0), 0);
    resetEvent(e);
    EXPECT_EQ(waitEvent(e, 0), 1);
    closeWin32Handle(e);

    HostEvent* initially = createEvent(true, true);
    EXPECT_EQ(waitForHandle(initially), 0);
    closeWin32Handle(initially);
}

TEST(HostEvents, TimedWaitTimesOut) {
    HostEvent* e = createEvent(false, false);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(waitEvent(e, 30), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        setEvent(e);
    });
    EXPECT_EQ(waitEvent(e, 60000), 0);
    setter.join();
    closeWin32Handle(e);
    EXPECT_EQ(waitEvent(nullptr, 0), 1);
    EXPECT_EQ(waitEventForever(nullptr), 1);
}

TEST(HostMutexes, AreRecursiveAndExclusive) {
    for (bool viaHandle : {false, true}) {
        HostMutex* m = createMutex();
        std::atomic<bool> acquired{false};
        if (viaHandle)
            waitForHandle(m), waitForHandle(m);
        else
            m->lock(), m->lock();
        std::thread other([&] {
            m->lock();
            acquired = true;
            unlockCriticalSection(*m);
        });
        viaHandle ? (void)releaseMutex(m) : unlockCriticalSection(*m);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(acquired) << "still held once by this thread";
        viaHandle ? (void)releaseMutex(m) : unlockCriticalSection(*m);
        other.join();
        EXPECT_TRUE(acquired);
        closeMutex(m);
        EXPECT_EQ(m, nullptr);
    }
}

TEST(HostThreads, RunJoinAndIdentity) {
    struct Entry : TxRunnable {
        std::atomic<uint32_t> id{0};
        void run() override { id = currentThreadId(); }
    } entry;
    ThreadRecord record;
    ASSERT_EQ(startThread(record, &entry), 0);
    EXPECT_EQ(record.entry, &entry);
    uint32_t code = 99;
    EXPECT_EQ(joinThread(record, &code), 0);
    EXPECT_EQ(code, 0u);
    EXPECT_NE(entry.id.load(), 0u);
    EXPECT_NE(entry.id.load(), currentThreadId());
    closeThread(record); // after a join: nothing left to close
    EXPECT_EQ(joinThread(record, nullptr), EINVAL);
    yieldThread();
}
