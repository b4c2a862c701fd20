// Named mutex across processes, built on flock(2).
//
// Each name has two lock files in the lock folder:
//   <name>.exists  every open handle holds a shared lock on it, so "does the mutex
//                  exist" is "can nobody else be holding a shared lock";
//   <name>.owner   the owner holds an exclusive lock on it.
// flock locks go away when the descriptor is closed or the process dies, which gives
// the abandoned-mutex behaviour of Windows for free.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/sync.h"

namespace platform {
namespace {

// The shared folder must be world-writable and sticky (like /tmp) whatever the umask,
// or a second user would fall back to a folder of its own and "Global\\" names would not
// be shared between users.
constexpr mode_t kSharedFolderMode = 01777;

std::string lockFolder() {
    static const std::string folder = [] {
        const std::string primary = "/run/lock/tesmar-client";
        if (::mkdir(primary.c_str(), kSharedFolderMode) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::lstat(primary.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                (st.st_mode & 07777) != kSharedFolderMode) {
                ::chmod(primary.c_str(), kSharedFolderMode);
            }
        }
        if (::access(primary.c_str(), W_OK | X_OK) == 0) return primary;
        if (auto runtime = getEnv("XDG_RUNTIME_DIR")) {
            std::string fallback = *runtime + "/tesmar-client";
            ::mkdir(fallback.c_str(), 0700);
            if (::access(fallback.c_str(), W_OK | X_OK) == 0) return fallback;
        }
        return std::string();
    }();
    return folder;
}

// Maps a mutex name to a file name: the "Global\" or "Local\" prefix is dropped and
// every character that could leave the lock folder or confuse the shell is replaced.
std::string fileStem(const std::string& name) {
    std::string stem = name;
    for (const char* prefix : {"Global\\", "Local\\"}) {
        const std::string p(prefix);
        if (stem.compare(0, p.size(), p) == 0) {
            stem.erase(0, p.size());
            break;
        }
    }
    for (char& c : stem) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == ' ' || c == '.';
        if (!plain) c = '_';
    }
    if (stem.empty() || stem[0] == '.') stem.insert(0, "_");
    return stem;
}

// Lock files are opened by every user of the mutex: the creator makes them 0666 whatever
// its umask. flock needs no write access, so a file another user made narrower is still
// used read-only.
int openLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0666) != 0666) ::fchmod(fd, 0666);
    return fd;
}

int flockRetry(int fd, int op) {
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

NamedMutex::NamedMutex(std::string name, int existsFd, int ownerFd)
    : m_name(std::move(name)), m_existsFd(existsFd), m_ownerFd(ownerFd) {}

NamedMutex::~NamedMutex() {
    ::close(m_ownerFd);
    ::close(m_existsFd);
}

bool NamedMutex::exists(const std::string& name) {
    const std::string folder = lockFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + fileStem(name) + ".exists";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool heldElsewhere = flockRetry(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return heldElsewhere;
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool initialOwner,
                                               bool* alreadyExisted) {
    const std::string folder = lockFolder();
    if (folder.empty() || name.empty()) return nullptr;
    const std::string stem = folder + "/" + fileStem(name);
    const bool existed = exists(name);
    const int existsFd = openLockFile(stem + ".exists");
    if (existsFd < 0) return nullptr;
    if (flockRetry(existsFd, LOCK_SH) != 0) {
        ::close(existsFd);
        return nullptr;
    }
    const int ownerFd = openLockFile(stem + ".owner");
    if (ownerFd < 0) {
        ::close(existsFd);
        return nullptr;
    }
    if (alreadyExisted) *alreadyExisted = existed;
    std::unique_ptr<NamedMutex> mutex(new NamedMutex(name, existsFd, ownerFd));
    if (initialOwner) mutex->wait(0);
    return mutex;
}

// Ownership belongs to a thread, as with a Windows mutex: the owning thread may wait
// again (counted), other threads of this process wait for its release like threads of
// other processes do. The flock itself is per handle, so threads take turns at it through
// m_owner, which a thread claims before it asks for the flock.
WaitResult NamedMutex::wait(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    const bool infinite = timeoutMs == WAIT_INFINITE;
    const uint64_t deadline = infinite ? 0 : tickCountMs() + timeoutMs;
    {
        std::unique_lock<std::mutex> lock(m_state);
        if (m_owner == self) {
            if (m_ownedDepth == UINT32_MAX) return WaitResult::Failed;
            ++m_ownedDepth;
            return WaitResult::Signaled;
        }
        while (m_owner != std::thread::id()) {
            if (infinite) {
                m_released.wait(lock);
                continue;
            }
            const uint64_t now = tickCountMs();
            if (now >= deadline) return WaitResult::Timeout;
            m_released.wait_for(lock, std::chrono::milliseconds(deadline - now));
        }
        m_owner = self;  // claimed: other threads wait until we own it or give up
    }
    const WaitResult result = lockOwnerFile(infinite, deadline);
    std::lock_guard<std::mutex> lock(m_state);
    if (result == WaitResult::Signaled) {
        m_ownedDepth = 1;
    } else {
        m_owner = std::thread::id();
        m_released.notify_one();
    }
    return result;
}

WaitResult NamedMutex::lockOwnerFile(bool infinite, uint64_t deadline) {
    if (infinite) return flockRetry(m_ownerFd, LOCK_EX) == 0 ? WaitResult::Signaled : WaitResult::Failed;
    for (;;) {
        if (flockRetry(m_ownerFd, LOCK_EX | LOCK_NB) == 0) return WaitResult::Signaled;
        if (errno != EWOULDBLOCK) return WaitResult::Failed;
        const uint64_t now = tickCountMs();
        if (now >= deadline) return WaitResult::Timeout;
        sleepMs(static_cast<uint32_t>(std::min<uint64_t>(10, deadline - now)));
    }
}

bool NamedMutex::release() {
    std::lock_guard<std::mutex> lock(m_state);
    if (m_owner != std::this_thread::get_id() || m_ownedDepth == 0) return false;
    if (--m_ownedDepth == 0) {
        flockRetry(m_ownerFd, LOCK_UN);
        m_owner = std::thread::id();
        m_released.notify_one();
    }
    return true;
}

}  // namespace platform
