/*
 * Checks the environment number reader, the logger, the thread abstraction and the shared library
 * loader against exact values and texts. Gate stops a thread at a known point with two promises,
 * so a test can examine it while it surely runs. TrackingAbstraction hands out counted mutexes,
 * which shows who frees them. Log output is checked by capturing standard output.
 */
#include "ovren/base/ovren_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace ovren::r0master;

namespace {

// Good for one run only, since a second set_value() on `started` would throw. The test waits for
// `started`, looks at the thread, then sets `release` to let run() return.
struct Gate : OvrenThreadAbstractionRunnable {
    std::promise<void> started;
    std::promise<void> release;
    // Must stay below `release`, because members are initialised in order and this one takes its
    // future from it.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    void run() override {
        ++runs;
        started.set_value();
        released.wait();
    }
};

struct Counter : OvrenThreadAbstractionRunnable {
    std::atomic<int> runs{0};
    void run() override { ++runs; }
};

// Counts live instances so that a test can see which mutex was freed.
struct TrackedMutex : OvrenThreadAbstractionMutexDefault {
    // A plain int is enough, as only the test's own thread creates and destroys these mutexes.
    static inline int alive = 0;
    TrackedMutex() { ++alive; }
    ~TrackedMutex() override { --alive; }
};

struct TrackingAbstraction : OvrenThreadAbstractionDefault {
    TrackingAbstraction() : OvrenThreadAbstractionDefault(OvrenLogger("test")) {}
    // The condition variable test relies on newConditionVariable(nullptr) getting its mutex
    // through this override, or the count would stay 0.
    std::unique_ptr<OvrenThreadAbstractionMutex> newMutex() override { return std::make_unique<TrackedMutex>(); }
};

} // namespace

TEST(OvrenEnvironment, NumbersInCNotation) {
    // A leading 0x means hex and a leading 0 octal, so "010" is 8. Reading stops at the first
    // character that does not fit. A variable that is set but has no digits gives 0; the default
    // 99 is only for an unset one.
    const std::pair<const char*, uint64_t> cases[] = {
        {"0x10", 16}, {"010", 8}, {"42", 42}, {"12abc", 12}, {"abc", 0}, {"", 0},
    };
    for (const auto& [text, value] : cases) {
        ASSERT_EQ(setenv("OVREN_TEST_NUMBER", text, 1), 0);
        EXPECT_EQ(ovrenGetEnvU64("OVREN_TEST_NUMBER", 99), value) << text;
    }
    unsetenv("OVREN_TEST_NUMBER");
    EXPECT_EQ(ovrenGetEnvU64("OVREN_TEST_NUMBER", 99), 99u);
}

TEST(OvrenLogging, PrefixesNameAndAddsNoNewline) {
    const OvrenLogger logger("core");
    testing::internal::CaptureStdout();
    // Has no newline on purpose: the next message follows directly in the captured text, and only
    // the second one brings its own.
    ovrenLogError(logger, "code %d", 7);
    ovrenLogWarning(logger, "%s\n", "late");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ovrenLogError: core code 7ovrenLogWarning: core late\n");
}

TEST(OvrenThreads, RunJoinAndRunningFlag) {
    OvrenThreadAbstractionDefault abstraction{OvrenLogger("t")};
    auto gate = std::make_shared<Gate>();
    auto thread = abstraction.newThread(gate);
    EXPECT_FALSE(thread->isRunning());
    thread->join(); // never started: returns at once
    thread->start();
    // True as soon as start() returns, even if run() has not been entered yet; the wait for
    // `started` comes after it.
    EXPECT_TRUE(thread->isRunning());
    gate->started.get_future().wait();
    gate->release.set_value();
    thread->join();
    EXPECT_FALSE(thread->isRunning());
    thread->join(); // already ended: returns at once
    thread->close();
    EXPECT_EQ(gate->runs, 1);

    auto counter = std::make_shared<Counter>();
    auto again = abstraction.newThread(counter);
    again->start();
    again->join();
    again->start(); // a thread object may be started again once it ended
    again->join();
    EXPECT_EQ(counter->runs, 2);
}

TEST(OvrenThreads, DestroyingARunningThreadWarnsAndLetsItFinish) {
    OvrenThreadAbstractionDefault abstraction{OvrenLogger("worker")};
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Gate> watch = gate;
    auto thread = abstraction.newThread(gate);
    thread->start();
    gate->started.get_future().wait();
    testing::internal::CaptureStdout();
    thread.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ovrenLogWarning: worker deleting OvrenThreadAbstractionThread instance before thread ended, "
              "killing thread\n");
    // The thread still holds the runnable; it ends normally when released.
    gate->release.set_value();
    // Drops the test's own reference, so the thread holds the last one. With the thread object
    // gone there is nothing to join, so the loop polls for up to 500 * 10 ms = 5 s.
    gate.reset();
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired());
}

TEST(OvrenThreads, ConditionVariableOwnsOnlyTheMutexItMade) {
    TrackingAbstraction abstraction;
    {
        // Given no mutex, the condition variable makes one and frees it with itself. A mutex that
        // is passed in, as below, stays with its caller.
        auto own = abstraction.newConditionVariable(nullptr);
        EXPECT_EQ(TrackedMutex::alive, 1);
    }
    EXPECT_EQ(TrackedMutex::alive, 0);
    auto shared = abstraction.newMutex();
    {
        auto cv = abstraction.newConditionVariable(shared.get());
        EXPECT_EQ(TrackedMutex::alive, 1);
    }
    EXPECT_EQ(TrackedMutex::alive, 1);

    // wait() releases the mutex while asleep and holds it again on waking.
    auto cv = abstraction.newConditionVariable(shared.get());
    // Needs no atomic: both threads touch it with the mutex held, and the last read comes after
    // join(). If the waker runs first, the loop finds it true and does not wait at all.
    bool ready = false;
    std::thread waker([&] {
        cv->lock();
        ready = true;
        cv->notifyAll();
        cv->unlock();
    });
    cv->lock();
    while (!ready) cv->wait();
    cv->unlock();
    waker.join();
    EXPECT_TRUE(ready);
}

TEST(OvrenThreads, MutexIsReentrant) {
    OvrenThreadAbstractionMutexDefault mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();
    // A second thread shows that both locks were given back. With one still held, it would block
    // and join() would hang.
    std::thread other([&] {
        mutex.lock();
        mutex.unlock();
    });
    other.join();
}

TEST(OvrenSharedLibrary, LoadFailuresRaiseTheLibraryErrors) {
    OvrenSharedLibrary library;
    EXPECT_EQ(library.symbol("anything"), nullptr); // empty handle
    try {
        library.open("/nonexistent/libOvrenCore.so");
        FAIL();
    } catch (const OvrenErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_error_loading_dso);
        EXPECT_EQ(e.getMessage(), "Failed to open DSO \"/nonexistent/libOvrenCore.so\"");
    }
    EXPECT_FALSE(library.isOpen());

    // The math library's file name on Linux with glibc. With a library open, a missing symbol
    // throws, whereas the empty handle above just returned null.
    library.open("libm.so.6");
    EXPECT_NE(library.symbol("cos"), nullptr);
    try {
        library.symbol("no_such_symbol_here");
        FAIL();
    } catch (const OvrenInternalError& e) {
        EXPECT_EQ(e.getMessage().rfind("Failed to find symbol \"no_such_symbol_here\": ", 0), 0u) << e.getMessage();
        // The fixed prefix is 45 characters long, so the search starts in the system loader's own
        // text, which has to name the symbol again.
        EXPECT_NE(e.getMessage().find("no_such_symbol_here", 45), std::string::npos);
    }
    library.close();
    EXPECT_FALSE(library.isOpen());
}
