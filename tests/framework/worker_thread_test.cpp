#include "framework/worker_thread.h"

#include "framework/host_os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kestel;

namespace {

struct Counters {
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
};

// A job that counts its runs and its destruction, and can be held inside
// `run` until released.
class CountingJob : public WorkerAction {
public:
    explicit CountingJob(Counters& c, bool hold = false) : counters_(c), hold_(hold) {}
    void run() override {
        started.set();
        if (hold_) release.waitForever();
        ++counters_.runs;
    }
    HostEvent started{true, false};
    HostEvent release{true, false};

protected:
    ~CountingJob() override { ++counters_.destroyed; }

private:
    Counters& counters_;
    bool hold_;
};

} // namespace

TEST(WorkerThread, JobQueuedBeforeStartRunsOnceStarted) {
    Counters c;
    auto worker = newWorkerThread("w");
    auto* job = new CountingJob(c);
    worker->addJob(job);
    EXPECT_EQ(job->worker(), worker.get());
    EXPECT_TRUE(worker->waitForJob(job)) << "a worker not yet started counts as stopped";
    EXPECT_EQ(c.runs, 0);

    worker->start();
    EXPECT_FALSE(worker->waitForJob(job));
    EXPECT_TRUE(job->isDone());
    EXPECT_EQ(job->worker(), nullptr);
    EXPECT_EQ(c.runs, 1);
    // Already done: returns at once.
    EXPECT_FALSE(worker->waitForJob(job));
    EXPECT_FALSE(worker->waitUntilIdle());
    EXPECT_FALSE(worker->waitWhileStopped());
    EXPECT_EQ(c.destroyed, 0) << "the creator still holds its reference";
    job->releaseReference();
    EXPECT_EQ(c.destroyed, 1);
}

TEST(WorkerThread, JobsRunInOrder) {
    struct Ordered : WorkerAction {
        Ordered(std::string& log, char c) : log(log), c(c) {}
        void run() override { log += c; }
        std::string& log;
        char c;
    };
    std::string log;
    auto worker = newWorkerThread("w");
    worker->start();
    Ordered* jobs[] = {new Ordered(log, 'a'), new Ordered(log, 'b'), new Ordered(log, 'c')};
    for (auto* j : jobs) worker->addJob(j);
    EXPECT_FALSE(worker->waitForJob(jobs[2]));
    EXPECT_EQ(log, "abc");
    for (auto* j : jobs) j->releaseReference();
}

TEST(WorkerThread, StopWhileBusyFinishesTheJobAndStartsNoOther) {
    Counters c;
    auto worker = newWorkerThread("w");
    auto* first = new CountingJob(c, true);
    auto* second = new CountingJob(c);
    worker->start();
    worker->addJob(first);
    worker->addJob(second);
    first->started.waitForever();
    worker->stop();
    EXPECT_TRUE(worker->waitForJob(second));
    first->release.set();
    while (!first->isDone()) yieldThread();
    worker.reset();
    EXPECT_EQ(c.runs, 1);
    EXPECT_TRUE(first->isDone());
    EXPECT_FALSE(second->isDone());
    EXPECT_EQ(c.destroyed, 0);
    first->releaseReference();
    second->releaseReference();
    EXPECT_EQ(c.destroyed, 2);
}

TEST(WorkerThread, StartAfterStopGoesOn) {
    Counters c;
    auto worker = newWorkerThread("w");
    worker->start();
    worker->stop();
    worker->start();
    auto* job = new CountingJob(c);
    worker->addJob(job);
    EXPECT_FALSE(worker->waitForJob(job));
    EXPECT_EQ(c.runs, 1);
    job->releaseReference();
}

TEST(WorkerThread, DestroyReleasesQueuedJobsWithoutRunningThem) {
    Counters c;
    auto worker = newWorkerThread("w");
    auto* kept = new CountingJob(c);
    kept->addReference(); // the creator keeps one more
    worker->addJob(kept);
    auto* other = new CountingJob(c);
    worker->addJob(other);
    other->releaseReference(); // only the queue holds it now
    worker.reset();
    EXPECT_EQ(c.runs, 0);
    EXPECT_EQ(kept->worker(), nullptr);
    EXPECT_EQ(c.destroyed, 1) << "the job only the queue held is gone";
    kept->releaseReference();
    EXPECT_EQ(c.destroyed, 1);
    kept->releaseReference();
    EXPECT_EQ(c.destroyed, 2);
}

TEST(WorkerThread, DestroyWhileAJobRunsLeavesItSafeToFinish) {
    Counters c;
    auto worker = newWorkerThread("w");
    auto* running = new CountingJob(c, true);
    auto* queued = new CountingJob(c);
    worker->start();
    worker->addJob(running);
    worker->addJob(queued);
    running->started.waitForever();
    worker.reset(); // must not wait for the held job
    queued->releaseReference();
    EXPECT_EQ(c.destroyed, 1) << "the queued job was released without running";
    EXPECT_EQ(running->worker(), nullptr);

    // The job ends after its worker is gone; the thread then leaves without
    // touching the destroyed worker (checked under the sanitizers).
    running->release.set();
    while (!running->isDone()) yieldThread();
    running->releaseReference();
    while (c.destroyed != 2) yieldThread();
    EXPECT_EQ(c.runs, 1);
}
