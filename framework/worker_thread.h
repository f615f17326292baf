// A worker: one host thread that runs queued jobs one after another, outside
// the simulation thread (terminals run their blocking socket loops on one).
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace kestel {

class WorkerThread;

// A job. Reference counted: the creator holds the first reference, queueing
// adds one that the worker drops after running the job (or when the worker is
// destroyed with the job still queued). The last release destroys the job.
class WorkerAction {
public:
    WorkerAction() = default;
    WorkerAction(const WorkerAction&) = delete;
    WorkerAction& operator=(const WorkerAction&) = delete;

    virtual void run() = 0;

    void addReference() { references_.fetch_add(1, std::memory_order_relaxed); }
    void releaseReference() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    bool isDone() const { return done_.load(std::memory_order_acquire); }
    // The worker the job is queued on or running on, else null.
    WorkerThread* worker() const { return worker_.load(std::memory_order_acquire); }

protected:
    virtual ~WorkerAction() = default;

private:
    friend class WorkerThreadImpl;
    std::atomic<bool> done_{false};
    std::atomic<WorkerThread*> worker_{nullptr};
    std::atomic<int> references_{1};
};

class WorkerThread {
public:
    // Sets Stopped and ends the thread. A job still running is not waited for:
    // it finishes on its own and the thread then leaves without touching this
    // object. Jobs still queued are released without running.
    virtual ~WorkerThread() = default;
    // Starts the host thread, or lets a stopped thread that has not left go on.
    virtual void start() = 0;
    // The running job completes; no further job starts.
    virtual void stop() = 0;
    virtual void addJob(WorkerAction* job) = 0;
    // Each wait returns whether the worker is stopped.
    virtual bool waitForJob(WorkerAction* job) = 0;
    virtual bool waitWhileStopped() = 0;
    virtual bool waitUntilIdle() = 0;
};

std::unique_ptr<WorkerThread> newWorkerThread(const std::string& name);

} // namespace kestel
