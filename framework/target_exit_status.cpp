#include "framework/target_exit_status.h"

#include <atomic>

namespace kestel {

namespace {
std::atomic<bool> recorded{false};
std::atomic<int> recordedStatus{0};
} // namespace

void recordTargetExitStatus(int status) {
    recordedStatus.store(status, std::memory_order_relaxed);
    recorded.store(true, std::memory_order_release);
}

bool targetExitStatus(int& status) {
    if (!recorded.load(std::memory_order_acquire)) return false;
    status = recordedStatus.load(std::memory_order_relaxed);
    return true;
}

void clearTargetExitStatus() { recorded.store(false, std::memory_order_release); }

int processExitCodeFor(int status) {
    const int low = status & 0xFF;
    return low != 0 ? low : (status != 0 ? 1 : 0);
}

} // namespace kestel
