// The IFD handler's side of the line protocol: what the reader server answers to power,
// transmit, control and presence requests. The handler runs inside pcscd, so a bad
// answer must never make it write past pcscd's buffers.
//
// A server thread of this program answers each request with the next line of the input.
// Input: records separated by newlines; the first byte of a record chooses the handler
// call (low 3 bits: 0 power up, 1 reset, 2 transmit, 3 control, 4 presence, else the ATR
// capability) and the size of the caller's buffer (the bits above), the rest is the
// server's answer line.
extern "C" {
#include <PCSC/ifdhandler.h>
}
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "line_protocol.h"

namespace {

using fuzz::check;

// State shared between the fuzzing thread and the detached server thread. The mutex guards
// `answers`, which holds the lines still to be given out for the current input, and `lastRequest`,
// which holds the latest request line received.
struct Server {
    std::string socketPath;
    std::mutex mutex;
    std::deque<std::string> answers;
    std::string lastRequest;
};

// Set once in LLVMFuzzerInitialize. Every function below dereferences it, so none of them may run
// before initialization.
Server* g_server = nullptr;
std::string g_folder;

// Runs at exit. The socket is unlinked first because rmdir only removes an empty folder.
void removeSocket() {
    ::unlink(g_server->socketPath.c_str());
    ::rmdir(g_folder.c_str());
}

// Each accepted connection gets at most one exchange: one request line is read and recorded, then
// the next queued answer is sent back, followed by a newline.
void serve(int listener) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        // A failed accept is retried, so the server thread never ends.
        if (fd < 0) continue;
        std::string request;
        if (vreader::readLine(fd, &request)) {
            std::string answer;
            bool have = false;
            {
                std::lock_guard<std::mutex> lock(g_server->mutex);
                g_server->lastRequest = request;
                if (!g_server->answers.empty()) {
                    answer = g_server->answers.front();
                    g_server->answers.pop_front();
                    have = true;
                }
            }
            // With no answer left the server hangs up, as one that died would.
            if (have) vreader::writeAll(fd, answer + "\n");
        }
        ::close(fd);
    }
}

// Returns a copy taken under the lock, because serve overwrites the field from its own thread.
std::string lastRequest() {
    std::lock_guard<std::mutex> lock(g_server->mutex);
    return g_server->lastRequest;
}

constexpr DWORD LUN = 0x10000;
// The receive-buffer size is picked by the bits of the record's first byte above the low three.
// For example, byte 0x12 gives index 2, which is 2 bytes, together with operation 2, which is
// transmit. Size 0 is included, so the handler must cope with a buffer that has no room at all.
constexpr size_t RX_SIZES[] = {0, 1, 2, 16, 258, 261, 65538};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = ::getenv("TMPDIR");
    // The folder is made under TMPDIR, or under /tmp when TMPDIR is unset or empty.
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tesmar-fuzz-ifd-XXXXXX";
    check(::mkdtemp(folder.data()) != nullptr, "mkdtemp failed");
    g_server = new Server;
    g_folder = folder;
    g_server->socketPath = folder + "/server";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero, which is why the check is strict and
    // the memcpy copies size + 1 bytes.
    check(g_server->socketPath.size() < sizeof(address.sun_path), "socket path too long");
    std::memcpy(address.sun_path, g_server->socketPath.c_str(), g_server->socketPath.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 16) == 0,
          "cannot listen");
    ::atexit(removeSocket);
    // The thread is detached and lives for the whole process.
    std::thread(serve, listener).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> records;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The input is split at newlines. A trailing newline adds no empty record, but two newlines in
    // a row do. For example, "\x02A\n\n\x04" gives the records "\x02A", "" and "\x04".
    for (size_t start = 0; start < input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        records.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    {
        std::lock_guard<std::mutex> lock(g_server->mutex);
        // Answers left over from the previous input are dropped, since its calls may have used
        // fewer lines than were queued.
        g_server->answers.clear();
        for (const std::string& r : records) {
            // The first byte chooses the call; the rest is the server's line. A one-byte record
            // queues an empty answer line.
            if (!r.empty()) g_server->answers.push_back(r.substr(1));
        }
    }
    std::string device = g_server->socketPath + ":0";
    check(IFDHCreateChannelByName(LUN, device.data()) == IFD_SUCCESS, "channel refused");
    const UCHAR command[] = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    for (const std::string& r : records) {
        if (r.empty()) continue;
        const uint8_t op = static_cast<uint8_t>(r[0]);
        const size_t rxSize = RX_SIZES[(op >> 3) % (sizeof RX_SIZES / sizeof RX_SIZES[0])];
        switch (op & 7) {
            case 0:
            case 1: {
                // The buffer is heap-allocated at exactly MAX_ATR_SIZE, so ASan reports any write
                // past it.
                std::unique_ptr<UCHAR[]> atr(new UCHAR[MAX_ATR_SIZE]);
                DWORD atrLength = MAX_ATR_SIZE;
                const RESPONSECODE rc = IFDHPowerICC(LUN, (op & 7) == 0 ? IFD_POWER_UP : IFD_RESET, atr.get(), &atrLength);
                check(rc != IFD_SUCCESS || atrLength <= MAX_ATR_SIZE, "ATR longer than pcscd's buffer");
                break;
            }
            case 2: {
                // The buffer has exactly rxSize bytes, even when that is 0, so any write past the
                // length offered shows up as a heap overflow.
                std::unique_ptr<UCHAR[]> rx(new UCHAR[rxSize]);
                DWORD rxLength = static_cast<DWORD>(rxSize);
                SCARD_IO_HEADER header{};
                const RESPONSECODE rc =
                    IFDHTransmitToICC(LUN, header, const_cast<UCHAR*>(command), sizeof command, rx.get(), &rxLength,
                                      nullptr);
                check(rc != IFD_SUCCESS || rxLength <= rxSize, "answer longer than the receive buffer");
                // The handler must send the fixed SELECT command unchanged, in hexadecimal, on a
                // single request line.
                check(lastRequest() == "TRANSMIT 0 00A40400023F00", "transmit request garbled");
                break;
            }
            case 3: {
                std::unique_ptr<UCHAR[]> rx(new UCHAR[rxSize]);
                DWORD returned = 0;
                const RESPONSECODE rc = IFDHControl(LUN, 0x42000000u + 3400u, const_cast<UCHAR*>(command),
                                                    sizeof command, rx.get(), static_cast<DWORD>(rxSize), &returned);
                check(rc != IFD_SUCCESS || returned <= rxSize, "control answer longer than the buffer");
                break;
            }
            case 4:
                IFDHICCPresence(LUN);
                break;
            default: {
                std::unique_ptr<UCHAR[]> value(new UCHAR[rxSize]);
                DWORD length = static_cast<DWORD>(rxSize);
                const RESPONSECODE rc = IFDHGetCapabilities(LUN, TAG_IFD_ATR, &length, value.get());
                check(rc != IFD_SUCCESS || length <= rxSize, "ATR capability longer than the buffer");
                break;
            }
        }
    }
    // Powering down and closing after every input means the next input opens a new channel. The
    // results of these two calls are not checked.
    IFDHPowerICC(LUN, IFD_POWER_DOWN, nullptr, nullptr);
    IFDHCloseChannel(LUN);
    return 0;
}
