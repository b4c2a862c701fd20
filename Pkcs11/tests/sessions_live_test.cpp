// Sessions and login through the built module (loaded with dlopen) against a real pcscd
// with the virtual readers: the session information before and after a login, logins
// with a typed PIN, in the scripted dialog and on the virtual PIN pad, a wrong PIN
// counting down to a blocked one, PINs the card cannot take refused before any card
// command, the empty-PIN rule, closing all sessions of one slot, and a session whose
// card was pulled (sessions_live_card_change_test.cpp has the card changes in full). Neither the trace nor
// the APDU log holds a PIN.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cardsim/dialect_profiles.h"
#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "temp_hives.h"

namespace {

namespace d = cardsim::dialect;

const std::string CARD_PIN = d::CARDOS_CARD_PIN_DIGITS;  // the token's PIN of the CardOS card

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// VERIFY commands (CLA 00, INS 20) in the APDU log.
size_t verifyCount(const std::string& apduLog) {
    size_t n = 0;
    const std::string log = lower(apduLog);
    for (size_t at = log.find("> 0020"); at != std::string::npos; at = log.find("> 0020", at + 1))
        ++n;
    return n;
}

// The commands of an APDU log part, one a line, without the answers.
std::string commandsIn(const std::string& apduLog) {
    std::string commands, line;
    std::istringstream in(lower(apduLog));
    while (std::getline(in, line))
        if (line.rfind("> ", 0) == 0)
            commands += line + "\n";
    return commands;
}

struct Options {
    int readers = 1;
    std::string clientValues;  // extra machine values of the client key
    std::string pinpadKeys;    // non-empty: reader 0 has a PIN pad on which these are typed
    std::string dialogScript;  // non-empty: the scripted presenter answers the dialogs
    bool load = true;          // false: the module is left to another program
    bool headless = false;     // true: no display and no dialog script, no window can ask
};

// pcscd with the virtual readers, a CardOS card in each, the machine hive naming the
// readers, and the module loaded and initialised. Slots 0, 1, ... are the readers (the
// root-store slot is switched off).
class LiveModule {
  public:
    explicit LiveModule(const Options& options) : m_bed(options.readers) {
        const bool secure = !options.pinpadKeys.empty();
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + options.clientValues + MACHINE_TRACE +
                             "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + m_hives.folder() +
                             "/live.log\"\n" +
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n" +
                             (secure ? "\"isSecure\"=\"Yes\"\n" : ""));
        m_hives.writeUser(std::string(USER_CLIENT) + "\"Store\"=\"No\"\n");
        if (secure)
            m_bed.pinpad(0, options.pinpadKeys);
        for (int i = 0; i < options.readers; ++i)
            m_bed.insert(i, "cardos");
        const std::string script = m_hives.folder() + "/dialog.script";
        std::ofstream(script) << options.dialogScript;
        if (options.headless) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        } else {
            setenv("TESMAR_DIALOG_SCRIPT", script.c_str(), 1);
        }
        setenv("APPDATA", m_hives.folder().c_str(), 1);
        if (!options.load)
            return;
        m_module = std::make_unique<LoadedModule>();
        if ((*m_module)->C_Initialize(nullptr) != CKR_OK)
            throw std::runtime_error("C_Initialize failed");
    }
    ~LiveModule() {
        if (m_module)
            (*m_module)->C_Finalize(nullptr);
        m_module.reset();
        unsetenv("TESMAR_DIALOG_SCRIPT");
    }

    CK_FUNCTION_LIST_PTR operator->() const { return m_module->list(); }
    LiveTestbed& bed() { return m_bed; }
    const std::string& folder() const { return m_hives.folder(); }
    std::string trace() const { return readFile(findSingleFile(m_hives.folder(), "live")); }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot = 0) {
        CK_SESSION_HANDLE handle = 0;
        EXPECT_EQ(
            (*this)->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle),
            CKR_OK);
        return handle;
    }
    CK_RV login(CK_SESSION_HANDLE handle, const std::string& pin, CK_USER_TYPE user = CKU_USER) {
        std::string copy = pin;
        return (*this)->C_Login(handle, user, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
    }
    CK_RV loginWithoutPin(CK_SESSION_HANDLE handle) { return (*this)->C_Login(handle, CKU_USER, nullptr, 0); }
    // The private key labelled `label`, 0 when there is none.
    CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE session, const std::string& label) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        std::string text = label;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                                 {CKA_LABEL, text.data(), static_cast<CK_ULONG>(text.size())}};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        EXPECT_EQ((*this)->C_FindObjectsInit(session, wanted, 2), CKR_OK);
        EXPECT_EQ((*this)->C_FindObjects(session, &key, 1, &found), CKR_OK);
        EXPECT_EQ((*this)->C_FindObjectsFinal(session), CKR_OK);
        return found == 1 ? key : 0;
    }
    // Signs 32 bytes with `key` and `mechanism`; the signature's length in *length.
    CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism,
               CK_ULONG* length) {
        CK_MECHANISM m{mechanism, nullptr, 0};
        CK_RV rv = (*this)->C_SignInit(session, &m, key);
        if (rv != CKR_OK)
            return rv;
        CK_BYTE data[32] = {1, 2, 3};
        CK_BYTE signature[512];
        *length = sizeof(signature);
        return (*this)->C_Sign(session, data, sizeof(data), signature, length);
    }
    CK_SESSION_INFO info(CK_SESSION_HANDLE handle) {
        CK_SESSION_INFO out{};
        EXPECT_EQ((*this)->C_GetSessionInfo(handle, &out), CKR_OK);
        return out;
    }

  private:
    LiveTestbed m_bed;
    TempHives m_hives;
    std::unique_ptr<LoadedModule> m_module;
};

void expectNoPin(const std::string& text, const std::string& digits, const char* where) {
    EXPECT_EQ(text.find(digits), std::string::npos) << where;
    // The ASCII digits in hexadecimal, as a PIN would appear in a command.
    std::string hex;
    for (char c : digits)
        hex += "3" + std::string(1, c);
    EXPECT_EQ(lower(text).find(hex), std::string::npos) << where;
}

}  // namespace

TEST(LiveSessions, SessionStateFollowsItsFlagAndTheTokensLogin) {
    LiveModule p11({});
    const CK_SESSION_HANDLE session = p11.open();
    CK_SESSION_HANDLE readOnly = 0;
    ASSERT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &readOnly), CKR_OK);
    CK_SESSION_INFO info = p11.info(session);
    EXPECT_EQ(info.slotID, 0u);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    info = p11.info(readOnly);
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 2u);
    EXPECT_EQ(token.ulRwSessionCount, 1u);
    EXPECT_EQ(p11->C_Logout(session), CKR_USER_NOT_LOGGED_IN);

    // The card has no security officer, and user types beyond PKCS#11's are refused,
    // both before any card command.
    const size_t before = verifyCount(p11.bed().apduLog());
    EXPECT_EQ(p11.login(session, CARD_PIN, CKU_SO), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(p11.login(session, CARD_PIN, 7), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), before);
    EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION);

    // A login through the read-only session: it stays read-only, and the login shows in
    // every session of the token.
    ASSERT_EQ(p11.login(readOnly, CARD_PIN), CKR_OK);
    info = p11.info(readOnly);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    info = p11.info(session);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 1u) << p11.bed().apduLog();
    EXPECT_EQ(p11.login(session, CARD_PIN), CKR_USER_ALREADY_LOGGED_IN);
    // A session opened now starts logged in.
    const CK_SESSION_HANDLE later = p11.open();
    EXPECT_EQ(p11.info(later).state, CKS_RW_USER_FUNCTIONS);
    // The context-specific user type verifies again.
    EXPECT_EQ(p11.login(later, CARD_PIN, CKU_CONTEXT_SPECIFIC), CKR_OK);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 2u) << p11.bed().apduLog();

    // Closing the session that logged in leaves the login to the others.
    EXPECT_EQ(p11->C_CloseSession(readOnly), CKR_OK);
    EXPECT_EQ(p11.info(session).state, CKS_RW_USER_FUNCTIONS);

    // A logout through any session ends the login for all.
    EXPECT_EQ(p11->C_Logout(later), CKR_OK);
    EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(p11.info(later).state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(p11->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
    expectNoPin(p11.trace(), CARD_PIN, "trace");
    expectNoPin(p11.bed().apduLog(), CARD_PIN, "APDU log");
}

TEST(LiveSessions, WrongPinCountsDownUntilItIsBlocked) {
    LiveModule p11({});
    const CK_SESSION_HANDLE session = p11.open();
    const std::string wrong = "9999";
    EXPECT_EQ(p11.login(session, wrong), CKR_PIN_INCORRECT);
    EXPECT_EQ(p11.login(session, wrong), CKR_PIN_INCORRECT);
    EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION);
    const std::string log = lower(p11.bed().apduLog());
    EXPECT_NE(log.find("< 63c2"), std::string::npos) << log;
    EXPECT_NE(log.find("< 63c1"), std::string::npos) << log;
    EXPECT_EQ(p11.login(session, wrong), CKR_PIN_INCORRECT);
    // No tries left: the right PIN is refused as blocked.
    EXPECT_EQ(p11.login(session, CARD_PIN), CKR_PIN_LOCKED);
    EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION);
    expectNoPin(p11.trace(), wrong, "trace");
}

TEST(LiveSessions, PinTheCardCannotTakeIsRefusedBeforeAnyCardCommand) {
    LiveModule p11({});
    const CK_SESSION_HANDLE session = p11.open();
    const struct {
        const char* what;
        std::string pin;
        CK_RV rv;
    } cases[] = {
        {"longer than the PIN block", "123456789012345", CKR_PIN_LEN_RANGE},
        {"shorter than the card's minimum", "123", CKR_PIN_LEN_RANGE},
        {"one digit", "1", CKR_PIN_LEN_RANGE},
        {"letters in a digit PIN", "12a4", CKR_PIN_INVALID},
        {"a space", "12 4", CKR_PIN_INVALID},
    };
    for (const auto& c : cases) {
        const size_t before = p11.bed().apduLog().size();
        EXPECT_EQ(p11.login(session, c.pin), c.rv) << c.what;
        // The only command is the slot's check that the card is still the one of the
        // token (GET DATA of its serial number); the login itself sends nothing.
        EXPECT_EQ(commandsIn(p11.bed().apduLog().substr(before)), "> 00ca018100\n") << c.what;
        EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION) << c.what;
    }
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 0u);
    // The card's tries are untouched: the right PIN still works.
    EXPECT_EQ(p11.login(session, CARD_PIN), CKR_OK);
}

TEST(LiveSessions, LoginInTheScriptedDialog) {
    // First the dialog is cancelled (the module says so in a message box), then the PIN
    // is typed into it.
    LiveModule p11(
        {1, "", "",
         "dialog 106\nkey escape\nmsgbox\nresult 1\ndialog 106\ntype 1010 " + CARD_PIN + "\npress 1\n"});
    const CK_SESSION_HANDLE session = p11.open();
    EXPECT_EQ(p11.loginWithoutPin(session), CKR_FUNCTION_FAILED);
    EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 0u);
    EXPECT_EQ(p11.loginWithoutPin(session), CKR_OK);
    EXPECT_EQ(p11.info(session).state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 1u);
    expectNoPin(p11.trace(), CARD_PIN, "trace");
}

TEST(LiveSessions, LoginOnThePinPad) {
    LiveModule p11({1, "", CARD_PIN, "dialog *\ndialog *\n"});
    const CK_SESSION_HANDLE session = p11.open();
    EXPECT_EQ(p11.loginWithoutPin(session), CKR_OK);
    EXPECT_EQ(p11.info(session).state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 1u) << p11.bed().apduLog();
    // The keys ran out: nothing is typed on the pad for a login after the logout.
    const CK_SESSION_HANDLE other = p11.open();
    EXPECT_EQ(p11->C_Logout(other), CKR_OK);
    EXPECT_NE(p11.loginWithoutPin(other), CKR_OK);
    EXPECT_EQ(p11.info(other).state, CKS_RW_PUBLIC_SESSION);
    expectNoPin(p11.trace(), CARD_PIN, "trace");
    expectNoPin(p11.bed().apduLog(), CARD_PIN, "APDU log");
}

// An agent or a service: no window can be shown. A login without a PIN and the
// signature key's own PIN prompt answer cancelled (no PIN reached the card, none was
// wrong); the PIN given to C_Login serves the keys of the card PIN without any prompt.
TEST(LiveSessions, WithoutADisplayTheLoginPinServesTheCardPinKeys) {
    Options options;
    options.clientValues = "\"SigCert\"=\"Yes\"\n";
    options.headless = true;
    LiveModule p11(options);
    const CK_SESSION_HANDLE session = p11.open();
    EXPECT_EQ(p11.loginWithoutPin(session), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(p11.info(session).state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 0u);

    ASSERT_EQ(p11.login(session, CARD_PIN), CKR_OK);
    const CK_OBJECT_HANDLE signatureKey = p11.privateKey(session, "SK.CH.SIG");
    const CK_OBJECT_HANDLE cardPinKey = p11.privateKey(session, "SK.CH.EKEY");
    ASSERT_NE(signatureKey, 0u);
    ASSERT_NE(cardPinKey, 0u);
    CK_ULONG length = 0;
    EXPECT_EQ(p11.sign(session, signatureKey, CKM_ECDSA, &length), CKR_FUNCTION_CANCELED);
    // The login stays: the card PIN key signs with the PIN of the login.
    EXPECT_EQ(p11.info(session).state, CKS_RW_USER_FUNCTIONS);
    ASSERT_EQ(p11.sign(session, cardPinKey, CKM_RSA_PKCS, &length), CKR_OK);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(p11.trace().find("C_Sign: PIN Verification cancelled or PIN invalid."), std::string::npos);
    expectNoPin(p11.trace(), CARD_PIN, "trace");
    expectNoPin(p11.bed().apduLog(), CARD_PIN, "APDU log");
}

// The card's generator takes no seed: C_SeedRandom says so (it used to accept any seed
// silently), after checking its session and arguments.
TEST(LiveSessions, SeedRandomSaysTheCardTakesNoSeed) {
    LiveModule p11({});
    const CK_SESSION_HANDLE session = p11.open();
    CK_BYTE seed[16] = {1, 2, 3};
    EXPECT_EQ(p11->C_SeedRandom(session, seed, sizeof(seed)), CKR_RANDOM_SEED_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_SeedRandom(session, nullptr, sizeof(seed)), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_SeedRandom(session + 100, seed, sizeof(seed)), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(p11->C_SeedRandom(session, seed, sizeof(seed)), CKR_SESSION_HANDLE_INVALID);
}

TEST(LiveSessions, EmptyPinIsIncorrectWhenTheMachineSaysSo) {
    LiveModule p11(
        {1, "\"EmptyPIN_Incorrect\"=\"yes\"\n", "", "dialog 106\ntype 1010 " + CARD_PIN + "\npress 1\n"});
    const CK_SESSION_HANDLE session = p11.open();
    EXPECT_EQ(p11.login(session, ""), CKR_PIN_INCORRECT);
    EXPECT_EQ(verifyCount(p11.bed().apduLog()), 0u);
    EXPECT_EQ(p11.trace().find("C_Login started"), std::string::npos) << "the refusal runs no call";
    // A null PIN still lets the token ask for it.
    EXPECT_EQ(p11.loginWithoutPin(session), CKR_OK);
    EXPECT_EQ(p11.info(session).state, CKS_RW_USER_FUNCTIONS);
}

TEST(LiveSessions, EmptyPinGoesToTheTokenWithoutTheMachineValue) {
    LiveModule p11({1, "", "", "dialog 106\ntype 1010 " + CARD_PIN + "\npress 1\n"});
    const CK_SESSION_HANDLE session = p11.open();
    EXPECT_EQ(p11.login(session, ""), CKR_OK);
    EXPECT_EQ(p11.info(session).state, CKS_RW_USER_FUNCTIONS);
}

TEST(LiveSessions, CloseAllSessionsClosesThoseOfItsSlotOnly) {
    LiveModule p11({.readers = 2});
    const CK_SESSION_HANDLE a = p11.open(0), b = p11.open(1), c = p11.open(0), e = p11.open(1);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(e, 4u);
    ASSERT_EQ(p11.login(c, CARD_PIN), CKR_OK);
    EXPECT_EQ(p11->C_CloseAllSessions(0), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetSessionInfo(c, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11.info(b).slotID, 1u);
    EXPECT_EQ(p11.info(e).slotID, 1u);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(p11->C_GetTokenInfo(1, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 2u);
    EXPECT_EQ(token.ulRwSessionCount, 2u) << "both were opened read/write";
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u);
    EXPECT_EQ(p11->C_CloseAllSessions(7), CKR_SLOT_ID_INVALID);
}

TEST(LiveSessions, SessionIsClosedWithItsPulledCard) {
    LiveModule p11({});
    const CK_SESSION_HANDLE session = p11.open();
    ASSERT_EQ(p11.login(session, CARD_PIN), CKR_OK);
    p11.bed().remove(0);
    // The next look at the slot finds the card gone and drops the token, and with it
    // the session: it answers as closed and is taken out when the application closes it.
    CK_TOKEN_INFO token{};
    EXPECT_EQ(p11->C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_Logout(session), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11.login(session, CARD_PIN), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE another = 0;
    // An empty reader has no token to open a session on.
    EXPECT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &another), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(another, 0u);
    // With the card back, a new session starts on a new token, logged out.
    p11.bed().insert(0, "cardos");
    const CK_SESSION_HANDLE fresh = p11.open();
    EXPECT_EQ(p11.info(fresh).state, CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 1u);
}

TEST(LiveSessions, PyKcs11OpensASessionAndLogsIn) {
    Options options;
    options.load = false;
    LiveModule bed(options);
    const std::string output = bed.folder() + "/client.out";
    const std::string preload = SESSION_CLIENT_PRELOAD;
    const std::string command =
        "env " + (preload.empty() ? "" : "LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 ") +
        "/usr/bin/python3 " SESSION_CLIENT_SCRIPT " " TESMAR_MODULE_PATH " --pin " + CARD_PIN +
        " --wrong-pin 9999 >" + output + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(output);
    EXPECT_EQ(verifyCount(bed.bed().apduLog()), 2u);
    expectNoPin(bed.trace(), CARD_PIN, "trace");
}
