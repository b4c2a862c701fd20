/*
 * Runs a thread that splits a descriptor's bytes into lines, then reports each line and finally
 * the end through the callbacks. The constructor creates a wake-up pipe so that stop() can
 * interrupt the blocking poll. If pipe2 fails, run() polls with a 100 ms timeout instead. stop()
 * sets stopping_, writes one byte to the pipe and joins the thread. The destructor calls stop()
 * before closing the pipe.
 */
#include "line_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace presenter {

LineReader::LineReader(int fd, LineHandler onLine, EndHandler onEnd)
    : fd_(fd), onLine_(std::move(onLine)), onEnd_(std::move(onEnd))
{
    if (pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

LineReader::~LineReader()
{
    stop();
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void LineReader::start()
{
    // A second call while the thread is joinable does nothing.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void LineReader::stop()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char byte = 0;
        ssize_t ignored = write(wake_[1], &byte, 1);
        (void)ignored;
    }
    thread_.join();
}

void LineReader::run()
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Without the wake-up pipe the thread looks at the stop flag every 100 ms.
        const int count = wake_[0] >= 0 ? 2 : 1;
        const int ready = poll(fds, count, count == 2 ? -1 : 100);
        // The flag is checked right after poll, so once stop() is asked, neither line nor end
        // callbacks run again.
        if (stopping_)
            return;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Any other poll error ends reading and still reports a pending line and the end.
            break;
        }
        // When only the wake-up pipe is ready, nothing is read from `fd_`.
        if (ready == 0 || fds[0].revents == 0)
            continue;
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // n == 0 is end of input, and any other read error is treated the same way.
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // Example: "ab\ncd" calls onLine_("ab") and leaves "cd" pending for the next read. The
        // '\n' is dropped and a '\r' is kept.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            onLine_(pending.substr(start, nl - start));
        pending.erase(0, start);
    }
    // A last line without '\n' is still delivered before the end callback.
    if (!pending.empty())
        onLine_(std::move(pending));
    onEnd_();
}

} // namespace presenter
