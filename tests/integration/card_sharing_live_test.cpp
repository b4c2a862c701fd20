// One card, many applications: several processes (tesmar-card-client, each loading the
// built module) sign on one CardOS card in a real pcscd at the same time, beside one that
// starts and ends the library over and over; every signature must succeed and verify.
// A process that holds the card in a PC/SC transaction makes the module's call fail after
// the reader time-out (ReaderTime), not hang, and the module works on once it lets go.
// PINs are bound to their card and to the login: after a logout, the last session closed
// or the library's end the card is no longer verified for anybody (a plain PC/SC
// signature command answers 6982), and a PIN entered for one card never reaches another.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "temp_hives.h"

extern char** environ;

namespace {

namespace d = cardsim::dialect;

const std::string READER_ENTRY =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
    "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n";

// A client process with its standard output in a file.
class Client {
public:
    Client(const std::vector<std::string>& args, const std::string& output) : m_output(output) {
        std::vector<std::string> all{TESMAR_CARD_CLIENT};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Exit code (-1 when it did not run or did not end normally).
    int wait() {
        if (m_pid <= 0) return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const { return readFile(m_output); }
    ~Client() { wait(); }

private:
    pid_t m_pid = -1;
    std::string m_output;
};

// Runs `signers` sign clients with `mode` beside one churn client; all must succeed.
void runSigners(const TempHives& hives, const std::string& mode, int signers, int rounds) {
    const std::string stop = hives.folder() + "/stop";
    Client churn({"churn", stop}, hives.folder() + "/churn.out");
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < signers; ++i) {
        clients.push_back(std::make_unique<Client>(
            std::vector<std::string>{mode, std::to_string(rounds), d::CARDOS_CARD_PIN_DIGITS},
            hives.folder() + "/signer" + std::to_string(i) + ".out"));
    }
    for (int i = 0; i < signers; ++i) {
        EXPECT_EQ(clients[i]->wait(), 0) << "signer " << i << ":\n" << clients[i]->output();
        EXPECT_NE(clients[i]->output().find("signed " + std::to_string(rounds) + " of"), std::string::npos);
    }
    std::ofstream(stop).put('\n');
    EXPECT_EQ(churn.wait(), 0) << churn.output();
}

TEST(CardSharingLive, SixProcessesSignWithTheCardPinBesideOneThatStartsAndEndsTheLibrary) {
    LiveTestbed bed(1);
    bed.insert(0, "cardos");
    TempHives hives(std::string(MACHINE_CLIENT) + READER_ENTRY, std::string(USER_CLIENT) + "\"Store\"=\"No\"\n");
    runSigners(hives, "sign", 6, 20);
}

TEST(CardSharingLive, SixProcessesSignWithThePinTypedOnThePinPad) {
    LiveTestbed bed(1);
    bed.insert(0, "cardos");
    std::string keys;
    for (int i = 0; i < 6 * 20; ++i) keys += d::CARDOS_SIGNATURE_PIN_DIGITS + "E";
    bed.pinpad(0, keys);
    TempHives hives(std::string(MACHINE_CLIENT) + READER_ENTRY + "\"isSecure\"=\"Yes\"\n",
                    std::string(USER_CLIENT) + "\"Store\"=\"No\"\n\"SigCert\"=\"Yes\"\n");
    runSigners(hives, "sign-pinpad", 6, 20);
}

// RSA signature over a SHA-256 DigestInfo with the card PIN key of the first token.
CK_RV signOnce(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session) {
    char label[] = "SK.CH.EKEY";
    CK_ATTRIBUTE templ{CKA_LABEL, label, sizeof(label) - 1};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG count = 0;
    CK_RV rv = p11->C_FindObjectsInit(session, &templ, 1);
    if (rv == CKR_OK) rv = p11->C_FindObjects(session, &key, 1, &count);
    p11->C_FindObjectsFinal(session);
    if (rv != CKR_OK) return rv;
    if (count != 1) return CKR_OBJECT_HANDLE_INVALID;
    std::vector<CK_BYTE> data = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                                 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    data.resize(data.size() + 32, 0x5A);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE signature[512];
    CK_ULONG length = sizeof(signature);
    rv = p11->C_SignInit(session, &mechanism, key);
    if (rv == CKR_OK) rv = p11->C_Sign(session, data.data(), data.size(), signature, &length);
    return rv;
}

// C_Initialize, a session on slot 0, C_Login with the card PIN and one signature.
void startSigning(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* session) {
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, session), CKR_OK);
    const std::string pin = d::CARDOS_CARD_PIN_DIGITS;
    ASSERT_EQ(p11->C_Login(*session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                           pin.size()),
              CKR_OK);
    ASSERT_EQ(signOnce(p11, *session), CKR_OK);
}

TEST(CardSharingLive, ACardHeldByAnotherProcessIsWaitedForOnlyUntilTheReaderTimeOut) {
    LiveTestbed bed(1);
    bed.insert(0, "cardos");
    TempHives hives(std::string(MACHINE_CLIENT) + "\"ReaderTime\"=dword:000007d0\n" + READER_ENTRY,
                    std::string(USER_CLIENT) + "\"Store\"=\"No\"\n");
    LoadedModule p11;
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(startSigning(p11.list(), &session));

    // Another process takes the card for 6 s; the module's call gives up after 2 s.
    const std::string held = hives.folder() + "/hold.out";
    Client holder({"hold", bed.readerName(0), "6000"}, held);
    for (int i = 0; i < 100 && readFile(held).find("held") == std::string::npos; ++i) usleep(50 * 1000);
    ASSERT_NE(readFile(held).find("held"), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    const CK_RV busy = signOnce(p11.list(), session);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(busy, CKR_OK);
    EXPECT_GE(waited, std::chrono::milliseconds(1800));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
    // A call that needs no card answers at once.
    CK_ULONG slots = 0;
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &slots), CKR_OK);

    EXPECT_EQ(holder.wait(), 0);
    // The card is free again: the same session signs, still logged in.
    EXPECT_EQ(signOnce(p11.list(), session), CKR_OK);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    // The session was opened read-only and stays so, logged in.
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

// A signature through plain PC/SC from outside the module, with the card PIN key: SELECT
// of GewSig, MSE SET, PSO COMPUTE DIGITAL SIGNATURE; the status word of the PSO (0 when
// a command before it failed).
int plainSignature(const std::string& reader) {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
    int sw = 0;
    if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol) ==
        SCARD_S_SUCCESS) {
        auto send = [&](std::vector<BYTE> apdu) {
            BYTE answer[600];
            DWORD length = sizeof(answer);
            if (SCardTransmit(card, SCARD_PCI_T1, apdu.data(), apdu.size(), nullptr, answer, &length) !=
                    SCARD_S_SUCCESS ||
                length < 2)
                return 0;
            return answer[length - 2] * 256 + answer[length - 1];
        };
        std::vector<BYTE> select{0x00, 0xA4, 0x04, 0x0C, static_cast<BYTE>(d::AID_GEWSIG.size())};
        select.insert(select.end(), d::AID_GEWSIG.begin(), d::AID_GEWSIG.end());
        std::vector<BYTE> pso{0x00, 0x2A, 0x9E, 0x9A, 0x33, 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                              0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        pso.resize(pso.size() + 32, 0x5A);
        pso.push_back(0x00);
        if (send(select) == 0x9000 &&
            send({0x00, 0x22, 0x41, 0xB6, 0x06, 0x84, 0x01, d::ENCRYPTION_KEY, 0x95, 0x01, 0x40}) == 0x9000)
            sw = send(pso);
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    }
    SCardReleaseContext(context);
    return sw;
}

// After the login the card is verified (a plain PC/SC signature goes through); each way
// of ending the login leaves it unverified for every other application, and the same
// application's new session cannot sign without the PIN (none is cached; no one can be
// asked here, so the signature fails).
TEST(CardSharingLive, LogoutLastSessionClosedAndLibraryEndLeaveTheCardUnverified) {
    for (const char* ending : {"C_Logout", "C_CloseSession", "C_Finalize"}) {
        SCOPED_TRACE(ending);
        LiveTestbed bed(1);
        bed.insert(0, "cardos");
        TempHives hives(std::string(MACHINE_CLIENT) + READER_ENTRY, std::string(USER_CLIENT) + "\"Store\"=\"No\"\n");
        LoadedModule p11;
        CK_SESSION_HANDLE session = 0;
        ASSERT_NO_FATAL_FAILURE(startSigning(p11.list(), &session));
        EXPECT_EQ(plainSignature(bed.readerName(0)), 0x9000) << "verified while logged in";

        const std::string ending_ = ending;
        if (ending_ == "C_Logout") {
            ASSERT_EQ(p11->C_Logout(session), CKR_OK);
        } else if (ending_ == "C_CloseSession") {
            ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
        } else {
            ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        }
        EXPECT_EQ(plainSignature(bed.readerName(0)), 0x6982);
        if (ending_ != "C_Finalize") {
            CK_SESSION_HANDLE fresh = 0;
            ASSERT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &fresh), CKR_OK);
            EXPECT_NE(signOnce(p11.list(), fresh), CKR_OK);
            EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        }
    }
}

// Logged in on one card; another card (another serial, the same PINs) takes its place
// between two calls. Its session signs nothing without a PIN: the first card's PIN is
// never sent to it (no VERIFY reaches the second card).
TEST(CardSharingLive, APinEnteredForOneCardNeverReachesAnother) {
    LiveTestbed bed(1);
    bed.insert(0, "cardos");
    TempHives hives(std::string(MACHINE_CLIENT) + READER_ENTRY, std::string(USER_CLIENT) + "\"Store\"=\"No\"\n");
    LoadedModule p11;
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(startSigning(p11.list(), &session));

    bed.remove(0);
    bed.insert(0, "cardos-2");
    const size_t swapped = bed.apduLog().size();
    // The first call after the exchange finds the old token gone and builds the new one.
    CK_TOKEN_INFO info{};
    p11->C_GetTokenInfo(0, &info);
    ASSERT_EQ(p11->C_GetTokenInfo(0, &info), CKR_OK);
    CK_SESSION_HANDLE second = 0;
    ASSERT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
    EXPECT_NE(signOnce(p11.list(), second), CKR_OK);
    std::istringstream lines(bed.apduLog().substr(swapped));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("> ", 0) == 0) EXPECT_NE(line.substr(2, 4), "0020") << line;
    }
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

}  // namespace
