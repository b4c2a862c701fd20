// Faults while applications use the module, through the built module (loaded with
// dlopen) against a real pcscd with the virtual readers: the card pulled in the middle of
// a signature or while the module reads it, pcscd restarted between two calls, and the
// dialog program killed while it asks for the PIN. Each ends with a clear code, and the
// module works afterwards without a new C_Initialize. A second application (PyKCS11 in a
// process of its own) that uses the module at the same time is not disturbed by a
// restarted pcscd or a killed dialog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "cardsim/dialect_profiles.h"
#include "object_functions_live_rig.h"

extern char** environ;

using namespace objects_live;

namespace {

const std::string CARD_PIN = cardsim::dialect::CARDOS_CARD_PIN_DIGITS;
const std::string ENC_KEY = "SK.CH.EKEY";
// PSO COMPUTE DIGITAL SIGNATURE, as the APDU log writes it.
const std::string PSO_SIGN = "002a9e9a";

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The commands of a part of the APDU log, in order, without the "> ".
std::vector<std::string> commandsIn(const std::string& apduLog) {
    std::vector<std::string> commands;
    std::istringstream in(lower(apduLog));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("> ", 0) == 0)
            commands.push_back(line.substr(2));
    return commands;
}

CK_RV login(LiveObjects& p11, CK_SESSION_HANDLE session, const std::string& pin) {
    std::string copy = pin;
    return p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
}

const Bytes DATA(35, 0x5A);

// C_Sign over DATA with CKM_RSA_PKCS in an operation already started.
CK_RV signStarted(LiveObjects& p11, CK_SESSION_HANDLE session, Bytes* signature = nullptr) {
    Bytes data = DATA, out(512);
    CK_ULONG length = out.size();
    const CK_RV rv = p11->C_Sign(session, data.data(), data.size(), out.data(), &length);
    if (signature != nullptr)
        *signature = rv == CKR_OK ? Bytes(out.begin(), out.begin() + static_cast<long>(length)) : Bytes{};
    return rv;
}

CK_RV signInit(LiveObjects& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    return p11->C_SignInit(session, &mechanism, key);
}

// A whole signature with the encryption key of a logged-in session, checked by the
// module's C_Verify against the card's public key; the first failing code.
CK_RV signAndVerify(LiveObjects& p11, CK_SESSION_HANDLE session) {
    const CK_OBJECT_HANDLE key = p11.object(session, CKO_PRIVATE_KEY, ENC_KEY);
    const CK_OBJECT_HANDLE publicKey = p11.object(session, CKO_PUBLIC_KEY, "PK.CH.EKEY");
    CK_RV rv = signInit(p11, session, key);
    Bytes signature;
    if (rv == CKR_OK)
        rv = signStarted(p11, session, &signature);
    if (rv != CKR_OK)
        return rv;
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    rv = p11->C_VerifyInit(session, &mechanism, publicKey);
    if (rv != CKR_OK)
        return rv;
    Bytes data = DATA;
    return p11->C_Verify(session, data.data(), data.size(), signature.data(), signature.size());
}

// A new session on the card slot, a login with the typed PIN (unless the token's login
// from before the fault still holds: the login is the token's) and a signature: the
// module is usable.
void expectUsable(LiveObjects& p11, const char* when) {
    SCOPED_TRACE(when);
    const CK_SESSION_HANDLE session = p11.open();
    ASSERT_NE(session, 0u);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    if (info.state != CKS_RW_USER_FUNCTIONS)
        ASSERT_EQ(login(p11, session, CARD_PIN), CKR_OK);
    EXPECT_EQ(signAndVerify(p11, session), CKR_OK);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
}

// The card pulled by a fault is put back: once pcscd has seen the reader empty (as
// after a real pull), the same card goes in again.
void putBack(LiveObjects& p11) {
    p11.bed().remove(0);
    p11.bed().insert(0, "cardos");
}

CK_TOKEN_INFO tokenInfo(LiveObjects& p11, CK_RV* rv) {
    CK_TOKEN_INFO info{};
    *rv = p11->C_GetTokenInfo(LiveObjects::CARD_SLOT, &info);
    return info;
}

// Runs `argv` and waits for it; its exit code, -1 when it could not run.
int runProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processes whose parent is this one: id, state letter and program name.
struct ChildProcess {
    pid_t pid;
    char state;
    std::string name;
};
std::vector<ChildProcess> childProcesses() {
    std::vector<ChildProcess> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid())
            out.push_back(
                {static_cast<pid_t>(std::stol(id)), state, stat.substr(open + 1, close - open - 1)});
    }
    return out;
}

std::vector<pid_t> dialogPrograms() {
    std::vector<pid_t> pids;
    for (const auto& child : childProcesses())
        if (child.name == "tesmar-dialog")
            pids.push_back(child.pid);
    return pids;
}

// Waits up to `seconds` for `done`; whether it came true.
bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A second application: tests/clients/sign_on_request.py with PyKCS11, logged in with
// the card PIN, signing on request. Its trace is off (a machine hive of its own with
// the same reader entry), so the test's trace stays the only one.
class SecondApplication {
  public:
    explicit SecondApplication(const std::string& folder) {
        const std::string hive = folder + "/second-machine.reg";
        std::ofstream(hive) << "Windows Registry Editor Version 5.00\n\n" MACHINE_CLIENT "\n"
                            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                               "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n";
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TESMAR_MACHINE_HIVE=", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0 &&
                entry.rfind("ASAN_OPTIONS=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("TESMAR_MACHINE_HIVE=" + hive);
        const std::string preload = SECOND_APPLICATION_PRELOAD;
        if (!preload.empty()) {
            // PyKCS11 runs in a Python that was not built with the sanitizers.
            env.push_back("LD_PRELOAD=" + preload);
            env.push_back("ASAN_OPTIONS=detect_leaks=0");
        }
        std::vector<std::string> argv{"/usr/bin/python3", SECOND_APPLICATION_SCRIPT, TESMAR_MODULE_PATH,
                                      "--pin", CARD_PIN};
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0)
            m_pid = -1;
    }
    ~SecondApplication() {
        if (m_in >= 0) {
            const char quit[] = "quit\n";
            [[maybe_unused]] ssize_t n = ::write(m_in, quit, sizeof quit - 1);
            ::close(m_in);
        }
        if (m_pid > 0) {
            int status = 0;
            if (!waitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, 20)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    SecondApplication(const SecondApplication&) = delete;
    SecondApplication& operator=(const SecondApplication&) = delete;

    // The next line it writes; "(none)" when nothing comes within 60 s.
    std::string answer() {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (m_pid <= 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "(none)";
            char chunk[256];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "(none)";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string sign() {
        const char request[] = "sign\n";
        if (::write(m_in, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1))
            return "(not asked)";
        return answer();
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

}  // namespace

// Signs once more with `key` and pulls the card during the signature command (PSO
// COMPUTE DIGITAL SIGNATURE gets no answer): the signature ends with
// CKR_FUNCTION_CANCELED, as every card failure of a signature does, in bounded time, and
// the operation is over.
void signWithCardPulled(LiveObjects& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    // Where the signature command comes among the commands of one C_Sign.
    ASSERT_EQ(signInit(p11, session, key), CKR_OK);
    size_t before = p11.bed().apduLog().size();
    ASSERT_EQ(signStarted(p11, session), CKR_OK);
    const auto commands = commandsIn(p11.bed().apduLog().substr(before));
    const auto pso = std::find_if(commands.begin(), commands.end(),
                                  [](const std::string& c) { return c.rfind(PSO_SIGN, 0) == 0; });
    ASSERT_NE(pso, commands.end()) << p11.bed().apduLog().substr(before);
    const int psoPosition = static_cast<int>(pso - commands.begin()) + 1;

    ASSERT_EQ(signInit(p11, session, key), CKR_OK);
    before = p11.bed().apduLog().size();
    p11.bed().fault(0, "removed-during", psoPosition);
    const auto started = Clock::now();
    EXPECT_EQ(signStarted(p11, session), CKR_FUNCTION_CANCELED);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    const std::string pulled = lower(p11.bed().apduLog().substr(before));
    EXPECT_NE(pulled.find("> " + PSO_SIGN), std::string::npos) << pulled;
    EXPECT_NE(pulled.find("< <card removed>"), std::string::npos) << pulled;
    EXPECT_EQ(signStarted(p11, session), CKR_OPERATION_NOT_INITIALIZED) << "the operation ended";
}

// The card is pulled while it computes a signature and the next call notices it gone: the
// session goes with its card and answers as closed, also once the card is back; a new
// session logs in and signs. Closing the old session does not take a session away from
// the count of the new card's token.
TEST(LiveFaults, CardPulledDuringTheSignature) {
    LiveObjects p11;
    const CK_SESSION_HANDLE session = p11.open();
    ASSERT_EQ(login(p11, session, CARD_PIN), CKR_OK);
    const CK_OBJECT_HANDLE key = p11.object(session, CKO_PRIVATE_KEY, ENC_KEY);
    ASSERT_EQ(signAndVerify(p11, session), CKR_OK);

    signWithCardPulled(p11, session, key);

    CK_RV rv = CKR_OK;
    tokenInfo(p11, &rv);
    EXPECT_EQ(rv, CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID) << "closed with its card";

    putBack(p11);
    const CK_TOKEN_INFO token = tokenInfo(p11, &rv);
    ASSERT_EQ(rv, CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u) << "a new token: the old session is not counted on it";
    EXPECT_EQ(signInit(p11, session, key), CKR_SESSION_HANDLE_INVALID) << "the old card's session is gone";

    const CK_SESSION_HANDLE fresh = p11.open();
    ASSERT_EQ(login(p11, fresh, CARD_PIN), CKR_OK);
    EXPECT_EQ(signAndVerify(p11, fresh), CKR_OK);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(tokenInfo(p11, &rv).ulSessionCount, 1u) << "the new session is still open";
    EXPECT_EQ(p11->C_CloseSession(fresh), CKR_OK);
    EXPECT_EQ(tokenInfo(p11, &rv).ulSessionCount, 0u);
    expectUsable(p11, "after the card came back");
}

// The card is pulled during the signature and put back before the next call: the token
// stays (the same card), but the card lost its login and the failed signature logged the
// token out, so the next signature of the same session asks for the PIN again (typed in
// the dialog) and is made.
TEST(LiveFaults, CardPulledDuringTheSignatureAndPutBackAtOnce) {
    RigOptions options;
    options.dialogScript = "dialog 106\ntype 1010 " + CARD_PIN + "\npress 1\n";
    LiveObjects p11(options);
    const CK_SESSION_HANDLE session = p11.open();
    ASSERT_EQ(login(p11, session, CARD_PIN), CKR_OK);
    const CK_OBJECT_HANDLE key = p11.object(session, CKO_PRIVATE_KEY, ENC_KEY);
    signWithCardPulled(p11, session, key);
    putBack(p11);

    const size_t before = p11.bed().apduLog().size();
    EXPECT_EQ(signAndVerify(p11, session), CKR_OK);
    EXPECT_EQ(commandsIn(p11.bed().apduLog().substr(before)).front(), "00ca018100") << "the card check";
    EXPECT_NE(lower(p11.bed().apduLog().substr(before)).find("> 0020"), std::string::npos)
        << "the typed PIN is verified anew";
    expectUsable(p11, "after the card came back");
}

// The card is pulled while the module takes it in (the first call that finds it, here
// C_OpenSession): during recognition, while it reads the serial number, at the first
// and at the last read of the card's objects. The call fails and opens no session. No
// token is kept for a card that left while it was read: once the same card is back, even
// before any other call noticed it gone, its token is built anew with every object, and a
// login and a signature work.
TEST(LiveFaults, CardPulledWhileTheTokenIsBuilt) {
    LiveObjects p11;
    // The commands with which the module takes the card in.
    size_t before = p11.bed().apduLog().size();
    const CK_SESSION_HANDLE first = p11.open();
    const auto commands = commandsIn(p11.bed().apduLog().substr(before));
    EXPECT_EQ(p11->C_CloseSession(first), CKR_OK);
    auto position = [&](const std::string& prefix, size_t from) {
        for (size_t i = from; i < commands.size(); ++i)
            if (commands[i].rfind(prefix, 0) == 0)
                return i + 1;
        return size_t{0};
    };
    const size_t serial = position("00ca", 0);
    const size_t firstRead = position("00b0", serial);
    ASSERT_GT(serial, 1u);
    ASSERT_GT(firstRead, serial);
    const struct {
        const char* what;
        size_t n;
    } cases[] = {
        {"recognition", 1},
        {"serial number", serial},
        {"first object read", firstRead},
        {"last command", commands.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", command " + std::to_string(c.n));
        // A fresh card, not yet seen by the module.
        p11.bed().remove(0);
        CK_RV rv = CKR_OK;
        tokenInfo(p11, &rv);
        ASSERT_EQ(rv, CKR_TOKEN_NOT_PRESENT);
        p11.bed().insert(0, "cardos");
        p11.bed().fault(0, "removed-during", static_cast<int>(c.n));
        before = p11.bed().apduLog().size();
        CK_SESSION_HANDLE session = 0;
        // The reader is empty by the time the call gives up: there is no token.
        EXPECT_EQ(p11->C_OpenSession(LiveObjects::CARD_SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
                  CKR_TOKEN_NOT_PRESENT);
        EXPECT_EQ(session, 0u);
        EXPECT_NE(p11.bed().apduLog().find("< <card removed>", before), std::string::npos) << "the fault hit";

        putBack(p11);
        expectUsable(p11, "the card is back");
    }
}

// pcscd is restarted between two calls (every PC/SC context and card handle of the
// module dies with it; the card is reset). Whichever call comes next, it succeeds on a new
// context, also on a reader the module had not used yet, and a session logged in before
// signs again (the card is logged in anew from the PIN the application gave): no
// C_Finalize and C_Initialize needed.
TEST(LiveFaults, PcscdRestartedBetweenTwoCalls) {
    const struct {
        const char* what;
        std::function<CK_RV(LiveObjects&, CK_SESSION_HANDLE)> call;
        bool usedBefore = true;  // a session logged in and signed before the restart
    } cases[] = {
        {"C_GetSlotList",
         [](LiveObjects& p11, CK_SESSION_HANDLE) {
             CK_SLOT_ID slots[4];
             CK_ULONG count = 4;
             const CK_RV rv = p11->C_GetSlotList(CK_TRUE, slots, &count);
             EXPECT_EQ(count, 2u) << "the card slot and the root store";
             return rv;
         }},
        {"C_GetTokenInfo",
         [](LiveObjects& p11, CK_SESSION_HANDLE) {
             CK_RV rv = CKR_OK;
             tokenInfo(p11, &rv);
             return rv;
         }},
        {"C_OpenSession",
         [](LiveObjects& p11, CK_SESSION_HANDLE) {
             CK_SESSION_HANDLE other = 0;
             return p11->C_OpenSession(LiveObjects::CARD_SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &other);
         }},
        // The login is the token's: the one from before the restart is ended first, and a
        // new one is made.
        {"C_Logout and C_Login",
         [](LiveObjects& p11, CK_SESSION_HANDLE session) {
             const CK_RV rv = p11->C_Logout(session);
             return rv != CKR_OK ? rv : login(p11, session, CARD_PIN);
         }},
        {"C_Sign", [](LiveObjects& p11, CK_SESSION_HANDLE session) { return signAndVerify(p11, session); }},
        {"C_OpenSession on a reader not used yet",
         [](LiveObjects& p11, CK_SESSION_HANDLE) {
             CK_SESSION_HANDLE other = 0;
             return p11->C_OpenSession(LiveObjects::CARD_SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &other);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveObjects p11;
        CK_SESSION_HANDLE session = 0;
        if (c.usedBefore) {
            session = p11.open();
            ASSERT_EQ(login(p11, session, CARD_PIN), CKR_OK);
            ASSERT_EQ(signAndVerify(p11, session), CKR_OK);
        }
        p11.bed().restartPcscd();
        EXPECT_EQ(c.call(p11, session), CKR_OK);
        if (c.usedBefore) {
            EXPECT_EQ(signAndVerify(p11, session), CKR_OK) << "the session logged in before the restart";
        }
        expectUsable(p11, "after the restart");
    }
}

// The same with a second application that was signing before the restart: it signs
// again after it, beside this one.
TEST(LiveFaults, PcscdRestartedUnderTwoApplications) {
    LiveObjects p11;
    SecondApplication other(p11.folder());
    ASSERT_EQ(other.answer(), "ready");
    EXPECT_EQ(other.sign(), "ok");
    const CK_SESSION_HANDLE session = p11.open();
    ASSERT_EQ(login(p11, session, CARD_PIN), CKR_OK);
    ASSERT_EQ(signAndVerify(p11, session), CKR_OK);
    p11.bed().restartPcscd();
    EXPECT_EQ(other.sign(), "ok");
    EXPECT_EQ(signAndVerify(p11, session), CKR_OK);
    EXPECT_EQ(other.sign(), "ok");
}

namespace {

// An X server of its own (Xvfb) for the real dialog program; `display` stays empty when
// none can be started.
class XServer {
  public:
    XServer() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        for (int number = 97; number < 160 && m_display.empty(); ++number) {
            const std::string n = std::to_string(number);
            if (std::filesystem::exists("/tmp/.X" + n + "-lock") ||
                std::filesystem::exists("/tmp/.X11-unix/X" + n))
                continue;
            std::vector<std::string> argv{"/usr/bin/Xvfb", ":" + n,     "-screen", "0",
                                          "800x600x24",    "-nolisten", "tcp"};
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (rc != 0)
                return;
            if (waitFor([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + n); }, 10)) {
                m_pid = pid;
                m_display = ":" + n;
            } else {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    ~XServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The visible window of dialog program `pid` is up (xdotool, at most 30 s).
bool windowShown(pid_t pid) {
    return runProgram({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                       std::to_string(pid)}) == 0;
}

// A signature with the signature key: the card asks for the signature PIN in the dialog
// each time. The code of C_Sign.
CK_RV signWithSignatureKey(LiveObjects& p11, CK_SESSION_HANDLE session) {
    const CK_OBJECT_HANDLE key = p11.object(session, CKO_PRIVATE_KEY, "SK.CH.SIG");
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    CK_RV rv = p11->C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK)
        return rv;
    Bytes hash(32, 0x3C), out(128);
    CK_ULONG length = out.size();
    rv = p11->C_Sign(session, hash.data(), hash.size(), out.data(), &length);
    EXPECT_TRUE(rv != CKR_OK || length == 64u);
    return rv;
}

// Runs `again` with the scripted presenter typing `pin` into the PIN dialog.
CK_RV withTypedPin(LiveObjects& p11, const std::string& pin,
                   const std::function<CK_RV(LiveObjects&, CK_SESSION_HANDLE)>& again,
                   CK_SESSION_HANDLE session) {
    const std::string script = p11.folder() + "/typed.script";
    std::ofstream(script) << "dialog 106\ntype 1010 " << pin << "\npress 1\n";
    ::setenv("TESMAR_DIALOG_SCRIPT", script.c_str(), 1);
    const CK_RV rv = again(p11, session);
    ::unsetenv("TESMAR_DIALOG_SCRIPT");
    return rv;
}

}  // namespace

// The dialog program (tesmar-dialog on an X server of the test's own) shows the PIN dialog
// and is killed (SIGKILL) while the module waits for the PIN: of a C_Login without PIN,
// and of a signature with the signature key. The module takes that as a cancelled
// dialog: it says so in its message box (which the user confirms), and the call ends as
// for a cancel: C_Login with CKR_FUNCTION_FAILED, C_Sign with CKR_PIN_INCORRECT. Nothing
// hangs, no dialog program is left behind (not even as a zombie), the trace says why, and
// the same call works next time with the PIN typed. A second application signs meanwhile,
// undisturbed.
TEST(LiveFaults, DialogProgramKilledWhileItAsksForThePin) {
    XServer x;
    if (x.display().empty())
        GTEST_SKIP() << "no X server (Xvfb) can be started here";
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("TESMAR_DIALOG_HELPER", TESMAR_DIALOG_PROGRAM, 1);
    struct Restore {
        ~Restore() {
            for (pid_t pid : dialogPrograms())
                ::kill(pid, SIGKILL);
            ::unsetenv("DISPLAY");
            ::unsetenv("TESMAR_DIALOG_HELPER");
        }
    } restore;

    using Call = std::function<CK_RV(LiveObjects&, CK_SESSION_HANDLE)>;
    const struct {
        const char* what;
        Call call;  // asks for the PIN in the dialog
        CK_RV cancelled;
        std::string pin;  // the PIN the call asks for
    } cases[] = {
        {"C_Login without PIN",
         [](LiveObjects& p11, CK_SESSION_HANDLE session) {
             return p11->C_Login(session, CKU_USER, nullptr, 0);
         },
         CKR_FUNCTION_FAILED, CARD_PIN},
        {"C_Sign with the signature key", signWithSignatureKey, CKR_PIN_INCORRECT,
         cardsim::dialect::CARDOS_SIGNATURE_PIN_DIGITS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveObjects p11;
        ::unsetenv("TESMAR_DIALOG_SCRIPT");  // the real dialog program, not a script
        SecondApplication other(p11.folder());
        ASSERT_EQ(other.answer(), "ready");
        const CK_SESSION_HANDLE session = p11.open();

        auto call = std::async(std::launch::async, [&] { return c.call(p11, session); });
        std::vector<pid_t> shown;
        ASSERT_TRUE(waitFor([&] { return !(shown = dialogPrograms()).empty(); }, 30)) << "no PIN dialog";
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_TRUE(windowShown(shown[0]));
        EXPECT_EQ(other.sign(), "ok") << "the open dialog holds no card";
        ::kill(shown[0], SIGKILL);

        // The module's message about the cancelled entry comes up in a new dialog
        // program; the user confirms it.
        pid_t message = 0;
        EXPECT_TRUE(waitFor(
            [&] {
                for (pid_t pid : dialogPrograms())
                    if (pid != shown[0])
                        message = pid;
                return message != 0 || call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            30));
        if (message != 0 && windowShown(message)) {
            EXPECT_EQ(runProgram({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                  "^Fehler !$"}),
                      0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // texts and focus follow the window
            EXPECT_EQ(runProgram({"xdotool", "key", "Return"}), 0);
        }
        if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the call still waits after the dialog program was killed";
            for (pid_t pid : dialogPrograms())
                ::kill(pid, SIGKILL);
            if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                std::fprintf(stderr, "the call hangs\n");
                std::_Exit(1);
            }
        }
        EXPECT_EQ(call.get(), c.cancelled);
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
        EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);

        // Every dialog program has been waited for: none left, none a zombie.
        EXPECT_TRUE(waitFor([] { return dialogPrograms().empty(); }, 10));
        for (const auto& child : childProcesses())
            EXPECT_NE(child.state, 'Z') << child.name << " " << child.pid;

        EXPECT_EQ(withTypedPin(p11, c.pin, c.call, session), CKR_OK);
        // The login is the token's and a second one is refused: after the login case the
        // token is logged out first, so that the PIN given to C_Login serves the signature.
        const CK_RV logout = p11->C_Logout(session);
        EXPECT_TRUE(logout == CKR_OK || logout == CKR_USER_NOT_LOGGED_IN) << logout;
        EXPECT_EQ(login(p11, session, CARD_PIN), CKR_OK);
        EXPECT_EQ(signAndVerify(p11, session), CKR_OK);
        EXPECT_EQ(other.sign(), "ok");
        p11.finish();
        const std::string trace = p11.trace();
        EXPECT_NE(trace.find("dialog 106: the presenter ended; it counts as cancelled"), std::string::npos);
        EXPECT_EQ(trace.find(c.pin + "\n"), std::string::npos);
    }
}
