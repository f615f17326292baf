#include "engine/host_call_gate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace kestel {

namespace {

// Only sent to a thread inside a call; its handler does nothing but end the system call.
int hostCallSignal() { return SIGRTMIN; }

void endsTheSystemCall(int) {}

// The handler is installed for the process, without SA_RESTART, and the signal let through on the
// calling thread, which may have inherited a mask that blocks it.
void prepareThread() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = endsTheSystemCall;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(hostCallSignal(), &action, nullptr);
    });
    thread_local bool unblocked = false;
    if (unblocked) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, hostCallSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    unblocked = true;
}

// A call that no signal ends (the host's own uninterruptible wait) is given up on after this: the
// work waits for it, as it did before there was a gate.
constexpr auto kMostWait = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::milliseconds(50);

}  // namespace

long HostCallGate::make(Call call, void* context) {
    prepareThread();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = pthread_self();
        ++calls_;
        inCall_.store(true, std::memory_order_relaxed);
    }
    // Against interrupt()'s fence: either the work is seen pending here, or the call is seen there.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    long result = -1;
    int error = EINTR;
    while (!pending_()) {
        result = call(context);
        error = errno;
        if (result >= 0 || error != EINTR) break;
        result = -1;  // a signal that was not ours: the call is made again
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inCall_.store(false, std::memory_order_relaxed);
    }
    left_.notify_all();
    errno = error;
    return result;
}

void HostCallGate::interrupt() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!inCall_.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t call = calls_;
    const auto deadline = std::chrono::steady_clock::now() + kMostWait;
    std::chrono::milliseconds pause{1};
    while (inCall_.load(std::memory_order_relaxed) && calls_ == call &&
           std::chrono::steady_clock::now() < deadline) {
        pthread_kill(thread_, hostCallSignal());
        left_.wait_for(lock, pause);
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPause));
    }
}

}  // namespace kestel
