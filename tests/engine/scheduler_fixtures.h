#pragma once
// Small runnables, callbacks and a log shared by the scheduler tests.

#include "engine/standalone_scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sched_test {

using namespace kestel;

struct Log {
    std::vector<std::string> lines;
    void add(std::string s) { lines.push_back(std::move(s)); }
};

class FnRunnable : public v0_scheduler::SchedulerRunnable {
public:
    explicit FnRunnable(std::string name, std::function<void()> body = {})
        : name_(std::move(name)), body_(std::move(body)) {}
    const char* name() const override { return name_.c_str(); }
    void threadProc() override {
        if (body_) body_();
    }
    bool stopRequest() override { return takesStop ? takesStop() : false; }
    void clearStopRequest() override { ++cleared; }
    bool queryProperty(uint32_t id, uint64_t* value) override {
        if (id != 128 || !stackSize) return false;
        *value = stackSize;
        return true;
    }

    std::function<bool()> takesStop;
    uint64_t stackSize = 0;
    int cleared = 0;

private:
    std::string name_;
    std::function<void()> body_;
};

class FnTimerCallback : public v0_scheduler::TimerCallback {
public:
    explicit FnTimerCallback(std::function<uint64_t()> fn) : fn_(std::move(fn)) {}
    const char* name() const override { return "test timer callback"; }
    uint64_t timerExpired() override { return fn_(); }

private:
    std::function<uint64_t()> fn_;
};

class FnCallback : public v0_scheduler::SchedulerCallback {
public:
    explicit FnCallback(std::function<void()> fn) : fn_(std::move(fn)) {}
    const char* name() const override { return "test callback"; }
    void run() override { fn_(); }

private:
    std::function<void()> fn_;
};

// A clock of fixed frequency.
struct Hz : v0_scheduler::FrequencySource {
    explicit Hz(double f) : f(f) {}
    const char* name() const override { return "clock"; }
    void addFrequencyObserver(v0_scheduler::FrequencyObserver*) override {}
    void removeFrequencyObserver(v0_scheduler::FrequencyObserver*) override {}
    double getFrequency() const override { return f; }
    double f;
};

// A scheduler thread with its runnable, owned together.
struct TestThread {
    TestThread(StandaloneScheduler& s, const std::string& name, std::function<void()> body)
        : runnable(std::make_unique<FnRunnable>(name, std::move(body))),
          thread(s.newThread(name.c_str(), runnable.get())) {}
    std::unique_ptr<FnRunnable> runnable;
    std::unique_ptr<v1_scheduler::SchedulerThread> thread;
};

} // namespace sched_test
