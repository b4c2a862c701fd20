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

#include "platform/process.h"
#include "platform/sync.h"

namespace platform {
namespace {

std::string lockFolder() {
    static const std::string folder = [] {
        const std::string primary = "/run/lock/tesmar-client";
        ::mkdir(primary.c_str(), 01777);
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

int openLockFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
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

WaitResult NamedMutex::wait(uint32_t timeoutMs) {
    if (m_ownedDepth > 0) {
        ++m_ownedDepth;
        return WaitResult::Signaled;
    }
    if (timeoutMs == WAIT_INFINITE) {
        if (flockRetry(m_ownerFd, LOCK_EX) != 0) return WaitResult::Failed;
        m_ownedDepth = 1;
        return WaitResult::Signaled;
    }
    const uint64_t deadline = tickCountMs() + timeoutMs;
    for (;;) {
        if (flockRetry(m_ownerFd, LOCK_EX | LOCK_NB) == 0) {
            m_ownedDepth = 1;
            return WaitResult::Signaled;
        }
        if (errno != EWOULDBLOCK) return WaitResult::Failed;
        const uint64_t now = tickCountMs();
        if (now >= deadline) return WaitResult::Timeout;
        sleepMs(static_cast<uint32_t>(std::min<uint64_t>(10, deadline - now)));
    }
}

bool NamedMutex::release() {
    if (m_ownedDepth == 0) return false;
    if (--m_ownedDepth == 0) flockRetry(m_ownerFd, LOCK_UN);
    return true;
}

}  // namespace platform
