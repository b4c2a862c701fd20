// Unnamed semaphore with a maximum count and timed waits.
#include "platform/sync.h"

#include <chrono>

namespace platform {

// An initial count above the maximum is clamped, so (5, 3) starts at 3.
Semaphore::Semaphore(uint32_t initialCount, uint32_t maximumCount)
    : m_count(initialCount > maximumCount ? maximumCount : initialCount), m_max(maximumCount) {}

WaitResult Semaphore::wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate form waits again after spurious wakeups and returns only once a count is
    // available.
    auto available = [this] { return m_count > 0; };
    if (timeoutMs == WAIT_INFINITE) {
        m_cv.wait(lock, available);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), available)) {
        return WaitResult::Timeout;
    }
    --m_count;
    return WaitResult::Signaled;
}

bool Semaphore::release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At the maximum the release is refused with false, and no waiter is woken.
        if (m_count >= m_max) return false;
        ++m_count;
    }
    m_cv.notify_one();
    return true;
}

}  // namespace platform
