#include "framework/worker_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestel {

namespace {

// Shared by the worker object and its host thread, so that a thread still
// running a job when the worker is destroyed keeps what it uses alive.
struct WorkerState {
    std::mutex mutex;
    std::condition_variable workAvailable;
    // Every waiter must see each change, so this one wakes all.
    std::condition_variable stateChanged;
    bool running = false;
    bool stopped = true;
    bool busy = false;
    std::deque<WorkerAction*> queue;
};

} // namespace

class WorkerThreadImpl final : public WorkerThread {
public:
    explicit WorkerThreadImpl(std::string name)
        : name_(std::move(name)), state_(std::make_shared<WorkerState>()) {}

    ~WorkerThreadImpl() override {
        WorkerState& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stopped = true;
        s.stateChanged.notify_all();
        if (s.running && !s.busy) {
            s.workAvailable.notify_one();
            s.stateChanged.wait(lock, [&] { return !s.running; });
        }
        std::deque<WorkerAction*> left;
        left.swap(s.queue);
        WorkerAction* runningJob = nullptr;
        if (s.busy && !left.empty()) {
            // The front entry is the running job: the thread still owns its reference.
            runningJob = left.front();
            left.pop_front();
            s.queue.push_back(runningJob);
            runningJob->worker_.store(nullptr, std::memory_order_release);
        }
        lock.unlock();
        for (WorkerAction* job : left) {
            job->worker_.store(nullptr, std::memory_order_release);
            job->releaseReference();
        }
    }

    void start() override {
        WorkerState& s = *state_;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) {
            try {
                std::thread(&WorkerThreadImpl::loop, state_, this).detach();
            } catch (const std::system_error&) {
                return; // no thread: the worker stays stopped
            }
            s.running = true;
            s.stopped = false;
        } else if (s.stopped) {
            s.stopped = false;
        }
        s.stateChanged.notify_all();
    }

    void stop() override {
        WorkerState& s = *state_;
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopped = true;
        s.stateChanged.notify_all();
    }

    void addJob(WorkerAction* job) override {
        if (!job) return;
        WorkerState& s = *state_;
        job->addReference();
        job->worker_.store(this, std::memory_order_release);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.queue.push_back(job);
        s.workAvailable.notify_one();
    }

    bool waitForJob(WorkerAction* job) override {
        WorkerState& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stateChanged.wait(lock, [&] { return (job && job->isDone()) || s.stopped; });
        return s.stopped;
    }

    bool waitWhileStopped() override {
        WorkerState& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stateChanged.wait(lock, [&] { return !s.stopped; });
        return s.stopped;
    }

    bool waitUntilIdle() override {
        WorkerState& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stateChanged.wait(lock, [&] { return s.queue.empty() || s.stopped; });
        return s.stopped;
    }

private:
    // `self` is only used to compare with a job's worker; the thread never
    // dereferences it, since the worker may be gone while a job runs.
    static void loop(std::shared_ptr<WorkerState> state, WorkerThread* self) {
        WorkerState& s = *state;
        std::unique_lock<std::mutex> lock(s.mutex);
        while (!s.stopped) {
            s.stateChanged.notify_all();
            while (s.queue.empty() && !s.stopped) s.workAvailable.wait(lock);
            if (s.stopped) break;
            WorkerAction* job = s.queue.front();
            s.busy = true;
            lock.unlock();
            job->run();
            job->done_.store(true, std::memory_order_release);
            WorkerThread* expected = self;
            job->worker_.compare_exchange_strong(expected, nullptr);
            job->releaseReference();
            lock.lock();
            s.busy = false;
            s.queue.pop_front();
        }
        s.running = false;
        s.stateChanged.notify_all();
    }

    std::string name_;
    std::shared_ptr<WorkerState> state_;
};

std::unique_ptr<WorkerThread> newWorkerThread(const std::string& name) {
    return std::make_unique<WorkerThreadImpl>(name);
}

} // namespace kestel
