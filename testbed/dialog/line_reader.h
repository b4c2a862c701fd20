// Reads lines from a file descriptor on a thread of its own, so that the GUI
// never waits for the module. Each complete line, and the end of the input,
// are handed to the callbacks on the reader thread; the callbacks forward them
// to the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace presenter {

class LineReader {
public:
    using LineHandler = std::function<void(std::string)>;
    using EndHandler = std::function<void()>;

    LineReader(int fd, LineHandler onLine, EndHandler onEnd);
    ~LineReader(); // stops and joins the thread
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    void start();
    void stop();

private:
    void run();

    int fd_;
    int wake_[2] = {-1, -1};
    LineHandler onLine_;
    EndHandler onEnd_;
    std::atomic<bool> stopping_{false}; // asked to stop: the GUI is going away, report nothing more
    std::thread thread_;
};

} // namespace presenter
