// tesmar-vreader-server: holds the simulated cards of the virtual readers and answers
// the line protocol (line_protocol.h) for the pcscd driver and the command-line tool.
//
//   tesmar-vreader-server --socket PATH --readers N [--log FILE]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_types.h"
#include "cardsim/card_simulator.h"
#include "line_protocol.h"
#include "pinpad.h"

namespace {

// One virtual reader. REMOVE and INSERT replace only `type` and `card`, so a PIN pad set up with
// PINPAD and KEYS stays with the reader across card changes.
struct Slot {
    std::string type;  // empty: no card
    std::unique_ptr<cardsim::CardSimulator> card;
    vreader::PinPad pinpad;  // no features: a reader without keypad
};

// One instance serves every connection thread. `m_mutex` serialises all per-reader requests and
// STATUS. `m_quit` is atomic because QUIT sets it without the lock, and the accept loop and every
// connection thread read it.
class ReaderServer {
public:
    ReaderServer(size_t readers, std::string logFile) : m_slots(readers), m_logFile(std::move(logFile)) {}

    // Answers one request line.
    std::string answer(const std::string& line) {
        // Requests are blank-separated words: the operation first, then for most operations the
        // reader index, then the operation's arguments.
        const auto w = vreader::words(line);
        if (w.empty()) return "ERR empty request";
        const std::string& op = w[0];
        if (op == "STATUS") return status();
        if (op == "QUIT") {
            m_quit = true;
            return "OK";
        }
        // `m_slots` is sized once in the constructor and never resized, so the index can be
        // checked before the lock is taken. Any operation other than STATUS and QUIT gives "ERR no
        // such reader" when its index is missing or bad, before the operation name is even
        // checked.
        Slot* slot = w.size() > 1 ? slotAt(w[1]) : nullptr;
        if (slot == nullptr) return "ERR no such reader";
        std::lock_guard<std::mutex> lock(m_mutex);
        if (op == "PRESENT") return slot->card && slot->card->present() ? "YES" : "NO";
        if (op == "POWER" && w.size() == 3) return power(*slot, w[2]);
        // A TRANSMIT without a hex word passes an empty string to `transmit`.
        if (op == "TRANSMIT" && w.size() >= 2) return transmit(*slot, w.size() > 2 ? w[2] : std::string());
        // The control code arrives as a decimal word and the optional fourth word is the input in
        // hex.
        if (op == "CONTROL" && w.size() >= 3) return control(*slot, w[2], w.size() > 3 ? w[3] : std::string());
        if (op == "PINPAD" && w.size() == 3) {
            return slot->pinpad.setFeatures(w[2]) ? "OK" : "ERR unknown PIN-pad feature in " + w[2];
        }
        // With no third word, KEYS passes an empty script.
        if (op == "KEYS" && w.size() <= 3) {
            // The keys are PIN digits: they are kept, never echoed or logged.
            return slot->pinpad.setKeys(w.size() == 3 ? w[2] : std::string()) ? "OK" : "ERR keys: 0-9 E B X C T";
        }
        if (op == "INSERT" && w.size() == 3) return insert(*slot, w[2]);
        if (op == "REMOVE") {
            slot->card.reset();
            slot->type.clear();
            return "OK";
        }
        if (op == "FAULT" && w.size() >= 4) return fault(*slot, w);
        return "ERR unknown request";
    }

    bool quitRequested() const { return m_quit; }

private:
    // Accepts only a whole decimal number below the reader count. "1x" and "" fail the end check.
    // "-1" wraps to a huge unsigned value under strtoul and fails the range check.
    Slot* slotAt(const std::string& index) {
        char* end = nullptr;
        const unsigned long i = std::strtoul(index.c_str(), &end, 10);
        if (end == index.c_str() || *end != '\0' || i >= m_slots.size()) return nullptr;
        return &m_slots[i];
    }

    // Answers "OK <count>" followed by one word per reader: its card type, or "-" for an empty
    // reader. For example, three readers with a card in the middle one give "OK 3 - TYPE -".
    std::string status() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text = "OK " + std::to_string(m_slots.size());
        for (const Slot& s : m_slots) text += " " + (s.type.empty() ? std::string("-") : s.type);
        return text;
    }

    // DOWN has no effect on the simulator. RESET answers with the ATR returned by the warm reset.
    // UP reads the current ATR first and then resets, so the answer is the ATR from before the
    // reset.
    std::string power(Slot& slot, const std::string& action) {
        if (!slot.card || !slot.card->present()) return "NOCARD";
        if (action == "DOWN") return "OK";
        const cardsim::Bytes atr = action == "RESET" ? slot.card->reset() : slot.card->atr();
        if (action == "UP") slot.card->reset();  // a cold start clears the volatile state too
        return "ATR " + vreader::toHex(atr.data(), atr.size());
    }

    std::string transmit(Slot& slot, const std::string& hex) {
        if (!slot.card) return "NOCARD";
        std::vector<uint8_t> command;
        if (!vreader::fromHex(hex, &command)) return "ERROR";
        const cardsim::SimResult result = slot.card->transmit(command.data(), command.size());
        switch (result.status) {
            case cardsim::SimStatus::Ok:
                return "DATA " + vreader::toHex(result.bytes.data(), result.bytes.size());
            case cardsim::SimStatus::CardRemoved:
                return "NOCARD";
            default:
                return "ERROR";
        }
    }

    // Malformed hex input is reported as UNSUPPORTED, just like an unknown code. The lambda gives
    // the PIN pad an empty answer when no card is inserted or the simulator does not report
    // success, which is the "no answer" case of `CardTransmit`. It is called only inside
    // `pinpad.control`, while the lock is still held.
    std::string control(Slot& slot, const std::string& codeText, const std::string& hex) {
        std::vector<uint8_t> input, output;
        if (!vreader::fromHex(hex, &input)) return "UNSUPPORTED";
        const uint32_t code = static_cast<uint32_t>(std::strtoul(codeText.c_str(), nullptr, 10));
        auto card = [&slot](const std::vector<uint8_t>& apdu) -> std::vector<uint8_t> {
            if (!slot.card) return {};
            const cardsim::SimResult result = slot.card->transmit(apdu.data(), apdu.size());
            return result.ok() ? result.bytes : std::vector<uint8_t>();
        };
        if (!slot.pinpad.control(code, input, card, &output)) return "UNSUPPORTED";
        return "DATA " + vreader::toHex(output.data(), output.size());
    }

    // Every INSERT builds a new simulator, so a card that replaces another starts from the
    // profile's fresh state. The APDU log file is attached to each new card.
    std::string insert(Slot& slot, const std::string& type) {
        auto profile = makeCardProfile(type);
        if (!profile) return "ERR unknown card type " + type;
        slot.card = std::make_unique<cardsim::CardSimulator>(std::move(*profile));
        if (!m_logFile.empty()) slot.card->setLogFile(m_logFile);
        slot.type = type;
        return "OK";
    }

    // An N of 0, or text that is not a number, becomes 1: the very next command. AMOUNT fills both
    // the numeric amount and the delay in milliseconds. For example, "FAULT 0 slow 2 300" delays
    // the second command by 300 ms.
    std::string fault(Slot& slot, const std::vector<std::string>& w) {
        if (!slot.card) return "ERR no card";
        cardsim::Fault fault;
        if (!parseFaultKind(w[2], &fault.kind)) return "ERR unknown fault " + w[2];
        fault.nth = std::strtoul(w[3].c_str(), nullptr, 10);
        if (fault.nth == 0) fault.nth = 1;
        if (w.size() > 4) {
            fault.amount = std::strtoul(w[4].c_str(), nullptr, 10);
            fault.delay = std::chrono::milliseconds(fault.amount);
        }
        slot.card->injectFault(fault);
        return "OK";
    }

    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::string m_logFile;
    std::atomic<bool> m_quit{false};
};

// Runs on its own detached thread for each client. It answers one line per request until the peer
// closes, a write fails, or QUIT has been answered.
void serveConnection(ReaderServer& server, int fd) {
    std::string line;
    while (vreader::readLine(fd, &line)) {
        if (!vreader::writeAll(fd, server.answer(line) + "\n")) break;
        if (server.quitRequested()) break;
    }
    ::close(fd);
}

// The path, including its terminating NUL, must fit in `sun_path`. A leftover socket file is
// unlinked before bind so a restart can reuse the path. On failure the function returns -1 with
// errno set for the caller's message.
int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    // pcscd runs as root here, but a test may run its clients as another user.
    ::chmod(path.c_str(), 0666);
    return fd;
}

}  // namespace

// Options are read in pairs, and unknown options are skipped together with their value. A missing
// or non-numeric --readers value gives 0, which is rejected.
int main(int argc, char** argv) {
    std::string socketPath;
    std::string logFile;
    size_t readers = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket") socketPath = argv[i + 1];
        else if (option == "--readers") readers = std::strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--log") logFile = argv[i + 1];
    }
    if (socketPath.empty() || readers == 0 || readers > 16) {
        std::fprintf(stderr, "usage: %s --socket PATH --readers N(1..16) [--log FILE]\n", argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int listener = listenOn(socketPath);
    if (listener < 0) {
        std::fprintf(stderr, "tesmar-vreader-server: cannot listen on %s: %s\n", socketPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Kept in static storage rather than on main's stack, because detached connection threads hold
    // a reference to it.
    static ReaderServer server(readers, logFile);
    while (!server.quitRequested()) {
        pollfd wait{listener, POLLIN, 0};
        // The 200 ms poll timeout bounds how long a QUIT answered on some connection goes
        // unnoticed here.
        if (::poll(&wait, 1, 200) <= 0) continue;  // wakes up to see QUIT
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // Each connection gets its own thread, so a pcscd driver connection that stays open does
        // not block the command-line tool.
        std::thread(serveConnection, std::ref(server), fd).detach();
    }
    // Give the thread that answered QUIT a moment to flush its answer, then leave at
    // once: connection threads may still be blocked reading from pcscd.
    ::usleep(50 * 1000);
    ::close(listener);
    ::unlink(socketPath.c_str());
    // `_exit` skips the stdio flush of a normal exit, so buffered output is flushed here.
    std::fflush(nullptr);
    ::_exit(0);
}
