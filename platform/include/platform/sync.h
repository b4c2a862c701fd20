// Synchronisation objects with Windows semantics: a recursive critical section, an
// unnamed semaphore and an unnamed mutex with timed waits, and a named mutex shared
// between processes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Whether this is a ThreadSanitizer build (GCC names it one way, clang the other).
#if defined(__SANITIZE_THREAD__)
#define PLATFORM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_THREAD_SANITIZER 1
#endif
#endif

namespace platform {

constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

enum class WaitResult { Signaled, Timeout, Abandoned, Failed };

// Recursive lock, like a Win32 critical section.
class CriticalSection {
public:
    void enter() { m_mutex.lock(); }
    bool tryEnter() { return m_mutex.try_lock(); }
    void leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Scoped enter/leave for CriticalSection.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : m_cs(cs) { m_cs.enter(); }
    ~CriticalSectionLock() { m_cs.leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& m_cs;
};

// Counting semaphore with a maximum count, like CreateSemaphore.
class Semaphore {
public:
    Semaphore(uint32_t initialCount, uint32_t maximumCount);
    WaitResult wait(uint32_t timeoutMs = WAIT_INFINITE);
    // Fails (false) when the count would exceed the maximum.
    bool release();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint32_t m_count;
    uint32_t m_max;
};

// Unnamed mutex with a timed wait, owned by the thread that obtained it (recursive for
// that thread, like a Win32 mutex).
class TimedMutex {
public:
    WaitResult wait(uint32_t timeoutMs = WAIT_INFINITE) {
        if (timeoutMs == WAIT_INFINITE) {
            m_mutex.lock();
            return WaitResult::Signaled;
        }
#if defined(PLATFORM_THREAD_SANITIZER)
        // try_lock_for waits in pthread_mutex_clocklock, which ThreadSanitizer (GCC 12,
        // clang 14) does not intercept: it would miss the lock and report its release as
        // a fault. A deadline on the system clock waits in pthread_mutex_timedlock instead.
        const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs);
        return m_mutex.try_lock_until(deadline) ? WaitResult::Signaled : WaitResult::Timeout;
#else
        return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? WaitResult::Signaled
                                                                           : WaitResult::Timeout;
#endif
    }
    void release() { m_mutex.unlock(); }

private:
    std::recursive_timed_mutex m_mutex;
};

// Mutex named across processes. POSIX: lock files in /run/lock/tesmar-client (or
// $XDG_RUNTIME_DIR/tesmar-client when that is not writable); a "Global\" prefix is
// dropped. Every open handle marks the mutex as existing; ownership is an exclusive
// lock released by `release`, by closing the handle or by the death of the holder.
// Ownership belongs to the waiting thread: it may wait again (counted), other threads
// wait for its release, and only it can release.
class NamedMutex {
public:
    // Creates or opens the mutex; none when the lock folder cannot be used.
    // `alreadyExisted` tells whether another handle (of any process) had it open.
    static std::unique_ptr<NamedMutex> create(const std::string& name, bool initialOwner,
                                              bool* alreadyExisted = nullptr);
    // Whether any process currently has a handle to the named mutex (OpenMutex succeeds).
    static bool exists(const std::string& name);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    WaitResult wait(uint32_t timeoutMs = WAIT_INFINITE);
    bool release();
    const std::string& name() const { return m_name; }

private:
    NamedMutex(std::string name, int existsFd, int ownerFd);
    WaitResult lockOwnerFile(bool infinite, uint64_t deadline);
    std::string m_name;
    int m_existsFd;
    int m_ownerFd;
    std::mutex m_state;  // guards the owner and the depth
    std::condition_variable m_released;
    std::thread::id m_owner;  // the owning thread, or the one asking for the lock file
    uint32_t m_ownedDepth = 0;
};

}  // namespace platform
