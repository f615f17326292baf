// Scheduler hot paths, each beside a baseline measured in the same run.

#include "engine/coroutine.h"
#include "engine/kestel_async_event.h"
#include "engine/standalone_scheduler.h"

#include "bench/rearming_timer.h"

#include <benchmark/benchmark.h>
#include <boost/context/fiber.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace ctx = boost::context;
using namespace kestel;

namespace {

// ---- coroutine switch: one iteration is a switch there and one back.

void BM_BareFiberSwitchPair(benchmark::State& state) {
    bool done = false;
    ctx::fiber f{[&](ctx::fiber&& back) {
        while (!done) back = std::move(back).resume();
        return std::move(back);
    }};
    for (auto _ : state) f = std::move(f).resume();
    done = true;
    f = std::move(f).resume();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareFiberSwitchPair);

class PingPong : public Coroutine {
public:
    PingPong(Coroutine* host) : Coroutine("pingpong", 64 * 1024), host_(host) {}
    void run() override {
        for (;;) Coroutine::switchTo(this, host_);
    }

private:
    Coroutine* host_;
};

class Host : public Coroutine {
public:
    Host() : Coroutine("host", 0) {}
    void run() override {}
};

void BM_CoroutineSwitchPair(benchmark::State& state) {
    Host host;
    PingPong co(&host);
    Coroutine::start(&host, &co);
    for (auto _ : state) Coroutine::switchTo(&host, &co);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CoroutineSwitchPair);

// ---- timed waits of scheduler threads

class LoopRunnable : public v0_scheduler::SchedulerRunnable {
public:
    explicit LoopRunnable(std::function<void()> body) : body_(std::move(body)) {}
    const char* name() const override { return "bench"; }
    void threadProc() override { body_(); }
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}

private:
    std::function<void()> body_;
};

// One thread: the wake-up needs no switch, only the timer and the dispatcher.
void BM_TimedWaitOneThread(benchmark::State& state) {
    StandaloneScheduler s(nullptr);
    LoopRunnable r([&] {
        for (auto _ : state) s.wait(10);
    });
    std::unique_ptr<v1_scheduler::SchedulerThread> t(s.newThread("waiter", &r));
    t->start();
    s.go();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimedWaitOneThread);

// Two threads taking turns: every wake-up also switches coroutines.
void BM_TimedWaitTwoThreads(benchmark::State& state) {
    StandaloneScheduler s(nullptr);
    std::atomic<bool> done{false};
    LoopRunnable measured([&] {
        for (auto _ : state) s.wait(10);
        done = true;
    });
    LoopRunnable partner([&] {
        s.wait(5);
        while (!done) s.wait(10);
    });
    std::unique_ptr<v1_scheduler::SchedulerThread> a(s.newThread("a", &measured)), b(s.newThread("b", &partner));
    b->start();
    a->start();
    s.go();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TimedWaitTwoThreads);

// ---- timer schedule + fire among N armed timers

class Never : public v0_scheduler::TimerCallback {
public:
    const char* name() const override { return "never"; }
    uint64_t timerExpired() override { return 0; }
};

void BM_TimerScheduleFire(benchmark::State& state) {
    StandaloneScheduler s(nullptr);
    Never never;
    std::vector<std::unique_ptr<v0_scheduler::Timer>> background;
    std::mt19937_64 rng(1);
    for (int64_t i = 1; i < state.range(0); ++i) {
        background.emplace_back(s.newTimer("background", &never));
        background.back()->schedule((uint64_t{1} << 40) + (rng() >> 24));
    }
    RearmingTimer rearm(state, s, 1, "rearm");
    std::unique_ptr<v0_scheduler::Timer> t(s.newTimer("measured", &rearm));
    t->schedule(1);
    s.go();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerScheduleFire)->Arg(1)->Arg(1000)->Arg(100000);

// ---- a round trip from another host thread to the simulation thread

// Baseline: the bare hand-over of a flag through a mutex and condition variables.
void BM_BareThreadHandOver(benchmark::State& state) {
    std::mutex m;
    std::condition_variable toServer, toClient;
    int request = 0, answer = 0;
    bool quit = false;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            toServer.wait(lock, [&] { return quit || request != answer; });
            if (quit) return;
            answer = request;
            toClient.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(m);
        ++request;
        toServer.notify_one();
        toClient.wait(lock, [&] { return answer == request; });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        quit = true;
    }
    toServer.notify_one();
    server.join();
}
BENCHMARK(BM_BareThreadHandOver)->UseRealTime();

class Nop : public Runnable {
public:
    void run() override { ++count; }
    int count = 0;
};

class QuitEvent : public KestelAsyncEvent {
public:
    explicit QuitEvent(StandaloneScheduler& s) : KestelAsyncEvent(false), s_(s) {}

protected:
    bool action() override {
        s_.requestShutdown();
        return true;
    }

private:
    StandaloneScheduler& s_;
};

void BM_AsyncEventRoundTrip(benchmark::State& state) {
    StandaloneScheduler s(nullptr);
    std::thread simulation([&] { s.mainEventLoop(); });
    Nop nop;
    for (auto _ : state) {
        auto* e = new KestelRunnableDexamEvent(&nop);
        s.pushAsyncEvent(e);
        e->waitForCompletion(0);
    }
    s.pushAsyncEvent(new QuitEvent(s));
    simulation.join();
}
BENCHMARK(BM_AsyncEventRoundTrip)->UseRealTime();

} // namespace
