// The session and login entry points called in-process against slots whose reader and
// token are small fakes, for what a real reader cannot show: the reader's online count
// balanced on every path, the acquire/release pairs, the token's session counts, and
// sessions whose token went with its card (pulled, or swapped in the middle of a call).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cryptoki/cryptoki.h"
#include "cryptoki/module_state.h"
#include "cryptoki/pkcs11_library.h"
#include "cryptoki/pkcs11_session.h"
#include "objects/pkcs11_object.h"
#include "objects/pkcs11_private_key.h"
#include "slots/pkcs11_slot.h"
#include "support/konfigurator.h"
#include "support/report.h"
#include "support/trace.h"
#include "temp_hives.h"

namespace {

TempHives* g_hives = nullptr;

std::string traceSoFar() {
    constructReport()->flush();
    return readFile(findSingleFile(g_hives->folder(), "sessions_"));
}

class FakeToken : public PKCS11Token {
  public:
    CK_RV login(const CK_UTF8CHAR* pin, CK_ULONG length) override {
        ++logins;
        lastLength = length;
        lastPin =
            pin != nullptr ? std::string(reinterpret_cast<const char*>(pin), length) : std::string("(null)");
        return loginResult;
    }
    CK_RV logout() override {
        ++logouts;
        return CKR_OK;
    }
    void setWriteProtected() { mutableTokenInfo().flags |= CKF_WRITE_PROTECTED; }

    CK_RV loginResult = CKR_OK;
    int logins = 0;
    int logouts = 0;
    std::string lastPin;
    CK_ULONG lastLength = 0;
};

// A reader slot stand-in that counts what the entry points do to it.
class FakeSlot : public PKCS11Slot {
  public:
    FakeSlot() : PKCS11Slot("Fake Reader", "Test", 0, 0) { insertCard(); }

    uint32_t online(int) override {
        ++onlineBalance;
        return onlineResult;
    }
    uint32_t offline(int) override {
        --onlineBalance;
        return static_cast<uint32_t>(onlineBalance < 0 ? 0 : onlineBalance);
    }
    // The card the next connect finds instead of the token's: none, or another one.
    enum class CardChange { None, Pulled, Swapped };

    // Brings the token in line with the card as a reader slot does: a card that went
    // takes its token with it (a swapped card gets its own token at once here).
    uint32_t connect(const char*) override {
        ++connects;
        const CardChange change = changeAtConnect;
        changeAtConnect = CardChange::None;
        if (change == CardChange::None)
            return connectResult;
        pullCard();
        if (change == CardChange::Swapped)
            insertCard();
        return 0x80100069;  // the token's card is not there
    }
    bool isInserted() override { return token() != nullptr; }
    uint32_t acquire() override {
        ++acquireBalance;
        return 0;
    }
    uint32_t release() override {
        --acquireBalance;
        return 0;
    }
    void LogInfo() override {}

    void insertCard() { setToken(std::make_unique<FakeToken>()); }
    void pullCard() { deleteToken(); }
    FakeToken* fakeToken() const { return static_cast<FakeToken*>(token()); }

    uint32_t onlineResult = 1;
    uint32_t connectResult = 0;
    CardChange changeAtConnect = CardChange::None;
    int onlineBalance = 0;
    int acquireBalance = 0;
    int connects = 0;
};

// An initialised module whose library has no slots of its own and two fake slots, 0
// and 1.
class SessionEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        library = currentLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(library->slotCount(), 0u);
        for (CK_SLOT_ID id : {0, 1}) {
            auto slot = std::make_unique<FakeSlot>();
            slots[id] = slot.get();
            library->addSlot(static_cast<uint32_t>(id), std::move(slot));
        }
    }
    void TearDown() override { EXPECT_EQ(C_Finalize(nullptr), CKR_OK); }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot = 0, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
        CK_SESSION_HANDLE handle = 0;
        EXPECT_EQ(C_OpenSession(slot, flags, nullptr, nullptr, &handle), CKR_OK);
        return handle;
    }
    CK_RV login(CK_SESSION_HANDLE handle, const char* pin = "123456", CK_USER_TYPE user = CKU_USER) {
        return C_Login(handle, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                       pin != nullptr ? std::strlen(pin) : 0);
    }
    CK_SESSION_INFO info(CK_SESSION_HANDLE handle) {
        CK_SESSION_INFO out{};
        EXPECT_EQ(C_GetSessionInfo(handle, &out), CKR_OK);
        return out;
    }
    // Every acquire was released, and the reader is online exactly `online` times.
    void expectBalanced(int online, const char* where, int slot = 0) {
        EXPECT_EQ(slots[slot]->acquireBalance, 0) << where;
        EXPECT_EQ(slots[slot]->onlineBalance, online) << where;
    }

    PKCS11Library* library = nullptr;
    FakeSlot* slots[2] = {};
};

}  // namespace

TEST_F(SessionEntries, OnlineIsBalancedOnEveryPathOfOpenAndLogin) {
    FakeSlot& slot = *slots[0];
    // Open: every way out leaves the reader as it was.
    const struct {
        const char* what;
        uint32_t online;
        uint32_t connect;
        bool card;
        bool writeProtected;
        CK_RV rv;
    } opens[] = {
        {"reader not online", 0, 0, true, false, CKR_FUNCTION_FAILED},
        {"connect failed", 1, 0x80100069, true, false, CKR_FUNCTION_FAILED},
        {"card in use, not reset", 1, 0x80000009, true, false, CKR_OK},
        {"no token", 1, 0, false, false, CKR_TOKEN_NOT_PRESENT},
        {"write-protected token", 1, 0, true, true, CKR_TOKEN_WRITE_PROTECTED},
        {"opened", 1, 0, true, false, CKR_OK},
    };
    for (const auto& c : opens) {
        slot.onlineResult = c.online;
        slot.connectResult = c.connect;
        slot.pullCard();
        if (c.card)
            slot.insertCard();
        if (c.writeProtected)
            slot.fakeToken()->setWriteProtected();
        CK_SESSION_HANDLE handle = 0;
        EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle), c.rv)
            << c.what;
        EXPECT_EQ(handle != 0, c.rv == CKR_OK) << c.what;
        expectBalanced(0, c.what);
    }
    slot.onlineResult = 1;
    slot.connectResult = 0;
    const CK_SESSION_HANDLE session = open();

    // Login: only a successful login keeps the reader online, and only once per token.
    const struct {
        const char* what;
        uint32_t online;
        uint32_t connect;
        CK_RV tokenResult;
        CK_RV rv;
        int onlineAfter;
        CK_USER_TYPE user = CKU_USER;
    } logins[] = {
        {"reader not online", 0, 0, CKR_OK, CKR_DEVICE_ERROR, 0},
        {"connect failed", 1, 0x8010000C, CKR_OK, CKR_DEVICE_ERROR, 0},
        {"wrong PIN", 1, 0, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, 0},
        {"blocked PIN", 1, 0, CKR_PIN_LOCKED, CKR_PIN_LOCKED, 0},
        {"logged in", 1, 0, CKR_OK, CKR_OK, 1},
        {"logged in again", 1, 0, CKR_OK, CKR_USER_ALREADY_LOGGED_IN, 1},
        {"context-specific login after a login", 1, 0, CKR_OK, CKR_OK, 1, CKU_CONTEXT_SPECIFIC},
        {"failed after a login", 1, 0, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, 1, CKU_CONTEXT_SPECIFIC},
    };
    for (const auto& c : logins) {
        slot.onlineResult = c.online;
        slot.connectResult = c.connect;
        slot.fakeToken()->loginResult = c.tokenResult;
        EXPECT_EQ(login(session, "123456", c.user), c.rv) << c.what;
        expectBalanced(c.onlineAfter, c.what);
    }

    // Logout balances the login.
    EXPECT_EQ(C_Logout(session), CKR_OK);
    expectBalanced(0, "logout");
    EXPECT_EQ(C_Logout(session), CKR_USER_NOT_LOGGED_IN);
    expectBalanced(0, "second logout");
}

TEST_F(SessionEntries, ClosingTheLastSessionOfALoggedInTokenTakesTheReaderOffline) {
    const CK_SESSION_HANDLE first = open();
    const CK_SESSION_HANDLE second = open(0, CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE third = open();
    ASSERT_EQ(login(first), CKR_OK);
    EXPECT_EQ(login(second), CKR_USER_ALREADY_LOGGED_IN);
    expectBalanced(1, "one login for the token");
    EXPECT_EQ(info(second).state, CKS_RO_USER_FUNCTIONS) << "the login is the token's";
    EXPECT_EQ(info(third).state, CKS_RW_USER_FUNCTIONS) << "the login is the token's";

    // The session that logged in goes; the login and the online it kept stay with the
    // others.
    EXPECT_EQ(C_CloseSession(first), CKR_OK);
    expectBalanced(1, "one closed");
    EXPECT_EQ(info(second).state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
    expectBalanced(0, "all closed");
    CK_SESSION_INFO out{};
    EXPECT_EQ(C_GetSessionInfo(second, &out), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(third, &out), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionEntries, SessionInformationFollowsTheLogin) {
    const struct {
        CK_USER_TYPE user;
        CK_STATE state;
        CK_FLAGS flags;
        CK_RV rv = CKR_OK;
    } cases[] = {{CKU_USER, CKS_RW_USER_FUNCTIONS, CKF_SERIAL_SESSION | CKF_RW_SESSION},
                 {CKU_USER, CKS_RO_USER_FUNCTIONS, CKF_SERIAL_SESSION},
                 {CKU_CONTEXT_SPECIFIC, CKS_RW_USER_FUNCTIONS, CKF_SERIAL_SESSION | CKF_RW_SESSION},
                 // No security officer on the card, and no user types beyond PKCS#11's.
                 {7, CKS_RW_PUBLIC_SESSION, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKR_USER_TYPE_INVALID},
                 {CKU_SO, CKS_RO_PUBLIC_SESSION, CKF_SERIAL_SESSION, CKR_USER_TYPE_INVALID}};
    for (const auto& c : cases) {
        const CK_SESSION_HANDLE handle = open(0, c.flags);
        const CK_STATE publicState =
            (c.flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        CK_SESSION_INFO before = info(handle);
        EXPECT_EQ(before.slotID, 0u);
        EXPECT_EQ(before.state, publicState);
        EXPECT_EQ(before.flags, c.flags);
        EXPECT_EQ(before.ulDeviceError, 0u);
        const int loginsBefore = slots[0]->fakeToken()->logins;
        ASSERT_EQ(login(handle, "123456", c.user), c.rv) << c.user;
        const CK_SESSION_INFO after = info(handle);
        EXPECT_EQ(after.state, c.state) << c.user;
        EXPECT_EQ(after.flags, c.flags) << c.user;
        if (c.rv != CKR_OK) {
            EXPECT_EQ(slots[0]->fakeToken()->logins, loginsBefore) << "refused before the token";
            EXPECT_EQ(C_Logout(handle), CKR_USER_NOT_LOGGED_IN);
        } else {
            EXPECT_EQ(slots[0]->fakeToken()->lastPin, "123456");
            EXPECT_EQ(C_Logout(handle), CKR_OK);
        }
        EXPECT_EQ(info(handle).state, publicState);
        EXPECT_EQ(info(handle).flags, c.flags);
        EXPECT_EQ(C_CloseSession(handle), CKR_OK);
    }
    // A null PIN reaches the token as such (it asks for the PIN itself).
    const CK_SESSION_HANDLE handle = open();
    EXPECT_EQ(login(handle, nullptr), CKR_OK);
    EXPECT_EQ(slots[0]->fakeToken()->lastPin, "(null)");
    // A null PIN goes on with length 0, whatever length the application gave with it.
    EXPECT_EQ(C_Logout(handle), CKR_OK);
    EXPECT_EQ(C_Login(handle, CKU_USER, nullptr, 99), CKR_OK);
    EXPECT_EQ(slots[0]->fakeToken()->lastPin, "(null)");
    EXPECT_EQ(slots[0]->fakeToken()->lastLength, 0u);
    const std::string trace = traceSoFar();
    EXPECT_NE(trace.find("changing session state to 4, flags to 0x6.\n"), std::string::npos);
    EXPECT_NE(trace.find("changing session state to 2, flags to 0x4.\n"), std::string::npos);
    EXPECT_NE(trace.find("C_Login: no security officer on this token.\n"), std::string::npos);
    EXPECT_EQ(trace.find("123456"), std::string::npos) << "the PIN reached the trace";
}

TEST_F(SessionEntries, TokenCountsSessionsByTheirInternalState) {
    FakeToken* token = slots[0]->fakeToken();
    const CK_SESSION_HANDLE rw = open(0, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    const CK_SESSION_HANDLE ro = open(0, CKF_SERIAL_SESSION);
    // Each counts by the read/write choice it was opened with.
    EXPECT_EQ(token->sessionCount(), 2u);
    EXPECT_EQ(token->rwSessionCount(), 1u);
    ASSERT_EQ(login(rw), CKR_OK);
    EXPECT_EQ(C_CloseSession(rw), CKR_OK);
    EXPECT_EQ(C_CloseSession(ro), CKR_OK);
    EXPECT_EQ(token->sessionCount(), 0u);
    EXPECT_EQ(token->rwSessionCount(), 0u);

    // A session added in a read/write state counts as one, and its removal takes back
    // what was counted although it is closed by then.
    auto session = std::make_unique<PKCS11Session>(0);
    session->set(PKCS11Session::ReadWritePublic);
    PKCS11Session* raw = session.get();
    const uint32_t handle = library->add(session);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(token->sessionCount(), 1u);
    EXPECT_EQ(token->rwSessionCount(), 1u);
    raw->set(PKCS11Session::Closed);
    EXPECT_NE(library->remove(raw, handle), nullptr);
    EXPECT_EQ(token->sessionCount(), 0u);
    EXPECT_EQ(token->rwSessionCount(), 0u);
}

TEST_F(SessionEntries, CloseAllSessionsClosesOnlyThoseOfItsSlot) {
    const CK_SESSION_HANDLE a0 = open(0), b1 = open(1), c0 = open(0), d1 = open(1);
    EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
    CK_SESSION_INFO out{};
    EXPECT_EQ(C_GetSessionInfo(a0, &out), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(c0, &out), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(info(b1).slotID, 1u);
    EXPECT_EQ(info(d1).slotID, 1u);
    EXPECT_EQ(slots[0]->fakeToken()->sessionCount(), 0u);
    EXPECT_EQ(slots[1]->fakeToken()->sessionCount(), 2u);
    EXPECT_EQ(library->sessionTableSize(), 2u);
    // The freed handles are given out again, smallest first.
    EXPECT_EQ(open(0), a0);

    EXPECT_EQ(C_CloseAllSessions(2), CKR_SLOT_ID_INVALID);
    // Without a card the sessions of the slot are closed all the same.
    ASSERT_EQ(login(b1), CKR_OK);
    slots[1]->pullCard();
    EXPECT_EQ(C_CloseAllSessions(1), CKR_OK);
    EXPECT_EQ(library->sessionTableSize(), 1u);
    EXPECT_EQ(C_GetSessionInfo(d1, &out), CKR_SESSION_HANDLE_INVALID);
    expectBalanced(0, "slot 0");
    expectBalanced(0, "slot 1", 1);
}

TEST_F(SessionEntries, SessionEndsWithItsToken) {
    FakeSlot& slot = *slots[0];
    // The card goes between two calls: the next call on the session finds it closed.
    const CK_SESSION_HANDLE pulled = open();
    ASSERT_EQ(login(pulled), CKR_OK);
    slot.pullCard();
    CK_SESSION_INFO out{};
    EXPECT_EQ(C_GetSessionInfo(pulled, &out), CKR_SESSION_HANDLE_INVALID);
    expectBalanced(0, "the login's online given back");
    EXPECT_EQ(C_Logout(pulled), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(login(pulled), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(library->sessionTableSize(), 1u) << "the handle stays taken until it is closed";
    EXPECT_EQ(C_CloseSession(pulled), CKR_OK);
    EXPECT_EQ(C_CloseSession(pulled), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(library->sessionTableSize(), 0u);
    expectBalanced(0, "closed");

    // The card goes while a call looks at it: that call answers CKR_DEVICE_REMOVED, every
    // later one CKR_SESSION_HANDLE_INVALID. The token in the slot afterwards (a new
    // card's) is neither logged in nor out through the old session, nor counts it.
    slot.insertCard();
    auto keepObject = [&] { return slot.token()->addObject(std::make_unique<PKCS11Object>()); };
    const struct {
        const char* what;
        FakeSlot::CardChange change;
        CK_RV (*call)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    } cases[] = {
        {"session information, card pulled", FakeSlot::CardChange::Pulled,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) {
             CK_SESSION_INFO info{};
             return C_GetSessionInfo(s, &info);
         }},
        {"session information, card swapped", FakeSlot::CardChange::Swapped,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) {
             CK_SESSION_INFO info{};
             return C_GetSessionInfo(s, &info);
         }},
        {"login, card swapped", FakeSlot::CardChange::Swapped,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) {
             return C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("123456")), 6);
         }},
        {"logout, card swapped", FakeSlot::CardChange::Swapped,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) { return C_Logout(s); }},
        {"logout, card pulled", FakeSlot::CardChange::Pulled,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) { return C_Logout(s); }},
        {"search, card swapped", FakeSlot::CardChange::Swapped,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) {
             EXPECT_EQ(C_FindObjectsInit(s, nullptr, 0), CKR_OK);
             CK_OBJECT_HANDLE found[4];
             CK_ULONG count = 99;
             const CK_RV rv = C_FindObjects(s, found, 4, &count);
             EXPECT_EQ(count, 0u) << "nothing of either card handed out";
             return rv;
         }},
        {"attribute, card pulled", FakeSlot::CardChange::Pulled,
         [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object) {
             CK_ATTRIBUTE a{CKA_LABEL, nullptr, 0};
             return C_GetAttributeValue(s, object, &a, 1);
         }},
    };
    for (const auto& c : cases) {
        if (slot.token() == nullptr)
            slot.insertCard();
        const CK_SESSION_HANDLE session = open();
        ASSERT_EQ(login(session), CKR_OK) << c.what;
        const CK_OBJECT_HANDLE object = keepObject();
        expectBalanced(1, c.what);
        slot.changeAtConnect = c.change;
        EXPECT_EQ(c.call(session, object), CKR_DEVICE_REMOVED) << c.what;
        EXPECT_EQ(C_GetSessionInfo(session, &out), CKR_SESSION_HANDLE_INVALID) << c.what;
        EXPECT_EQ(C_FindObjectsFinal(session), CKR_SESSION_HANDLE_INVALID) << c.what;
        expectBalanced(0, c.what);
        if (FakeToken* now = slot.fakeToken()) {
            EXPECT_EQ(now->logins, 0) << c.what;
            EXPECT_EQ(now->logouts, 0) << c.what;
            EXPECT_EQ(now->sessionCount(), 0u) << c.what;
        }
        EXPECT_EQ(C_CloseSession(session), CKR_OK) << c.what;
        EXPECT_EQ(library->sessionTableSize(), 0u) << c.what;
    }
}

TEST_F(SessionEntries, NewSessionNeverTakesTheHandleOfOneWhoseTokenWent) {
    const CK_SESSION_HANDLE old = open();
    slots[0]->pullCard();
    slots[0]->insertCard();
    // The old session is closed with its token but keeps its handle until the
    // application hears of it: a call meant for the old card never reaches the new one.
    const CK_SESSION_HANDLE fresh = open();
    EXPECT_NE(fresh, old);
    CK_SESSION_INFO out{};
    EXPECT_EQ(C_GetSessionInfo(old, &out), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(info(fresh).state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(slots[0]->fakeToken()->sessionCount(), 1u);
    EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(library->sessionTableSize(), 0u);
}

TEST_F(SessionEntries, KeyInUseOfAGoneTokenIsNotTouched) {
    const CK_SESSION_HANDLE handle = open();
    PinDescriptor pin{};
    auto key = std::make_unique<PKCS11PrivateKey>("key", 1, CFID(), CAID(), nullptr, CKK_RSA,
                                                  PrivateKeyUsage{}, pin, AlgorithmReferences{});
    PKCS11PrivateKey* raw = key.get();
    const uint32_t keyHandle = slots[0]->token()->addObject(std::move(key));
    library->getSession(static_cast<uint32_t>(handle))->setKeyInUse(raw, keyHandle);

    // The card is swapped: the key went with the old token, and the session with it.
    slots[0]->pullCard();
    slots[0]->insertCard();
    EXPECT_EQ(C_CloseSession(handle), CKR_OK);
    EXPECT_NE(traceSoFar().find("closed: its token"), std::string::npos);
    EXPECT_EQ(traceSoFar().find("Key in use"), std::string::npos) << "the key was looked at";
}

TEST_F(SessionEntries, BadArgumentsAndUnknownHandles) {
    const CK_SESSION_HANDLE handle = open();
    CK_SESSION_HANDLE out = 0;
    EXPECT_EQ(C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &out), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &out), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(C_GetSessionInfo(handle, nullptr), CKR_ARGUMENTS_BAD);

    // A handle wider than the table's keys never lands on another session.
    CK_SESSION_INFO info{};
    const CK_SESSION_HANDLE unknown[] = {0, handle + 1,
                                         sizeof(CK_SESSION_HANDLE) > 4
                                             ? static_cast<CK_SESSION_HANDLE>((uint64_t{1} << 32) + handle)
                                             : CK_SESSION_HANDLE(0xFFFFFFFF)};
    for (const CK_SESSION_HANDLE h : unknown) {
        EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID) << h;
        EXPECT_EQ(C_CloseSession(h), CKR_SESSION_HANDLE_INVALID) << h;
        EXPECT_EQ(login(h), CKR_SESSION_HANDLE_INVALID) << h;
        EXPECT_EQ(C_Logout(h), CKR_SESSION_HANDLE_INVALID) << h;
    }
    EXPECT_EQ(C_Logout(handle), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(slots[0]->fakeToken()->logins, 0);
    EXPECT_EQ(slots[0]->fakeToken()->logouts, 0);
    const std::string trace = traceSoFar();
    for (const char* line :
         {"C_OpenSession: Parallel Session requested.\n", "C_OpenSession: Slot not found.\n",
          "C_GetSessionInfo: pInfo invalid.\n", "C_CloseSession: Session handle invalid.\n",
          "C_Login: No Session found.\n", "C_Logout: no user logged in.\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST(SessionEntriesUninitialised, AnswerNotInitialised) {
    CK_SESSION_HANDLE handle = 0;
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_CloseSession(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_CloseAllSessions(0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_GetSessionInfo(1, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Login(1, CKU_USER, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Logout(1), CKR_CRYPTOKI_NOT_INITIALIZED);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The library builds no slots of its own; the trace goes to a file of the test folder.
    TempHives hives("", std::string(USER_CLIENT) + "\"Reader\"=\"No\"\n\"Store\"=\"No\"\n");
    g_hives = &hives;
    hives.writeMachine(std::string(MACHINE_CLIENT) + MACHINE_TRACE +
                       "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + hives.folder() + "/sessions.log\"\n");
    destroyKonfigurator();
    const int result = RUN_ALL_TESTS();
    destroyKonfigurator();
    return result;
}
