// The presenter program: started without a shell for one window, spoken to over a pair
// of sockets on its standard input and output (sockets, so that writing to a presenter
// that died fails instead of raising SIGPIPE in the host process).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "presenter.h"
#include "protocol_text.h"

namespace platform::window_detail {
namespace {

constexpr int SEND_TIMEOUT_MS = 2000;
constexpr int EXIT_WAIT_MS = 2000;
constexpr size_t MAX_LINE = 64 * 1024;

class ProcessPresenter : public Presenter {
  public:
    ProcessPresenter(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {}
    ~ProcessPresenter() override {
        finish();
        wipe(m_input);
    }

    bool show(const std::vector<std::string>& description, PresenterEvent* ready, std::string* why) override {
        for (const auto& line : description)
            send(line);
        if (m_ended) {
            *why = "the presenter program does not accept the window";
            return false;
        }
        const uint64_t deadline = tickCountMs() + static_cast<uint64_t>(presenterReadyTimeoutMs());
        for (;;) {
            const uint64_t now = tickCountMs();
            if (now >= deadline) {
                *why = "the presenter program did not answer READY in time";
                m_unresponsive = true;
                return false;
            }
            PresenterEvent event;
            if (!next(&event, static_cast<int>(deadline - now)))
                continue;
            if (event.kind == PresenterEvent::Ended) {
                *why = "the presenter program ended before it showed the window";
                return false;
            }
            if (event.kind == PresenterEvent::Ready) {
                *ready = event;
                return true;
            }
            wipe(event.text);  // nothing but READY counts before the window is up
        }
    }

    void send(const std::string& line) override {
        if (m_ended || m_fd < 0)
            return;
        std::string data = line + "\n";
        size_t done = 0;
        const uint64_t deadline = tickCountMs() + SEND_TIMEOUT_MS;
        while (done < data.size()) {
            const ssize_t n =
                ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const uint64_t now = tickCountMs();
                pollfd p{m_fd, POLLOUT, 0};
                if (now < deadline && ::poll(&p, 1, static_cast<int>(deadline - now)) >= 0)
                    continue;
            }
            m_ended = true;  // died or stopped reading: the window counts as closed
            return;
        }
    }

    bool next(PresenterEvent* event, int timeoutMs) override {
        const uint64_t deadline = timeoutMs < 0 ? 0 : tickCountMs() + static_cast<uint64_t>(timeoutMs);
        for (;;) {
            if (takeLine(event))
                return true;
            if (m_ended || m_fd < 0) {
                *event = PresenterEvent{};
                return true;
            }
            int wait = -1;
            if (timeoutMs >= 0) {
                const uint64_t now = tickCountMs();
                if (now >= deadline)
                    return false;
                wait = static_cast<int>(deadline - now);
            }
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                return false;
            char buffer[4096];
            const ssize_t n = r > 0 ? ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0 || m_input.size() > MAX_LINE) {
                m_ended = true;
                continue;
            }
            m_input.append(buffer, static_cast<size_t>(n));
            std::memset(buffer, 0, sizeof buffer);
        }
    }

    void finish() override {
        if (m_fd >= 0) {
            send("DESTROY");
            ::shutdown(m_fd, SHUT_WR);
        }
        if (m_pid > 0) {
            int status = 0;
            // A program that never answered gets no time to say goodbye.
            const uint64_t deadline = tickCountMs() + (m_unresponsive ? 0 : EXIT_WAIT_MS);
            pid_t done = 0;
            while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && tickCountMs() < deadline)
                sleepMs(10);
            if (done == 0) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_ended = true;
    }

  private:
    // Takes one complete line from the input, if there is one. Unknown lines are skipped.
    bool takeLine(PresenterEvent* event) {
        for (;;) {
            const size_t end = m_input.find('\n');
            if (end == std::string::npos)
                return false;
            std::string line = m_input.substr(0, end);
            // Overwrite the consumed part before dropping it: it may hold typed digits.
            std::memset(m_input.data(), 0, end + 1);
            m_input.erase(0, end + 1);
            std::vector<std::string> words;
            const bool ok = splitLine(line, &words);
            wipe(line);
            if (ok && parse(words, event)) {
                wipe(words);
                return true;
            }
            wipe(words);
        }
    }

    static bool parse(std::vector<std::string>& w, PresenterEvent* e) {
        if (w.empty())
            return false;
        const std::string& k = w[0];
        auto num = [&](size_t i, long* v) { return i < w.size() && parseNumber(w[i], v); };
        *e = PresenterEvent{};
        if (k == "READY" && num(1, &e->x) && num(2, &e->y) && num(3, &e->width) && num(4, &e->height)) {
            e->kind = PresenterEvent::Ready;
        } else if (k == "TEXT" && num(1, &e->id) && w.size() >= 3) {
            e->kind = PresenterEvent::Text;
            e->text = w[2];
        } else if (k == "CHECK" && num(1, &e->id) && num(2, &e->x)) {
            e->kind = PresenterEvent::Check;
        } else if (k == "COMMAND" && num(1, &e->id)) {
            e->kind = PresenterEvent::Command;
        } else if (k == "CLOSE") {
            e->kind = PresenterEvent::Close;
        } else if (k == "MOVED" && num(1, &e->x) && num(2, &e->y)) {
            e->kind = PresenterEvent::Moved;
        } else if (k == "RESULT" && num(1, &e->id)) {
            e->kind = PresenterEvent::Result;
        } else if (k == "ACTIVE" && num(1, &e->x)) {
            e->kind = PresenterEvent::Active;
        } else {
            return false;
        }
        return true;
    }

    pid_t m_pid;
    int m_fd;
    // Also set by a foreground keeper's send on another thread.
    std::atomic<bool> m_ended{false};
    bool m_unresponsive = false;
    std::string m_input;
};

// What the program needs of the host's environment to reach the desktop in the user's
// language and look: nothing else, so that no loader or toolkit module variable of the
// host (LD_PRELOAD, GTK_MODULES, input methods) brings code into the process that
// sees the typed PIN, and no secret of the host is handed on.
constexpr const char* PASSED_VARIABLES[] = {
    "DISPLAY",         "WAYLAND_DISPLAY", "XAUTHORITY",      "HOME",           "USER",
    "LOGNAME",         "LANG",            "LANGUAGE",        "LC_ALL",         "LC_CTYPE",
    "LC_MESSAGES",     "LC_NUMERIC",      "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
    "XDG_DATA_HOME",   "XDG_DATA_DIRS",   "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "GTK_THEME",
    "DBUS_SESSION_BUS_ADDRESS",
};
constexpr const char* FIXED_PATH = "PATH=/usr/bin:/bin";

std::vector<std::string> presenterEnvironment() {
    std::vector<std::string> entries{FIXED_PATH};
    for (const char* name : PASSED_VARIABLES) {
        if (const auto value = getEnv(name))
            entries.push_back(std::string(name) + "=" + *value);
    }
    return entries;
}

}  // namespace

std::unique_ptr<Presenter> makeProcessPresenter(const std::string& program, std::string* why) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *why = std::string("no channel to the presenter program: ") + std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The program gets no other descriptor of the host (card connections, files).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling whatever the host program set.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A process group of its own, so that killing an unresponsive presenter also ends
    // whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    std::vector<std::string> environment = presenterEnvironment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        *why = "the presenter program " + program + " cannot be started: " + std::strerror(rc);
        return nullptr;
    }
    return std::make_unique<ProcessPresenter>(pid, fds[0]);
}

}  // namespace platform::window_detail
