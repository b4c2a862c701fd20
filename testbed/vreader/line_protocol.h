// The line protocol between the virtual reader driver (inside pcscd), the command-line
// tool and the reader server that holds the simulated cards. One request per line,
// one answer line; byte strings travel as upper-case hexadecimal.
//
//   PRESENT <i>                 -> YES | NO   (also SCARD_ATTR_ICC_PRESENCE)
//   POWER <i> UP|RESET|DOWN     -> ATR <hex> | OK | NOCARD
//   TRANSMIT <i> <hex>          -> DATA <hex> | NOCARD | ERROR
//   CONTROL <i> <code> <hex>    -> DATA <hex> | UNSUPPORTED   (SCardControl; PIN pad)
//   PINPAD <i> <features>       -> OK | ERR <reason>   (see pinpad.h; "none" removes it)
//   KEYS <i> <keys>             -> OK | ERR <reason>   (the keys typed on the PIN pad)
//   INSERT <i> <type>           -> OK | ERR <reason>
//   REMOVE <i>                  -> OK
//   FAULT <i> <kind> <nth> [<amount>]  -> OK | ERR <reason>
//   STATUS                      -> OK <readers> <type or -> ...
//   QUIT                        -> OK (the server exits)
//
// Every request of a client is bounded in time (connect, send and the whole answer), so
// a stalled server cannot hang pcscd in the driver.
//
// Header-only and free of other project code: the driver is built without sanitizers
// and with nothing but the C library, since it runs inside pcscd.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vreader {

// How long a request may take from connect to the end of the answer. A card answer may
// be slowed down on purpose (the "slow" fault); a presence poll must be quick.
constexpr int REQUEST_TIMEOUT_MS = 30000;
constexpr int PRESENCE_TIMEOUT_MS = 2000;

inline std::string toHex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

inline bool fromHex(const std::string& text, std::vector<uint8_t>* bytes) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Splits a line at single spaces.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = line.find(' ', start);
        if (end == std::string::npos) {
            if (start < line.size()) out.push_back(line.substr(start));
            break;
        }
        if (end > start) out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

inline bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one line (without its "\n"); false at end of stream, on error or, with a
// `timeoutMs` of 0 or more, when the whole line has not come within that time. Lines
// longer than `limit` are refused.
inline bool readLine(int fd, std::string* line, size_t limit = 1u << 20, int timeoutMs = -1) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    line->clear();
    for (;;) {
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
        }
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line->size() >= limit) return false;
        line->push_back(c);
    }
}

// Connects to the server's socket; with `timeoutMs` of 0 or more, sending (and the
// connect itself, when the server's backlog is full) gives up after that time.
inline int connectTo(const std::string& socketPath, int timeoutMs = -1) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (timeoutMs >= 0) {
        timeval limit{};
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request, one answer within `timeoutMs`; empty when the server cannot be reached
// or does not answer in time.
inline std::string request(const std::string& socketPath, const std::string& line,
                           int timeoutMs = REQUEST_TIMEOUT_MS) {
    const int fd = connectTo(socketPath, timeoutMs);
    if (fd < 0) return std::string();
    std::string answer;
    if (!writeAll(fd, line + "\n") || !readLine(fd, &answer, 1u << 20, timeoutMs)) answer.clear();
    ::close(fd);
    return answer;
}

}  // namespace vreader
