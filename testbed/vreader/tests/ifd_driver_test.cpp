// The IFD handler against a reader server of the test's own making: what it hands pcscd
// for the server's answers, and that a server that stalls cannot hold it.
extern "C" {
#include <PCSC/ifdhandler.h>
#include <PCSC/reader.h>
}
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "line_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Set when a test's servers go: handlers that stall or trickle stop then.
std::atomic<bool> g_release{false};

// A reader server on a socket of its own: `serve` gets each request line and the
// connection, and answers (or does not) as the case wants.
class FakeServer {
public:
    using Serve = std::function<void(int fd, const std::string& line)>;

    FakeServer(Serve serve, bool accepts = true) : m_serve(std::move(serve)) {
        m_path = "/tmp/tesmar-ifd-test-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++) + ".sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        ::unlink(m_path.c_str());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 8) != 0) {
            throw std::runtime_error("cannot listen on " + m_path);
        }
        if (accepts) m_thread = std::thread([this] { run(); });
    }
    ~FakeServer() {
        g_release = true;  // a stalling handler lets go
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    const std::string& socket() const { return m_path; }
    // The DEVICENAME of reader 0 of this server.
    std::string device() const { return m_path + ":0"; }

    static void answer(int fd, const std::string& text) { vreader::writeAll(fd, text + "\n"); }

private:
    void run() {
        while (!m_stop) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            std::string line;
            if (vreader::readLine(fd, &line)) m_serve(fd, line);
            ::close(fd);
        }
    }

    static inline int s_count = 0;
    Serve m_serve;
    std::string m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Waits until the test ends (or 20 s): a server that took the request and stalls.
void stall(int, const std::string&) {
    const auto start = Clock::now();
    while (!g_release && msSince(start) < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class IfdDriver : public ::testing::Test {
protected:
    static constexpr DWORD LUN = 0x10000;
    void open(const FakeServer& server) {
        std::string device = server.device();
        ASSERT_EQ(IFDHCreateChannelByName(LUN, device.data()), IFD_SUCCESS);
    }
    void SetUp() override { g_release = false; }
    void TearDown() override {
        g_release = true;
        IFDHCloseChannel(LUN);
    }
};

TEST_F(IfdDriver, TransmitHandsOverTheAnswerAlsoWhenItIsEmpty) {
    const struct {
        const char* answer;
        RESPONSECODE expected;
        DWORD length;
    } cases[] = {
        {"DATA 9000", IFD_SUCCESS, 2},
        {"DATA", IFD_SUCCESS, 0},  // an empty answer: nothing to copy
        {"NOCARD", IFD_ICC_NOT_PRESENT, 0},
        {"ERROR", IFD_COMMUNICATION_ERROR, 0},
        {"DATA 9", IFD_COMMUNICATION_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string reply = c.answer;
        FakeServer server([reply](int fd, const std::string&) { FakeServer::answer(fd, reply); });
        open(server);
        UCHAR command[] = {0x00, 0xA4, 0x00, 0x0C};
        UCHAR answer[64];
        DWORD length = sizeof(answer);
        SCARD_IO_HEADER header{};
        EXPECT_EQ(IFDHTransmitToICC(LUN, header, command, sizeof(command), answer, &length, nullptr), c.expected);
        EXPECT_EQ(length, c.length);
        IFDHCloseChannel(LUN);
    }
}

TEST_F(IfdDriver, PresenceAttributeAnswersAsCcidDriversDo) {
    for (const char* reply : {"YES", "NO"}) {
        SCOPED_TRACE(reply);
        const std::string text = reply;
        std::string asked;
        FakeServer server([text, &asked](int fd, const std::string& line) {
            asked = line;
            FakeServer::answer(fd, text);
        });
        open(server);
        UCHAR value[4] = {0xEE};
        DWORD length = sizeof(value);
        ASSERT_EQ(IFDHGetCapabilities(LUN, SCARD_ATTR_ICC_PRESENCE, &length, value), IFD_SUCCESS);
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(value[0], text == "YES" ? 2 : 0);
        EXPECT_EQ(asked, "PRESENT 0");
        EXPECT_EQ(IFDHICCPresence(LUN), text == "YES" ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT);
        IFDHCloseChannel(LUN);
    }
}

// A server that takes the request and never answers, one that trickles an endless line,
// and one that never accepts: each call gives up within its bound.
TEST_F(IfdDriver, StalledServerCannotHoldTheDriver) {
    FakeServer silent(stall);
    open(silent);
    auto start = Clock::now();
    EXPECT_EQ(IFDHICCPresence(LUN), IFD_ICC_NOT_PRESENT);
    EXPECT_LT(msSince(start), vreader::PRESENCE_TIMEOUT_MS + 1000);
    EXPECT_GE(msSince(start), vreader::PRESENCE_TIMEOUT_MS - 100);
    IFDHCloseChannel(LUN);

    FakeServer unaccepted([](int, const std::string&) {}, false);
    open(unaccepted);
    start = Clock::now();
    UCHAR value[4];
    DWORD length = sizeof(value);
    EXPECT_EQ(IFDHGetCapabilities(LUN, SCARD_ATTR_ICC_PRESENCE, &length, value), IFD_SUCCESS);
    EXPECT_EQ(value[0], 0);
    EXPECT_LT(msSince(start), vreader::PRESENCE_TIMEOUT_MS + 1000);
}

TEST_F(IfdDriver, EveryRequestHasAnOverallBound) {
    FakeServer silent(stall);
    auto start = Clock::now();
    EXPECT_EQ(vreader::request(silent.socket(), "TRANSMIT 0 00A4", 300), "");
    EXPECT_LT(msSince(start), 1300);

    FakeServer trickle([](int fd, const std::string&) {
        const auto begin = Clock::now();
        while (!g_release && msSince(begin) < 20000) {
            if (!vreader::writeAll(fd, "D")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    start = Clock::now();
    EXPECT_EQ(vreader::request(trickle.socket(), "TRANSMIT 0 00A4", 300), "");
    EXPECT_LT(msSince(start), 1300);
}

}  // namespace
