// The PC/SC transfer with its retry-and-reconnect policy, the transaction bracket, and the
// CT-API transfer with its lock, each against fakes of the system interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "card/card_transaction.h"
#include "card/connection_owner.h"
#include "card/ctapi.h"
#include "card/pcsc_settings.h"
#include "card/scard.h"
#include "card_test_links.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

// What the fake WinSCard saw and how it answers.
struct FakeWinSCard {
    int failuresLeft = 0;  // transmits that fail before one succeeds (-1: all fail)
    LONG failure = SCARD_E_COMM_DATA_LOST;
    LONG contextState = SCARD_S_SUCCESS;
    int transmits = 0;
    int resets = 0;      // reconnects (each one leaves the card as it is)
    int held = 0;        // presence probes answered "held by another application" (-1: all)
    int probes = 0;
    LONG beginFailure = SCARD_S_SUCCESS;  // what SCardBeginTransaction answers ...
    int beginFailures = 0;                // ... this many times (-1: always)
    DWORD endDisposition = SCARD_LEAVE_CARD;
    int begins = 0;
    int ends = 0;
    DWORD reconnectShare = 0;  // share mode of the last reconnect
    std::string events;  // one letter per call: V valid-check, T transmit, R reconnect, B begin, E end
};
FakeWinSCard g_win;

const PcscCalls FAKE_CALLS{
    .isValidContext = [](SCARDCONTEXT) -> LONG {
        g_win.events += 'V';
        return g_win.contextState;
    },
    .transmit = [](SCARDHANDLE card, const SCARD_IO_REQUEST* pci, const BYTE*, DWORD, SCARD_IO_REQUEST*,
                   BYTE* receive, DWORD* length) -> LONG {
        g_win.events += 'T';
        ++g_win.transmits;
        EXPECT_EQ(card, 0x1234);
        EXPECT_EQ(pci->dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
        EXPECT_EQ(*length, 1024u);
        if (g_win.failuresLeft != 0) {
            if (g_win.failuresLeft > 0) --g_win.failuresLeft;
            return g_win.failure;
        }
        receive[0] = 0x42;
        receive[1] = 0x90;
        receive[2] = 0x00;
        *length = 3;
        return SCARD_S_SUCCESS;
    },
    .reconnect = [](SCARDHANDLE, DWORD share, DWORD protocols, DWORD init, DWORD*) -> LONG {
        g_win.events += 'R';
        g_win.reconnectShare = share;
        EXPECT_EQ(protocols, static_cast<DWORD>(SCARD_PROTOCOL_T1));
        // The card is shared: a reconnect never resets it.
        EXPECT_EQ(init, static_cast<DWORD>(SCARD_LEAVE_CARD));
        ++g_win.resets;
        return SCARD_S_SUCCESS;
    },
    .beginTransaction = [](SCARDHANDLE) -> LONG {
        g_win.events += 'B';
        ++g_win.begins;
        if (g_win.beginFailures != 0) {
            if (g_win.beginFailures > 0) --g_win.beginFailures;
            return g_win.beginFailure;
        }
        return SCARD_S_SUCCESS;
    },
    .endTransaction = [](SCARDHANDLE, DWORD disposition) -> LONG {
        g_win.events += 'E';
        EXPECT_EQ(disposition, g_win.endDisposition);
        ++g_win.ends;
        return SCARD_S_SUCCESS;
    },
    .getAttrib = [](SCARDHANDLE, DWORD, BYTE* value, DWORD* length) -> LONG {
        ++g_win.probes;
        if (g_win.held != 0) {
            if (g_win.held > 0) --g_win.held;
            return SCARD_E_SHARING_VIOLATION;
        }
        *value = 1;
        *length = 1;
        return SCARD_S_SUCCESS;
    },
};

class Owner : public CConnectionOwner {
public:
    int reconnects = 0;
    DWORD share = SCARD_SHARE_SHARED;
    uint32_t reconnectConnection() override {
        ++reconnects;
        g_win.contextState = SCARD_S_SUCCESS;
        return 0;
    }
    DWORD shareMode() const override { return share; }
};

class PcscTransfer : public testing::Test {
protected:
    void useMachineValues(const std::string& values) {
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + values);
        destroyKonfigurator();
        resetPcscSettings();
    }
    void SetUp() override {
        useMachineValues("");
        g_win = FakeWinSCard{};
        m_icc.update(0x1234, 0x77);
    }
    void TearDown() override {
        destroyKonfigurator();
        resetPcscSettings();
    }
    CardResult send(CApdu& apdu) { return m_icc.perform(apdu); }

    TempHives m_hives;
    Owner m_owner;
    CICC m_icc{"Fake Reader 0", &m_owner, &FAKE_CALLS};
};

TEST_F(PcscTransfer, RetriesWithReconnectsThenGivesTheLastError) {
    const CardResult LOST = 0x80010000u | (static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST) & 0xFFFF);
    struct Case {
        const char* values;
        int failures;  // -1: every transfer fails
        int transmits;
        int resets;
        CardResult result;
    } cases[] = {
        {"", -1, 4, 3, LOST},
        {"", 2, 3, 2, 0},
        {"\"SCardTransmit_Retry\"=dword:00000001\n", -1, 2, 1, LOST},
        {"\"SCardTransmit_Retry\"=dword:00000000\n", -1, 1, 0, LOST},
    };
    for (const auto& c : cases) {
        useMachineValues(c.values);
        g_win = FakeWinSCard{};
        g_win.failuresLeft = c.failures;
        CApdu apdu(0x00, 0xB0, 0x00, 0x00, 0);
        EXPECT_EQ(send(apdu), c.result) << c.values << c.failures;
        EXPECT_EQ(g_win.transmits, c.transmits) << c.values << c.failures;
        EXPECT_EQ(g_win.resets, c.resets) << c.values << c.failures;
        if (c.resets > 0) {
            EXPECT_EQ(g_win.reconnectShare, static_cast<DWORD>(SCARD_SHARE_SHARED));
        }
        // Outside a transaction a retry neither ends nor begins one.
        EXPECT_EQ(g_win.begins + g_win.ends, 0);
        if (c.result == 0) {
            EXPECT_EQ(apdu.SW, 0x9000);
            EXPECT_EQ(hexOf(apdu.response), "42");
        }
    }
}

TEST_F(PcscTransfer, ARetryCountOfZeroIsReadAgainAtTheNextTransfer) {
    useMachineValues("\"SCardTransmit_Retry\"=dword:00000000\n");
    g_win.failuresLeft = -1;
    CApdu first(0x00, 0x84, 0x00, 0x00, 8);
    send(first);
    EXPECT_EQ(g_win.transmits, 1);
    m_hives.writeMachine(std::string(MACHINE_CLIENT) + "\"SCardTransmit_Retry\"=dword:00000002\n");
    destroyKonfigurator();
    g_win.transmits = 0;
    CApdu second(0x00, 0x84, 0x00, 0x00, 8);
    send(second);
    EXPECT_EQ(g_win.transmits, 3);
    // A count once read stays for the process.
    m_hives.writeMachine(std::string(MACHINE_CLIENT) + "\"SCardTransmit_Retry\"=dword:00000005\n");
    destroyKonfigurator();
    g_win.transmits = 0;
    CApdu third(0x00, 0x84, 0x00, 0x00, 8);
    send(third);
    EXPECT_EQ(g_win.transmits, 3);
}

TEST_F(PcscTransfer, ARetryInsideATransactionTakesTheTransactionAgain) {
    m_icc.BeginTransaction(false);
    g_win.events.clear();
    g_win.failuresLeft = 1;
    CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(send(apdu), 0u);
    EXPECT_EQ(g_win.events, "VTERBVT");
    m_icc.EndTransaction(false);
}

TEST_F(PcscTransfer, AnInvalidContextMakesTheOwnerConnectAgainBeforeTheTransfer) {
    g_win.contextState = SCARD_E_INVALID_HANDLE;
    CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(send(apdu), 0u);
    EXPECT_EQ(m_owner.reconnects, 1);
    EXPECT_EQ(g_win.events, "VT");
}

// A transfer that finds the resource manager gone (pcsc-lite still calls the dead
// context valid) has the owner connect anew instead of reconnecting the dead handle,
// and takes an open transaction again on the new handle.
TEST_F(PcscTransfer, AServiceGoneDuringATransferMakesTheOwnerConnectAgain) {
    for (const LONG gone : {static_cast<LONG>(SCARD_E_NO_SERVICE), static_cast<LONG>(SCARD_E_SERVICE_STOPPED)}) {
        m_owner.reconnects = 0;
        g_win = FakeWinSCard{};
        m_icc.BeginTransaction(false);
        g_win.events.clear();
        g_win.failuresLeft = 1;
        g_win.failure = gone;
        CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
        EXPECT_EQ(send(apdu), 0u);
        EXPECT_EQ(m_owner.reconnects, 1);
        EXPECT_EQ(g_win.resets, 0);
        EXPECT_EQ(g_win.events, "VTBVT");
        m_icc.EndTransaction(false);
    }
}

// The reconnect before a retry keeps the owner's share mode: an exclusive
// connection is not opened to other processes by a failed transfer.
TEST_F(PcscTransfer, ARetryReconnectsInTheOwnersShareMode) {
    for (const DWORD share : {static_cast<DWORD>(SCARD_SHARE_SHARED), static_cast<DWORD>(SCARD_SHARE_EXCLUSIVE)}) {
        m_owner.share = share;
        g_win = FakeWinSCard{};
        g_win.failuresLeft = 1;
        CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
        EXPECT_EQ(send(apdu), 0u);
        EXPECT_EQ(g_win.resets, 1);
        EXPECT_EQ(g_win.reconnectShare, share);
    }
}

// A card object learns of every reset its connection makes, by a retry or by connecting
// again after the context was lost: the card has lost its login and is back in its MF,
// so the next change to the logged-in application is sent instead of skipped.
TEST_F(PcscTransfer, ResetsOfTheConnectionEndTheCardObjectsLogin) {
    const Bytes aidBytes = hexBytes("d040000022000002");
    const CAID application(aidBytes.data(), aidBytes.size());
    for (const bool lostContext : {false, true}) {
        SCOPED_TRACE(lostContext ? "context lost" : "retried transfer");
        TestCard card(&m_icc, nullptr, 1);
        g_win = FakeWinSCard{};
        CardTransaction transaction(&card);
        ASSERT_EQ(card.changeDirectory(application), CARD_OK);
        card.setLoginState(0x81, application, CFID());
        EXPECT_EQ(card.changeDirectory(application), CARD_OK);
        EXPECT_EQ(g_win.transmits, 1);  // logged in there: skipped
        if (lostContext) {
            g_win.contextState = SCARD_E_INVALID_HANDLE;
        } else {
            g_win.failuresLeft = 1;
        }
        CBuffer challenge;
        EXPECT_EQ(card.getChallenge(challenge), CARD_OK);
        EXPECT_EQ(card.isLoggedin(), 0u);
        EXPECT_FALSE(card.isLoggedInTo(0x81, application, CFID()));
        const int before = g_win.transmits;
        EXPECT_EQ(card.changeDirectory(application), CARD_OK);
        EXPECT_EQ(g_win.transmits, before + 1);
    }
}

TEST_F(PcscTransfer, TransactionsNestAndCanBeSwitchedOff) {
    struct Case {
        const char* values;
        int calls;
    } cases[] = {
        {"", 1},
        {"\"SCardTransactions\"=dword:00000000\n", 1},
        {"\"SCardTransactions\"=dword:00000002\n", 0},
    };
    for (const auto& c : cases) {
        useMachineValues(c.values);
        g_win = FakeWinSCard{};
        m_icc.EndTransaction(false);  // nothing open: nothing to end
        m_icc.BeginTransaction(false);
        m_icc.BeginTransaction(true);  // the argument does not matter for PC/SC
        m_icc.EndTransaction(false);
        EXPECT_EQ(g_win.ends, 0) << c.values;
        m_icc.EndTransaction(false);
        EXPECT_EQ(g_win.begins, c.calls) << c.values;
        EXPECT_EQ(g_win.ends, c.calls) << c.values;
        EXPECT_EQ(m_icc.getTransactionDepth(), 0u);
    }
}

class FakeCtapi : public Ctapi {
public:
    int8_t result = 0;
    Bytes answer = hexBytes("3b9000");
    Bytes lastCommand;
    uint16_t ctn = 0;
    uint8_t dad = 0xFF, sad = 0xFF;
    uint16_t offered = 0;
    int8_t CT_data(uint16_t terminal, uint8_t* d, uint8_t* s, uint16_t length, const uint8_t* command,
                   uint16_t* responseLength, uint8_t* response) override {
        ctn = terminal;
        dad = *d;
        sad = *s;
        offered = *responseLength;
        lastCommand.assign(command, command + length);
        // As a driver does: the addresses come back swapped.
        *d = sad;
        *s = dad;
        if (result == 0) {
            std::copy(answer.begin(), answer.end(), response);
            *responseLength = static_cast<uint16_t>(answer.size());
        }
        return result;
    }
};

TEST(CtapiTransfer, SendsToTheAddressedDestinationAndSignExtendsErrors) {
    FakeCtapi driver;
    CICC card(&driver, "CT 1", 7, 2, 0);
    CApdu apdu(0x20, 0x12, 0x01, 0x00, 0);
    apdu.withData(hexBytes("800100"));
    EXPECT_EQ(card.perform(apdu), 0u);
    EXPECT_EQ(hexOf(driver.lastCommand), "201201000380010000");
    EXPECT_EQ(driver.ctn, 7);
    EXPECT_EQ(driver.dad, 0);
    EXPECT_EQ(driver.sad, 2);
    EXPECT_EQ(driver.offered, 1024);
    EXPECT_EQ(apdu.SW, 0x9000);
    EXPECT_EQ(hexOf(apdu.response), "3b");
    // The connection's own addresses are unchanged by the driver's swap.
    EXPECT_EQ(card.getDad(), 0);
    EXPECT_EQ(card.getSad(), 2);

    driver.result = -8;
    std::vector<uint8_t> raw;
    EXPECT_EQ(card.doIO(hexBytes("00a4000c023f00"), raw), 0xFFFFFFF8u);
    EXPECT_TRUE(raw.empty());
    CApdu failed(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(card.perform(failed), 0x8001FFF8u);
}

TEST(CtapiTransfer, TheLockExcludesASecondUserUntilReleased) {
    FakeCtapi driver;
    CICC card(&driver, "CT 1", 1, 2, 0);
    card.EndTransaction(false);  // no semaphore yet: nothing to release, no failure
    card.BeginTransaction(true);  // skip-lock: no lock taken
    card.BeginTransaction(false);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        card.BeginTransaction(false);
        entered = true;
        card.EndTransaction(false);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(entered.load());
    card.EndTransaction(false);
    other.join();
    EXPECT_TRUE(entered.load());
    // A release beyond the maximum count fails inside and is only traced.
    card.EndTransaction(false);
}

}  // namespace

// A card held by another application's transaction is waited for, by polling its
// presence attribute (pcsc-lite's SCardBeginTransaction would wait without limit): a
// short hold delays the transaction, one beyond the wait limit fails it without any
// SCardBeginTransaction; a transfer outside a transaction waits the same way and is not
// retried with a reconnect.
TEST_F(PcscTransfer, ACardHeldByAnotherApplicationIsWaitedForWithinTheLimit) {
    m_icc.setWaitLimit(300);
    g_win.held = 3;
    EXPECT_EQ(m_icc.BeginTransaction(false), 0u);
    EXPECT_EQ(g_win.probes, 4);
    EXPECT_EQ(g_win.begins, 1);
    m_icc.EndTransaction(false);

    g_win = FakeWinSCard{};
    g_win.held = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_icc.BeginTransaction(false), static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(280));  // the tick counter is coarse
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_EQ(g_win.begins, 0);
    EXPECT_EQ(m_icc.getTransactionDepth(), 0u);
    m_icc.EndTransaction(false);  // nothing was begun: nothing to end
    EXPECT_EQ(g_win.ends, 0);

    g_win = FakeWinSCard{};
    g_win.failuresLeft = 1;
    g_win.failure = SCARD_E_SHARING_VIOLATION;
    g_win.held = 2;
    CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(send(apdu), 0u);
    EXPECT_EQ(g_win.transmits, 2);
    EXPECT_EQ(g_win.resets, 0);
}

// A transaction that meets the card reset by another application (its logout) takes the
// handle back without a reset and tries again, as often as such resets come within the
// wait limit; the card object learns of each. A card that left the reader is not
// reconnected: a reconnect would reach the next card.
TEST_F(PcscTransfer, ResetsByOtherApplicationsAreTakenInAndARemovedCardIsNotReconnected) {
    TestCard card(&m_icc, nullptr, 1);
    card.setLoginState(0x81, CAID(), CFID());
    g_win.beginFailure = SCARD_W_RESET_CARD;
    g_win.beginFailures = 3;
    EXPECT_EQ(card.BeginTransaction(), CARD_OK);
    EXPECT_EQ(g_win.events, "BRBRBRB");
    EXPECT_EQ(card.isLoggedin(), 0u);
    card.EndTransaction();

    for (const LONG gone : {static_cast<LONG>(SCARD_W_REMOVED_CARD), static_cast<LONG>(SCARD_E_NO_SMARTCARD)}) {
        g_win = FakeWinSCard{};
        g_win.beginFailure = gone;
        g_win.beginFailures = -1;
        EXPECT_EQ(card.BeginTransaction(), static_cast<CardResult>(gone));
        EXPECT_EQ(g_win.resets, 0);
        card.EndTransaction();
        EXPECT_EQ(g_win.ends, 0);

        g_win = FakeWinSCard{};
        g_win.failuresLeft = -1;
        g_win.failure = gone;
        CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
        EXPECT_NE(send(apdu), 0u);
        EXPECT_EQ(g_win.transmits, 1);
        EXPECT_EQ(g_win.resets, 0);
    }
}

// Ending our own verification: a transaction of our own that ends with a card reset,
// after which our handle is taken back as it is; the card object forgets its login.
TEST_F(PcscTransfer, TheResetThatEndsOurVerificationRunsInATransactionOfOurOwn) {
    TestCard card(&m_icc, nullptr, 1);
    card.setLoginState(0x81, CAID(), CFID());
    g_win.endDisposition = SCARD_RESET_CARD;
    EXPECT_EQ(m_icc.resetInTransaction(), 0u);
    EXPECT_EQ(g_win.events, "BER");
    EXPECT_EQ(card.isLoggedin(), 0u);
}

