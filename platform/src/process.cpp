// Process facts and services on POSIX.
#include "platform/process.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "build_version.h"

namespace platform {

// Built from the version macros in build_version.h, so the result is fixed when the program is
// compiled.
ProductVersion productVersion() {
    return {TESMAR_VERSION_MAJOR, TESMAR_VERSION_MINOR, TESMAR_VERSION_BUILD, TESMAR_VERSION_REVISION};
}

// Always returns no version on this platform, whatever path is given.
std::optional<ProductVersion> driverLibraryVersion(const std::string&) { return std::nullopt; }

// dladdr names the file of the loaded object that contains the address, and realpath resolves
// links in that name; if resolving fails, the unresolved name is returned, and an address in no
// loaded object gives an empty string.
std::string modulePath(const void* addressInside) {
    Dl_info info{};
    if (::dladdr(addressInside, &info) == 0 || info.dli_fname == nullptr) return std::string();
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return info.dli_fname;
}

std::string hostProgramPath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length;
    // failure or an empty link gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string fileNameOf(const std::string& path) {
    // Both '/' and '\' count as separators, so "a/b\c.txt" gives "c.txt"; a path with neither
    // comes back whole, and a trailing separator gives an empty name.
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

uint32_t processId() { return static_cast<uint32_t>(::getpid()); }

// The kernel's thread id from the gettid system call, the number tools such as ps show for a
// thread.
uint64_t threadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

std::optional<std::string> getEnv(const char* name) {
    // secure_getenv returns null when the process runs in secure-execution mode (set-user-ID and
    // the like), so every variable then reads as unset.
    const char* value = ::secure_getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string homeOfUser() {
    // sysconf may answer -1, hence the 4096-byte start; on ERANGE the buffer doubles up to 1 MiB,
    // and past that an empty string is returned.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
        return found->pw_dir;
    }
}

std::string appDataFolder() {
    // Order of choice: APPDATA, then XDG_DATA_HOME, then HOME (or the password entry) plus
    // "/.local/share"; empty variables are skipped, and folder-creation results are ignored, so
    // the returned path may not exist.
    if (auto appData = getEnv("APPDATA"); appData && !appData->empty()) return *appData;
    if (auto xdg = getEnv("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
    std::string home;
    if (auto h = getEnv("HOME"); h && !h->empty()) {
        home = *h;
    } else {
        home = homeOfUser();
    }
    if (home.empty()) return std::string();
    const std::string local = home + "/.local";
    createDirectory(local);
    const std::string share = local + "/share";
    createDirectory(share);
    return share;
}

bool createDirectory(const std::string& path) {
    // Exactly 0700: the umask may narrow the mode given to mkdir, never widen it.
    if (::mkdir(path.c_str(), 0700) == 0) return ::chmod(path.c_str(), 0700) == 0;
    struct stat st {};
    // An existing directory counts as success and keeps its current mode; an existing
    // non-directory fails.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRemoteSession() {
    auto ssh = getEnv("SSH_CONNECTION");
    return ssh.has_value() && !ssh->empty();
}

bool isRemotelyControlled() { return false; }

bool debugOutputEnabled() {
    // Read once, at the first call; any value, even an empty one, turns output on for the rest of
    // the process.
    static const bool enabled = getEnv("TESMAR_DEBUG_OUTPUT").has_value();
    return enabled;
}

void debugOutput(const std::string& text) {
    if (!debugOutputEnabled()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    // A newline is added unless the text already ends in one, so empty text writes a blank line.
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

uint64_t tickCountMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic clock, unaffected by changes to the wall clock: tv_sec 2 and tv_nsec 345678901
    // give 2345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void sleepMs(uint32_t ms) {
    // 1500 ms becomes {1 s, 500000000 ns}.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so a sleep cut short by a signal resumes
    // for the remainder only.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// RTLD_NOW resolves every symbol at load, so a library with missing symbols fails here (null)
// rather than at first call; RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
void* loadLibrary(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* librarySymbol(void* library, const char* name) {
    return library == nullptr ? nullptr : ::dlsym(library, name);
}

void freeLibrary(void* library) {
    if (library != nullptr) ::dlclose(library);
}

}  // namespace platform
