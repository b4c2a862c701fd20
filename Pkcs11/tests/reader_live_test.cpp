// PC/SC reader against a real pcscd with virtual readers: connect, presence after
// removal and insertion, transfers that fail and reset the card, exclusive use.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>

#include "card/cicc.h"
#include "card/scard.h"
#include "live_testbed.h"
#include "reader/pkcs11_reader.h"
#include "reader/reader_factory.h"
#include "reader/reader_pcsc_codes.h"
#include "reader/reader_settings.h"
#include "reader_test_card.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

PinDescriptor cardPin() {
    PinDescriptor pin;
    pin[PinDescriptor::Kind] = 2;
    pin[PinDescriptor::Reference] = 0xFFFFFF01u;
    return pin;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// Another process's exclusive connection to a terminal, for the life of the object.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const std::string& reader) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS) return;
        DWORD protocol = 0;
        if (SCardConnect(m_context, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &m_card, &protocol) !=
            SCARD_S_SUCCESS) {
            m_card = 0;
        }
    }
    ~ExclusiveHolder() {
        if (m_card != 0) SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        if (m_context != 0) SCardReleaseContext(m_context);
    }
    bool holds() const { return m_card != 0; }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
};

class LiveReader : public ::testing::Test {
protected:
    LiveReader() : m_bed(1) {}
    void TearDown() override {
        m_factory.reset();
        ReaderSettings::destroy();
        destroyKonfigurator();
    }
    // The reader of terminal 0, built by the factory from an entry with `shareMode`.
    CPKCS11Reader& reader(int shareMode = 2, bool secure = false) {
        m_hives.writeMachine(MACHINE_CLIENT "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"" + m_bed.readerName(0) +
                             "\"\n\"ShareMode\"=dword:0000000" + std::to_string(shareMode) + "\n" +
                             (secure ? "\"isSecure\"=\"Yes\"\n" : ""));
        destroyKonfigurator();
        m_factory = std::make_unique<CPKCS11ReaderFactory>(nullptr);
        if (m_factory->NumberOfReaders() != 1) throw std::runtime_error("no reader built");
        return *m_factory->get(0);
    }
    ReaderTestCard& card(CPKCS11Reader& r) { return *static_cast<ReaderTestCard*>(r.getCard()); }

    LiveTestbed m_bed;
    TempHives m_hives;
    TestCardFactory m_cards;
    std::unique_ptr<CPKCS11ReaderFactory> m_factory;
};

TEST_F(LiveReader, PresenceFollowsRemovalAndInsertion) {
    CPKCS11Reader& r = reader();
    EXPECT_EQ(r.getStatus(1) & 1, 0);
    EXPECT_EQ(r.connect(nullptr), static_cast<CardResult>(SCARD_E_NO_SMARTCARD));

    m_bed.insert(0, "iso");
    EXPECT_EQ(r.getStatus(1) & 1, 1);
    ASSERT_EQ(r.connect(nullptr), CARD_OK);
    EXPECT_FALSE(r.getATR().empty());
    EXPECT_EQ(card(r).selectMF(), CARD_OK);

    m_bed.remove(0);
    EXPECT_EQ(r.getStatus(1), 0);
    EXPECT_NE(r.resetCard(nullptr), CARD_OK);

    // Back in the terminal: the reader reconnects its handle and the card answers again.
    m_bed.insert(0, "iso");
    EXPECT_EQ(r.getStatus(1) & 1, 1);
    EXPECT_EQ(r.resetCard(nullptr), CARD_OK);
    EXPECT_EQ(card(r).selectMF(), CARD_OK);

    EXPECT_EQ(r.disconnect(), CARD_OK);
    EXPECT_EQ(r.getCard(), nullptr);
    EXPECT_EQ(r.connection()->getCardHandle(), 0u);
}

TEST_F(LiveReader, ConnectWithACardNumberAcceptsOnlyThatCard) {
    m_bed.insert(0, "iso");
    CPKCS11Reader& r = reader();
    ReaderTestCard::cardNumber = "4711000000000001";
    EXPECT_EQ(r.connect("4711000000000002"), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(r.getCard(), nullptr);
    EXPECT_EQ(r.connect("0000000000000000"), CARD_OK);
    EXPECT_NE(r.getCard(), nullptr);
}

// Up to 1 + 3 transfers (SCardTransmit_Retry defaults to 3), a reconnect before each
// retry. The card is shared: the reconnect leaves it as it is, so the verification made
// before stays, also when the transfer gives up.
TEST_F(LiveReader, FailedTransfersAreRetriedWithoutResettingTheCard) {
    m_bed.insert(0, "iso");
    CPKCS11Reader& r = reader();
    ASSERT_EQ(r.connect(nullptr), CARD_OK);
    const struct {
        int failures;
        bool succeeds;
    } cases[] = {{0, true}, {1, true}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        ASSERT_EQ(card(r).verifyPIN(cardPin(), "1234", 0), CARD_OK);
        ASSERT_EQ(card(r).verifyPIN(cardPin(), "", 0), CARD_OK);  // verified
        const size_t before = countOf(m_bed.apduLog(), "<transport error>");
        for (int n = 1; n <= c.failures; ++n) m_bed.fault(0, "transmit-error", n);
        const CardResult rc = card(r).selectMF();
        EXPECT_EQ(rc == CARD_OK, c.succeeds) << std::hex << rc;
        EXPECT_EQ(countOf(m_bed.apduLog(), "<transport error>") - before, static_cast<size_t>(c.failures));
        EXPECT_EQ(card(r).verifyPIN(cardPin(), "", 0), CARD_OK) << "still verified";
    }
}

TEST_F(LiveReader, ExclusiveShareModeKeepsOtherContextsOut) {
    m_bed.insert(0, "iso");
    CPKCS11Reader& r = reader(SCARD_SHARE_EXCLUSIVE);
    ASSERT_EQ(r.connect(nullptr), CARD_OK);

    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnect(other, m_bed.readerName(0).c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle,
                           &protocol),
              SCARD_E_SHARING_VIOLATION);

    r.disconnect();
    ASSERT_EQ(SCardConnect(other, m_bed.readerName(0).c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &handle,
                           &protocol),
              SCARD_S_SUCCESS);
    // Now the other one holds the card: our connect is tried twice and gives up.
    EXPECT_EQ(r.connect(nullptr), static_cast<CardResult>(SCARD_E_SHARING_VIOLATION));
    SCardDisconnect(handle, SCARD_LEAVE_CARD);
    EXPECT_EQ(r.connect(nullptr), CARD_OK);
    SCardReleaseContext(other);
}

TEST_F(LiveReader, CardResetByAnotherContextIsReconnectedAndForgetsTheLogin) {
    m_bed.insert(0, "iso");
    CPKCS11Reader& r = reader();
    ASSERT_EQ(r.connect(nullptr), CARD_OK);
    ASSERT_EQ(card(r).verifyPIN(cardPin(), "1234", 0), CARD_OK);
    card(r).setLoginState(1, CAID(), CFID());

    // A card that answers is left alone: still verified.
    EXPECT_EQ(r.resetCard(nullptr), CARD_OK);
    EXPECT_EQ(card(r).verifyPIN(cardPin(), "", 0), CARD_OK);

    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(other, m_bed.readerName(0).c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle,
                           &protocol),
              SCARD_S_SUCCESS);
    ASSERT_EQ(SCardDisconnect(handle, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(other);

    EXPECT_EQ(r.getStatus(1) & 1, 1);
    EXPECT_EQ(card(r).isLoggedin(), 0u);
    const CardResult state = card(r).verifyPIN(cardPin(), "", 0);
    EXPECT_EQ(state & 0xFFFFFFF0u, 0x800163C0u) << std::hex << state;
}

TEST_F(LiveReader, PinPadFeaturesOfTheTerminalDecideWhetherItIsSecure) {
    m_bed.insert(0, "iso");
    const struct {
        const char* features;
        bool secure;
    } cases[] = {
        {"all", true}, {"direct", true}, {"start", true}, {"verify-direct", false}, {"none", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features);
        ASSERT_EQ(LiveTestbed::run({"pinpad", "0", "1", "--features", c.features}), 0);
        CPKCS11Reader& r = reader(SCARD_SHARE_SHARED, true);
        ASSERT_EQ(r.connect(nullptr), CARD_OK);
        EXPECT_EQ(r.isSecure(), c.secure);
        EXPECT_EQ(r.isVerifySecure(), c.secure);
    }
    // A reader not configured as secure never asks the terminal.
    CPKCS11Reader& plain = reader();
    ASSERT_EQ(plain.connect(nullptr), CARD_OK);
    EXPECT_FALSE(plain.isVerifySecure());
    EXPECT_EQ(plain.feature(FEATURE_VERIFY_PIN_DIRECT), 0u);
}

// pcscd restarted between two calls: the reader connects on a new context and the card
// answers again; it was powered up anew, so the login is gone.
TEST_F(LiveReader, PcscdRestartBetweenTwoCallsIsRecovered) {
    m_bed.insert(0, "iso");
    CPKCS11Reader& r = reader();
    ASSERT_EQ(r.connect(nullptr), CARD_OK);
    ASSERT_EQ(card(r).selectMF(), CARD_OK);
    card(r).setLoginState(1, CAID(), CFID());
    const SCARDCONTEXT before = r.connection()->getContext();

    m_bed.restartPcscd();
    EXPECT_EQ(r.getStatus(1) & 1, 1);
    EXPECT_NE(r.connection()->getContext(), before);
    EXPECT_EQ(card(r).isLoggedin(), 0u);
    EXPECT_EQ(card(r).selectMF(), CARD_OK);

    // And once more, this time through resetCard.
    m_bed.restartPcscd();
    EXPECT_EQ(r.resetCard(nullptr), CARD_OK);
    EXPECT_EQ(card(r).selectMF(), CARD_OK);
    EXPECT_EQ(r.disconnect(), CARD_OK);
    EXPECT_EQ(r.connect(nullptr), CARD_OK);

    // And a card command as the first call after the restart: pcsc-lite still calls the
    // dead context valid, so the transfer itself must see the service gone and connect
    // anew, and the card object must know that it was powered up again.
    card(r).setLoginState(1, CAID(), CFID());
    const SCARDCONTEXT third = r.connection()->getContext();
    m_bed.restartPcscd();
    EXPECT_EQ(card(r).selectMF(), CARD_OK);
    EXPECT_NE(r.connection()->getContext(), third);
    EXPECT_EQ(card(r).isLoggedin(), 0u);
    EXPECT_EQ(r.getStatus(1) & 1, 1);
}

// While another process holds the card, the second connect comes after waiting up to
// a second for a change of the reader set (none comes here).
TEST_F(LiveReader, SharingViolationWaitsBeforeTheSecondConnect) {
    m_bed.insert(0, "iso");
    CPKCS11Reader& r = reader();
    auto other = std::make_unique<ExclusiveHolder>(m_bed.readerName(0));
    ASSERT_TRUE(other->holds());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.connect(nullptr), static_cast<CardResult>(SCARD_E_SHARING_VIOLATION));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 3000);
}

// The virtual reader answers the presence attribute as common CCID drivers do (2: a
// card is there), so the module takes its main presence path.
TEST_F(LiveReader, PresenceComesFromThePresenceAttribute) {
    CPKCS11Reader& r = reader();
    EXPECT_EQ(r.getStatus(1), 0);
    m_bed.insert(0, "iso");
    EXPECT_EQ(r.getStatus(1), 5);
    uint8_t presence = 0;
    DWORD length = sizeof(presence);
    ASSERT_EQ(SCardGetAttrib(r.connection()->getCardHandle(), reader_codes::ATTR_ICC_PRESENCE, &presence, &length),
              SCARD_S_SUCCESS);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(presence, 2);
    m_bed.remove(0);
    EXPECT_EQ(r.getStatus(1), 0);
}

// A PIN pad stays one when its features are asked for without a card handle, or while
// another process holds the card.
TEST_F(LiveReader, PinPadIsKeptWithoutHandleAndWhileTheCardIsHeldElsewhere) {
    m_bed.insert(0, "iso");
    ASSERT_EQ(LiveTestbed::run({"pinpad", "0", "1", "--features", "all"}), 0);
    CPKCS11Reader& r = reader(SCARD_SHARE_SHARED, true);
    ASSERT_EQ(r.connect(nullptr), CARD_OK);
    ASSERT_TRUE(r.isVerifySecure());

    ASSERT_EQ(r.disconnect(), CARD_OK);
    EXPECT_TRUE(r.isVerifySecure());
    EXPECT_TRUE(r.isModifySecure());

    auto other = std::make_unique<ExclusiveHolder>(m_bed.readerName(0));
    ASSERT_TRUE(other->holds());
    // Held by another application: the card is there, busy.
    EXPECT_EQ(r.getStatus(1), 3);
    EXPECT_TRUE(r.isVerifySecure());
    EXPECT_TRUE(r.isSecure());
    other.reset();

    ASSERT_EQ(r.connect(nullptr), CARD_OK);
    EXPECT_TRUE(r.isVerifySecure());
    EXPECT_NE(r.feature(FEATURE_VERIFY_PIN_DIRECT), 0u);
}

}  // namespace
