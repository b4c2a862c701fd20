#include "registry_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/process.h"
#include "platform/registry.h"
#include "reg_file_format.h"

namespace platform::reg {
namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the close error, which for a written file can be a write error.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Errors of creating or replacing the hive file. ENOENT here means a file system that
// refuses new entries (a missing parent folder is created before).
long statusOf(int err) {
    switch (err) {
        case ENOENT:
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOTDIR:
        case EEXIST:
        case EISDIR:
            return REG_STATUS_ACCESS_DENIED;
        case ENOMEM:
            return REG_STATUS_NOT_ENOUGH_MEMORY;
        default:
            return REG_STATUS_WRITE_FAULT;
    }
}

bool lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Takes a shared lock, polling until `waitMs` have passed. False when it was not obtained.
bool lockShared(int fd, uint32_t waitMs) {
    const uint64_t deadline = tickCountMs() + waitMs;
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const uint64_t now = tickCountMs();
        if (now >= deadline)
            return false;
        sleepMs(static_cast<uint32_t>(std::min<uint64_t>(10, deadline - now)));
    }
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates `dir` and its missing parents with `mode` (not narrowed by the umask). Leaves
// errno set on failure.
bool makeFolders(const std::string& dir, mode_t mode) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), mode) == 0) {
            if (::chmod(part.c_str(), mode) != 0)
                return false;
        } else {
            if (errno != EEXIST)
                return false;
            struct stat st;
            if (::stat(part.c_str(), &st) != 0)
                return false;
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        }
        if (slash == std::string::npos)
            return true;
    }
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::string errorText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

Hive::FileId Hive::idOf(const struct stat& st) {
    return FileId{true, st.st_dev, st.st_ino, st.st_size,
                  int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {
std::atomic<RegDiagnostics> gDiagnostics{nullptr};
}  // namespace

void reportDiagnostic(const std::string& text) {
    if (RegDiagnostics sink = gDiagnostics.load())
        sink(text.c_str());
}

Hive::Hive(std::string path, std::string_view rootName, bool privateFile)
    : path_(std::move(path)),
      lockPath_(path_.empty() ? std::string() : path_ + ".lock"),
      rootName_(rootName),
      private_(privateFile) {}

// The mode a written file gets: the current file's, or the default for a new one; a private
// hive never keeps group or other bits.
mode_t Hive::fileMode(const Content& current) const {
    mode_t mode = current.id.exists ? current.mode : (private_ ? 0600 : 0644);
    return private_ ? mode & 0700 : mode;
}

Hive::Content Hive::load() const {
    Content c;
    c.tree = std::make_shared<const Tree>();
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return c;  // a missing hive is an empty one
        c.problem = errorText("cannot open the hive file", err);
        c.status = err == EACCES ? REG_STATUS_ACCESS_DENIED : REG_STATUS_BADDB;
        return c;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        c.problem = errorText("cannot read the hive file", errno);
        c.status = REG_STATUS_BADDB;
        return c;
    }
    c.id = idOf(st);
    c.mode = st.st_mode & 07777;
    c.status = REG_STATUS_BADDB;
    if (!S_ISREG(st.st_mode)) {
        c.problem = "the hive file is not a regular file";
        return c;
    }
    // Read to the end rather than trusting st_size; stop one byte past the cap.
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            c.problem = errorText("cannot read the hive file", errno);
            return c;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxHiveFileBytes)
            break;
    }
    auto tree = std::make_shared<Tree>();
    if (!parseHive(text, rootName_, tree.get(), &c.problem))
        return c;
    c.tree = std::move(tree);
    c.status = REG_STATUS_OK;
    return c;
}

void Hive::refresh(std::string* note) {
    struct stat st;
    FileId now;
    if (::stat(path_.c_str(), &st) == 0) {
        now = idOf(st);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        cached_ = false;  // cannot tell whether it changed: load again
    }
    if (cached_ && now == cache_.id)
        return;

    // The shared lock keeps a reload from mixing with a writer that does not replace the
    // file atomically (an administrator's tool, say). Without a lock file, or when the lock
    // is held too long, read unlocked: our own writers rename, so the read is consistent
    // anyway, and a reader must not hang on a lock any local user can take.
    Fd lockFd(::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (lockFd.get() >= 0 && !lockShared(lockFd.get(), kReaderLockWaitMs)) {
        *note = "registry: " + lockPath_ + " stayed locked for " + std::to_string(kReaderLockWaitMs) +
                " ms; the hive is read without the lock.\n";
    }
    cache_ = load();
    cached_ = true;
}

std::shared_ptr<const Tree> Hive::read() {
    std::string note;
    std::shared_ptr<const Tree> tree;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        refresh(&note);
        tree = cache_.tree;
    }
    if (!note.empty())
        reportDiagnostic(note);  // outside the lock: the sink may read the registry itself
    return tree;
}

std::string Hive::problem() {
    std::string note;
    std::string problem;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        refresh(&note);
        problem = cache_.problem;
    }
    if (!note.empty())
        reportDiagnostic(note);
    return problem;
}

long Hive::modify(const Change& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (bool folderMade = false;;) {
        const mode_t lockMode = private_ ? 0600 : 0644;
        Fd lockFd(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, lockMode));
        if (struct stat st; lockFd.get() >= 0 && ::fstat(lockFd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
                            (st.st_mode & 07777) != lockMode) {
            ::fchmod(lockFd.get(), lockMode);  // readers need it whatever the umask was
        }
        if (lockFd.get() < 0) {
            int err = errno;
            if (err != ENOENT || folderMade)
                return statusOf(err);
            // No folder, so no hive file: see on an empty hive whether anything is to be
            // written before creating the folder.
            Tree empty;
            bool changed = false;
            long status = change(empty, &changed);
            if (status != REG_STATUS_OK || !changed)
                return status;
            if (!makeFolders(folderOf(path_), private_ ? 0700 : 0755))
                return statusOf(errno);
            folderMade = true;
            continue;
        }
        if (!lockFile(lockFd.get(), LOCK_EX))
            return REG_STATUS_WRITE_FAULT;

        Content current = load();
        cache_ = current;
        cached_ = true;
        if (current.status != REG_STATUS_OK)
            return current.status;  // never overwrite a broken hive

        Tree tree = *current.tree;
        bool changed = false;
        long status = change(tree, &changed);
        if (status != REG_STATUS_OK || !changed)
            return status;

        std::string text = writeHive(tree, rootName_);
        if (text.size() > kMaxHiveFileBytes)
            return REG_STATUS_WRITE_FAULT;
        FileId written;
        const mode_t mode = fileMode(current);
        status = writeFile(text, current.id, mode, &written);
        if (status != REG_STATUS_OK)
            return status;
        cache_ = Content{written, std::make_shared<const Tree>(std::move(tree)), std::string(), mode, REG_STATUS_OK};
        return REG_STATUS_OK;
    }
}

long Hive::writeFile(const std::string& text, const FileId& previous, mode_t mode, FileId* written) const {
    std::string temp = path_ + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return statusOf(errno);

    // A later mtime than the file it replaces, even within one clock tick.
    int64_t mtime = nowNs();
    if (previous.exists && mtime <= previous.mtimeNs)
        mtime = previous.mtimeNs + 1;
    const timespec times[2] = {{mtime / 1000000000, mtime % 1000000000},
                               {mtime / 1000000000, mtime % 1000000000}};

    struct stat st;
    bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0 &&
              ::futimens(fd.get(), times) == 0 && ::fstat(fd.get(), &st) == 0;
    int err = errno;
    if (ok) {
        ok = fd.close();
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return statusOf(err);
    }
    *written = idOf(st);

    // Make the rename itself durable.
    Fd folder(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return REG_STATUS_OK;
}

}  // namespace platform::reg

namespace platform {

void setRegDiagnostics(RegDiagnostics sink) {
    reg::gDiagnostics.store(sink);
}

}  // namespace platform
