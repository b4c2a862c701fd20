/*
 * Implements the trace-file writer. The constructor picks a fresh UTC-stamped name and creates
 * that file exclusively. Every later write, indentation change, flush or timestamp switch waits at
 * most one second for m_mutex and is silently dropped when the wait fails. writeLocked adds the
 * optional time stamp, thread id and indentation only after output that ended a line, so several
 * writes can build one line.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "platform/process.h"
#include "vex_exception.h"

namespace {
constexpr uint32_t WRITER_WAIT_MS = 1000;
constexpr int MAX_INDENT = 100;
// Names tried when the generated one is taken: the name itself, then "_2" to "_100".
constexpr int MAX_NAME_ATTEMPTS = 100;
}  // namespace

// "trace.txt" gives "trace_<date>_<time>.txt"; a name without a dot gets the extension "log".
std::string CReport::generatedName(const std::string& requestedName, time_t utcNow) {
    std::string base = requestedName;
    std::string extension = "log";
    const auto dot = requestedName.rfind('.');
    if (dot != std::string::npos) {
        base = requestedName.substr(0, dot);
        extension = requestedName.substr(dot + 1);
    }
    tm utc{};
    gmtime_r(&utcNow, &utc);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "_%Y-%m-%d_%H-%M-%S.", &utc);
    return base + stamp + extension;
}

// Attempt 3 on "t_<stamp>.log" gives "t_<stamp>_3.log"; the suffix goes before the last dot.
std::string CReport::collisionName(const std::string& generated, int attempt) {
    if (attempt <= 1) return generated;
    const auto dot = generated.rfind('.');
    const std::string suffix = "_" + std::to_string(attempt);
    if (dot == std::string::npos) return generated + suffix;
    return generated.substr(0, dot) + suffix + generated.substr(dot);
}

CReport::CReport(const std::string& requestedName) {
    // A new file of our own, readable by its owner only: never truncate the trace of
    // another process that opened its file in the same second; take the next free name.
    const std::string generated = generatedName(requestedName, time(nullptr));
    int fd = -1;
    for (int attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        m_fileName = collisionName(generated, attempt);
        fd = open(m_fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Only EEXIST moves on to the next name; any other error ends the loop at once.
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd >= 0) {
        // Sets the mode explicitly, since the umask may have changed the mode passed to open.
        fchmod(fd, 0600);
        m_file = fdopen(fd, "w");
        if (m_file == nullptr) close(fd);
    }
    if (m_file == nullptr) {
        throw Vex::CNoSuchObjectException("CReport::CReport",
                                          "Datei: " + m_fileName + " kann nicht geöffnet werden.\n");
    }
    // Bottom entry of the indentation stack; popIndent never removes it, so back() always has a
    // value.
    m_indent.push_back(0);
}

CReport::~CReport() {
    if (m_file != nullptr) fclose(m_file);
}

void CReport::writeLocked(const char* text, size_t length) {
    // Only one prefix per call: lines after a newline inside the same text get none, and the next
    // call starts with one.
    if (m_lineStart) {
        if (m_timestamps) {
            const time_t now = time(nullptr);
            tm local{};
            localtime_r(&now, &local);
            char stamp[64];
            const size_t n = strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
            fwrite(stamp, 1, n, m_file);
            fprintf(m_file, " (%" PRIu64 ") ", platform::threadId());
        }
        for (int i = 0; i < m_indent.back(); ++i) fputc(' ', m_file);
        m_lineStart = false;
    }
    fwrite(text, 1, length, m_file);
    if (memchr(text, '\n', length) != nullptr) m_lineStart = true;
}

void CReport::write(int level, const char* text) {
    if (text == nullptr) return;
    write(level, text, strlen(text));
}

void CReport::write(int level, const void* bytes, size_t count) {
    // A level is written when it is at most m_level, which defaults to 128.
    if (!wants(level) || m_file == nullptr) return;
    if (m_mutex.wait(WRITER_WAIT_MS) != platform::WaitResult::Signaled) return;
    writeLocked(static_cast<const char*>(bytes), count);
    m_mutex.release();
}

void CReport::writeHex(int level, uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "%X", value);
    write(level, text);
}

void CReport::writeAddress(int level, const void* address) {
    char text[24];
    snprintf(text, sizeof(text), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(address));
    write(level, text);
}

void CReport::pushIndent(int step) {
    if (m_mutex.wait(WRITER_WAIT_MS) != platform::WaitResult::Signaled) return;
    const int next = m_indent.back() + step;
    // Steps that would leave 0..99 are dropped without pushing.
    if (next >= 0 && next < MAX_INDENT) m_indent.push_back(next);
    m_mutex.release();
}

void CReport::popIndent() {
    if (m_mutex.wait(WRITER_WAIT_MS) != platform::WaitResult::Signaled) return;
    if (m_indent.size() > 1) m_indent.pop_back();
    m_mutex.release();
}

void CReport::flush() {
    if (m_mutex.wait(WRITER_WAIT_MS) != platform::WaitResult::Signaled) return;
    fflush(m_file);
    m_mutex.release();
}

// Returns the previous level.
int CReport::setLevel(int level) { return m_level.exchange(level); }

void CReport::setTimestamps(bool on) {
    if (m_mutex.wait(WRITER_WAIT_MS) != platform::WaitResult::Signaled) return;
    m_timestamps = on;
    m_mutex.release();
}
