#pragma once
// Host system calls on the simulation thread that may hold it for good (an open of a FIFO nobody
// writes, a read of a pipe that never speaks), left when another thread hands the simulation
// thread work (a stop, a debugger's call): the thread is sent a signal whose handler lets the
// system call fail with EINTR, again until it has left the call, so that a signal landing just
// before the system call is not lost.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include <pthread.h>

namespace kestel {

class HostCallGate {
public:
    using Call = long (*)(void* context);
    // `pending` tells, on the simulation thread, whether work waits for it.
    explicit HostCallGate(std::function<bool()> pending) : pending_(std::move(pending)) {}

    // On the simulation thread: the result of `call(context)`, or -1 with errno EINTR when work
    // was pending before the call or came while the call waited and nothing was done.
    long make(Call call, void* context);
    // From the thread that has just handed over the work (thread-safe): lets the call in progress
    // go, waiting a bounded time for its thread to leave it; answers at once when none is.
    void interrupt();

private:
    std::function<bool()> pending_;
    std::mutex mutex_;
    std::condition_variable left_;
    pthread_t thread_{};
    uint64_t calls_ = 0;  // the calls made so far: an interrupt lets only the one in progress go
    std::atomic<bool> inCall_{false};
};

} // namespace kestel
