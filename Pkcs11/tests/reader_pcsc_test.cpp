// PC/SC reader against a scripted WinSCard: presence polling with reconnects, PIN-pad
// feature discovery, the connect retry, resetCard, card numbers, on/offline and the
// keep-alive thread.
#include <gtest/gtest.h>

#include <fstream>

#include <thread>

#include "card/cicc.h"
#include "card/scard.h"
#include "platform/sync.h"
#include "reader/pkcs11_reader_pcsc.h"
#include "reader/reader_settings.h"
#include "reader_fake_pcsc.h"
#include "reader_test_card.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

constexpr const char* READER = "Fake Reader 0";

class TestReader : public CPKCS11Reader_PCSC {
  public:
    // Setting the sharing-retry pause to zero lets every retry loop in the tests below run without
    // sleeping, and the using-declarations make the two protected base members callable from the
    // tests.
    explicit TestReader(const PcscReaderConfig& config) : CPKCS11Reader_PCSC(config, &FAKE_PCSC) {
        m_sharingRetryPauseMs = 0;
    }
    using CReader::GetPCSCReaderFeatures;
    using CReader::LocalSCardConnect;
};

// Builds a configuration for the single fake terminal; the context 0x5C is the same value the
// feature tests later pass to connection()->update, so reader and connection agree on the context.
PcscReaderConfig config(bool secure = false, bool polling = false) {
    PcscReaderConfig c;
    c.name = READER;
    c.context = 0x5C;
    c.isSecure = secure;
    c.pollingThread = polling;
    return c;
}

// Concatenates text the given number of times, so an expected event trace for repeated tries can
// be written as repeat("CWC", 5), a string of fifteen letters.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Each test starts from the machine hive MACHINE_CLIENT and a fresh fake; TearDown destroys the
// settings and configurator singletons so no test sees settings read by an earlier one.
class ReaderPcsc : public ::testing::Test {
  protected:
    void SetUp() override { useMachineHive(MACHINE_CLIENT); }
    void TearDown() override {
        ReaderSettings::destroy();
        destroyKonfigurator();
    }
    // The singletons are destroyed after the hive is rewritten so the next reader built reads the
    // new body, and the fake is reset so its event trace starts empty.
    void useMachineHive(const std::string& body) {
        m_hives.writeMachine(body);
        ReaderSettings::destroy();
        destroyKonfigurator();
        g_fake = FakeScard{};
    }
    TempHives m_hives;
};

// Units 0, 256 and -1 all get the same error code, and the empty trace shows the fake terminal was
// never called for them.
TEST_F(ReaderPcsc, StatusOfAnUnknownUnitTouchesNoTerminal) {
    TestReader reader(config());
    for (int32_t unit : {0, 256, -1}) {
        EXPECT_EQ(static_cast<uint32_t>(reader.getStatus(unit)), 0x80000001u) << unit;
    }
    EXPECT_EQ(g_fake.events, "");
}

// One presence scenario: the scripted results of the presence attribute reads, the results of the
// reconnects, the state and result the status call reports, the status expected from getStatus(1),
// the expected event trace and the dispositions passed to each reconnect.
struct PresenceCase {
    const char* name;
    std::vector<std::pair<LONG, BYTE>> presence;
    std::vector<LONG> reconnects;
    DWORD statusState;
    LONG statusResult;
    int32_t expected;
    const char* events;
    std::vector<DWORD> reconnectKinds;
};

// The first three cases show the presence value mapping as the reader reports it: 1 gives 3, 2
// gives 5 and 0 gives 0.
TEST_F(ReaderPcsc, PresenceReconnectsWithoutResetAfterResetOrRemovalAndMapsTheState) {
    const DWORD present = SCARD_PRESENT | SCARD_POWERED;
    const LONG noSuchAttribute = SCARD_E_UNSUPPORTED_FEATURE;
    const PresenceCase cases[] = {
        {"present", {{SCARD_S_SUCCESS, 1}}, {}, present, SCARD_S_SUCCESS, 3, "CP", {}},
        {"swallowed", {{SCARD_S_SUCCESS, 2}}, {}, present, SCARD_S_SUCCESS, 5, "CP", {}},
        {"no card value", {{SCARD_S_SUCCESS, 0}}, {}, present, SCARD_S_SUCCESS, 0, "CP", {}},
        // The card is shared: whatever happened, the handle is taken back as the card is
        // now (SCARD_LEAVE_CARD), never with a reset or an unpower.
        {"reset behind our back: reconnect leaving the card, second read counts",
         {{SCARD_W_RESET_CARD, 0}, {SCARD_S_SUCCESS, 1}},
         {},
         present,
         SCARD_S_SUCCESS,
         3,
         "CPRP",
         {SCARD_LEAVE_CARD}},
        // Other applications end their verification one after another: a reset can come
        // again between the reconnect and the read.
        {"reset again after the reconnect: taken in once more",
         {{SCARD_W_RESET_CARD, 0}, {SCARD_W_RESET_CARD, 0}, {SCARD_S_SUCCESS, 1}},
         {},
         present,
         SCARD_S_SUCCESS,
         3,
         "CPRPRP",
         {SCARD_LEAVE_CARD, SCARD_LEAVE_CARD}},
        {"removed and another card in: reconnect leaving the card",
         {{SCARD_W_REMOVED_CARD, 0}, {SCARD_S_SUCCESS, 2}},
         {},
         present,
         SCARD_S_SUCCESS,
         5,
         "CPRP",
         {SCARD_LEAVE_CARD}},
        {"removed and gone",
         {{SCARD_W_REMOVED_CARD, 0}},
         {SCARD_E_NO_SMARTCARD},
         present,
         SCARD_S_SUCCESS,
         0,
         "CPR",
         {SCARD_LEAVE_CARD}},
        {"reset, the reconnect fails: its error, no reset tried",
         {{SCARD_W_RESET_CARD, 0}},
         {SCARD_W_UNRESPONSIVE_CARD},
         present,
         SCARD_S_SUCCESS,
         static_cast<int32_t>(0x80100066u),
         "CPR",
         {SCARD_LEAVE_CARD}},
        {"held by another application's transaction: present, busy",
         {{SCARD_E_SHARING_VIOLATION, 0}},
         {},
         present,
         SCARD_S_SUCCESS,
         3,
         "CP",
         {}},
        {"attribute unsupported: status says present",
         {{noSuchAttribute, 0}},
         {},
         present,
         SCARD_S_SUCCESS,
         1,
         "CPS",
         {}},
        {"attribute unsupported (Windows code): status says absent",
         {{reader_codes::WIN_ERROR_NOT_SUPPORTED, 0}},
         {},
         SCARD_ABSENT,
         SCARD_S_SUCCESS,
         0,
         "CPS",
         {}},
        {"attribute unsupported: status fails",
         {{noSuchAttribute, 0}},
         {},
         present,
         SCARD_E_NO_SMARTCARD,
         0,
         "CPS",
         {}},
        {"invalid handle", {{SCARD_E_INVALID_HANDLE, 0}}, {}, present, SCARD_S_SUCCESS, 0, "CP", {}},
        {"other errors pass",
         {{SCARD_E_COMM_DATA_LOST, 0}},
         {},
         present,
         SCARD_S_SUCCESS,
         static_cast<int32_t>(0x8010002Fu),
         "CP",
         {}},
    };
    // Every case builds its own reader on a fresh fake, so the handle and event trace of one case
    // cannot leak into the next.
    for (const PresenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = FakeScard{};
        // The presence and reconnect results are consumed in order, one per call; a case with two
        // resets lists two reconnect results' worth of presence reads, giving the trace CPRPRP.
        g_fake.presence.assign(c.presence.begin(), c.presence.end());
        g_fake.reconnectResults.assign(c.reconnects.begin(), c.reconnects.end());
        g_fake.statusState = c.statusState;
        g_fake.statusResult = c.statusResult;
        TestReader reader(config());
        // For the failing-reconnect case the expected value is the reconnect error itself,
        // 0x80100066, cast to the signed status type; for the passed-through error it is
        // 0x8010002F, the communication error read.
        EXPECT_EQ(reader.getStatus(1), c.expected);
        EXPECT_EQ(g_fake.events, c.events);
        EXPECT_EQ(g_fake.reconnectKinds, c.reconnectKinds);
    }
}

// A connect that finds no card makes getStatus report 0, and the handle stays 0 so no later call
// works on a handle that was never granted.
TEST_F(ReaderPcsc, PresenceWithoutTerminalGivesNoCardAndKeepsNoHandle) {
    g_fake.connectDefault = SCARD_E_NO_SMARTCARD;
    TestReader reader(config());
    EXPECT_EQ(reader.getStatus(1), 0);
    EXPECT_EQ(reader.connection()->getCardHandle(), 0u);
    EXPECT_EQ(g_fake.events, "C");
}

// The inner scope ends the reader's life; clearing the trace after the status call leaves only
// what the destructor does, a single disconnect of the handle the status call obtained.
TEST_F(ReaderPcsc, DestroyedReaderReleasesTheCardHandleItObtained) {
    {
        TestReader reader(config());
        ASSERT_EQ(reader.getStatus(1), 3);
        g_fake.events.clear();
    }
    EXPECT_EQ(g_fake.events, "D");
}

// After a reset seen by the presence read and the reconnect that follows it, the card's login
// state is cleared, so a login set before the reset is not trusted afterwards.
TEST_F(ReaderPcsc, CardResetBehindOurBackForgetsTheLogin) {
    TestCardFactory factory;
    TestReader reader(config());
    ASSERT_EQ(reader.connect(nullptr), CARD_OK);
    reader.getCard()->setLoginState(1, CAID(), CFID());
    g_fake.presence = {{SCARD_W_RESET_CARD, 0}, {SCARD_S_SUCCESS, 1}};
    EXPECT_EQ(reader.getStatus(1), 3);
    EXPECT_EQ(reader.getCard()->isLoggedin(), 0u);
}

// Feature records: tag, length 4, control code big-endian.
std::vector<BYTE> featureRecords(std::initializer_list<BYTE> tags) {
    // Each record is six bytes, and the last four read big-endian give the control code; for tag
    // 0x01 the bytes 0x42 0x33 0x00 0x01 give 0x42330001, the value checked further down.
    std::vector<BYTE> out;
    for (BYTE tag : tags)
        out.insert(out.end(), {tag, 4, 0x42, 0x33, 0x00, tag});
    return out;
}

// Discovery succeeds only with a matching pair of verify and modify features, either both direct
// or both start; a single feature or a mixed pair clears the is-secure flag.
TEST_F(ReaderPcsc, FeatureDiscoveryNeedsAPairOfPinFeatures) {
    const struct {
        const char* name;
        std::vector<BYTE> answer;
        LONG control;
        bool result;
        bool secureAfter;
    } cases[] = {
        {"verify and modify direct", featureRecords({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT}),
         SCARD_S_SUCCESS, true, true},
        {"only the start pair",
         featureRecords({FEATURE_VERIFY_PIN_START, FEATURE_MODIFY_PIN_START, FEATURE_GET_KEY_PRESSED}),
         SCARD_S_SUCCESS, true, true},
        {"only verify direct", featureRecords({FEATURE_VERIFY_PIN_DIRECT}), SCARD_S_SUCCESS, false, false},
        {"verify direct with modify start",
         featureRecords({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_START}), SCARD_S_SUCCESS, false,
         false},
        {"tags of 32 and more are skipped, the records after them count",
         featureRecords({0x20, 0xFF, FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT}), SCARD_S_SUCCESS,
         true, true},
        {"terminal refuses the request", {}, SCARD_E_UNSUPPORTED_FEATURE, false, false},
        {"terminal refuses the request (Windows: not supported)",
         {},
         reader_codes::WIN_ERROR_NOT_SUPPORTED,
         false,
         false},
        {"terminal refuses the request (Windows: invalid function)",
         {},
         LONG{1} /* ERROR_INVALID_FUNCTION */,
         false,
         false},
    };
    // The cases cover both refusals of the feature request, the PC/SC code and the two Windows
    // codes; all three give false and leave the reader not secure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = FakeScard{};
        g_fake.features = c.answer;
        g_fake.controlResult = c.control;
        TestReader reader(config(true));
        // Giving the connection a handle directly avoids a connect call, so the trace is not
        // needed and only the control request is under test.
        reader.connection()->update(g_fake.nextHandle, 0x5C);
        EXPECT_EQ(reader.GetPCSCReaderFeatures(), c.result);
        EXPECT_EQ(reader.isSecure(), c.secureAfter);
        // Every case, including refused ones, must have sent the get-feature request, so a failure
        // is never decided without asking the terminal.
        EXPECT_EQ(g_fake.lastControlCode, reader_codes::GET_FEATURE_REQUEST);
    }
    g_fake = FakeScard{};
    g_fake.features = featureRecords({FEATURE_VERIFY_PIN_START, FEATURE_MODIFY_PIN_START});
    // With only the start pair found, the start feature holds the code taken from its record while
    // the direct feature stays 0, yet both verify and modify are reported secure.
    TestReader reader(config(true));
    reader.connection()->update(g_fake.nextHandle, 0x5C);
    reader.GetPCSCReaderFeatures();
    EXPECT_EQ(reader.feature(FEATURE_VERIFY_PIN_START), 0x42330001u);
    EXPECT_EQ(reader.feature(FEATURE_VERIFY_PIN_DIRECT), 0u);
    EXPECT_TRUE(reader.isVerifySecure());
    EXPECT_TRUE(reader.isModifySecure());
}

// A PIN pad stays a PIN pad: asking without a card handle, or a request that fails for
// the moment, neither clears the is-secure flag nor forgets the features found before.
TEST_F(ReaderPcsc, FeatureDiscoveryKeepsThePinPadThroughPassingFailures) {
    TestCardFactory factory;
    g_fake.features = featureRecords({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT});
    // The reader is built with the secure flag, but before any connect it has no handle to ask
    // with, so the trace stays empty and the flag is kept.
    TestReader fresh(config(true));
    // Never connected: nothing to ask the terminal with, nothing known yet.
    EXPECT_FALSE(fresh.isVerifySecure());
    EXPECT_EQ(g_fake.events, "");
    EXPECT_TRUE(fresh.isSecure());
    // The first getStatus connects, asks for the features once and then reads presence, in that
    // order, giving CXP.
    ASSERT_EQ(fresh.getStatus(1), 3);  // a handle now: the terminal is asked
    EXPECT_EQ(g_fake.events, "CXP");
    EXPECT_TRUE(fresh.isVerifySecure());

    // Another application held the card at the first request: the terminal is asked
    // again once the card is free, so the PIN pad is known before its first use.
    g_fake = FakeScard{};
    g_fake.features = featureRecords({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT});
    // Two sharing violations on the control request are each followed by another presence read and
    // another request; the third request succeeds, giving CXPXPXP.
    g_fake.controlResults = {SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION};
    TestReader held(config(true));
    ASSERT_EQ(held.getStatus(1), 3);
    EXPECT_EQ(g_fake.events, "CXPXPXP");
    EXPECT_TRUE(held.isVerifySecure());

    // Each of these errors is treated as passing: after a successful discovery, a request failing
    // with any of them keeps the result true, the secure flag set and the feature codes found
    // before.
    const LONG passing[] = {
        SCARD_E_SHARING_VIOLATION, SCARD_W_RESET_CARD, SCARD_W_REMOVED_CARD, SCARD_E_INVALID_HANDLE,
        SCARD_E_NOT_TRANSACTED,    SCARD_E_NO_SERVICE, SCARD_E_TIMEOUT};
    for (LONG rc : passing) {
        SCOPED_TRACE(std::to_string(rc));
        g_fake = FakeScard{};
        g_fake.features = featureRecords({FEATURE_VERIFY_PIN_START, FEATURE_MODIFY_PIN_START});
        TestReader reader(config(true));
        ASSERT_EQ(reader.connect(nullptr), CARD_OK);
        ASSERT_TRUE(reader.isSecure());
        g_fake.controlResult = rc;
        EXPECT_TRUE(reader.GetPCSCReaderFeatures());
        EXPECT_TRUE(reader.isVerifySecure());
        EXPECT_TRUE(reader.isModifySecure());
        EXPECT_TRUE(reader.isSecure());
        EXPECT_EQ(reader.feature(FEATURE_VERIFY_PIN_START), 0x42330001u);

        // Without a handle the terminal is not asked at all.
        reader.disconnect();
        g_fake.events.clear();
        EXPECT_TRUE(reader.isVerifySecure());
        EXPECT_EQ(g_fake.events, "");
        EXPECT_TRUE(reader.isSecure());
    }
}

TEST_F(ReaderPcsc, FeatureDiscoverySkipsTerminalsNotSecureOrDisabled) {
    g_fake.features = featureRecords({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT});
    // A reader configured not secure never discovers features, even though the fake would answer
    // with a full pair.
    TestReader plain(config(false));
    EXPECT_FALSE(plain.GetPCSCReaderFeatures());
    EXPECT_FALSE(plain.isVerifySecure());

    // A "Reader Settings" subkey applies to every reader whose name starts with it.
    useMachineHive(
        MACHINE_CLIENT
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader Settings\\Fake Reader]\n"
        "\"DisableReaderFeatures\"=dword:00000001\n");
    g_fake.features = featureRecords({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT});
    TestReader disabled(config(true));
    EXPECT_FALSE(disabled.GetPCSCReaderFeatures());
    // With reader features disabled the terminal is never asked, and the secure flag from the
    // configuration is left set.
    EXPECT_EQ(g_fake.events, "");
    EXPECT_TRUE(disabled.isSecure());
}

// LocalSCardConnect retries a failed connect exactly once, after one wait for a reader change; the
// second case shows that a third result is never reached even if it would succeed.
TEST_F(ReaderPcsc, ConnectRetriesOnceAfterWaitingForAReaderChange) {
    const struct {
        std::vector<LONG> results;
        LONG expected;
        const char* events;
    } cases[] = {
        {{SCARD_E_SHARING_VIOLATION, SCARD_S_SUCCESS}, SCARD_S_SUCCESS, "CWC"},
        {{SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION, SCARD_S_SUCCESS},
         SCARD_E_SHARING_VIOLATION,
         "CWC"},
        {{SCARD_E_PROTO_MISMATCH, SCARD_E_PROTO_MISMATCH}, SCARD_E_PROTO_MISMATCH, "CWC"},
        {{SCARD_E_NO_SMARTCARD}, SCARD_E_NO_SMARTCARD, "C"},
    };
    for (const auto& c : cases) {
        // The trace is prefixed to the first scripted result so each case has its own label.
        SCOPED_TRACE(c.events + std::to_string(c.results.front()));
        g_fake = FakeScard{};
        g_fake.connectResults.assign(c.results.begin(), c.results.end());
        TestReader reader(config());
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        EXPECT_EQ(
            reader.LocalSCardConnect(READER, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol),
            c.expected);
        EXPECT_EQ(g_fake.events, c.events);
        // Share mode and protocols are passed through unchanged on both tries.
        EXPECT_EQ(g_fake.lastShareMode, static_cast<DWORD>(SCARD_SHARE_EXCLUSIVE));
        EXPECT_EQ(g_fake.lastProtocols, static_cast<DWORD>(SCARD_PROTOCOL_T1));
        // Only when a retry happened is the wait checked: it goes to the PnP notification
        // pseudo-reader with a timeout of 1000.
        if (g_fake.events.size() > 1) {
            EXPECT_EQ(g_fake.waitedReader, "\\\\?PnP?\\Notification");
            EXPECT_EQ(g_fake.waitedTimeout, 1000u);
        }
    }
}

// Without a handle resetCard makes up to five connect attempts, each a LocalSCardConnect with its
// own single retry, so five sharing-violating tries leave fifteen events and no handle.
TEST_F(ReaderPcsc, ResetCardWithoutHandleTriesFiveTimesOnSharingViolations) {
    g_fake.connectDefault = SCARD_E_SHARING_VIOLATION;
    TestReader busy(config());
    EXPECT_EQ(busy.resetCard(nullptr), static_cast<CardResult>(SCARD_E_SHARING_VIOLATION));
    EXPECT_EQ(g_fake.events, repeat("CWC", 5));
    EXPECT_EQ(busy.connection()->getCardHandle(), 0u);

    // Free on the third try (its second connect).
    g_fake = FakeScard{};
    // Five violations and then success: tries one and two use four results, the third try's first
    // connect takes the fifth violation and its retry the sixth result, so three CWC groups are
    // recorded.
    g_fake.connectResults = {SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION,
                             SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION, SCARD_S_SUCCESS};
    TestReader freed(config());
    EXPECT_EQ(freed.resetCard(nullptr), CARD_OK);
    EXPECT_EQ(g_fake.events, repeat("CWC", 3));
    // On success the handle the fake handed out is kept on the connection.
    EXPECT_EQ(freed.connection()->getCardHandle(), g_fake.nextHandle);
}

// With a handle already held, resetCard reads presence first and reconnects only after a reset or
// removal; an unsupported attribute and a sharing violation both count as a card that is there.
TEST_F(ReaderPcsc, ResetCardWithHandleReconnectsOnlyACardInTrouble) {
    const struct {
        const char* name;
        LONG presence;
        LONG reconnect;
        CardResult expected;
        const char* events;
    } cases[] = {
        {"card answers", SCARD_S_SUCCESS, SCARD_S_SUCCESS, CARD_OK, "P"},
        {"attribute unsupported", SCARD_E_UNSUPPORTED_FEATURE, SCARD_S_SUCCESS, CARD_OK, "P"},
        {"card reset: reconnect", SCARD_W_RESET_CARD, SCARD_S_SUCCESS, CARD_OK, "PR"},
        {"held by another application: there, busy", SCARD_E_SHARING_VIOLATION, SCARD_S_SUCCESS, CARD_OK,
         "P"},
        {"reconnect fails", SCARD_W_REMOVED_CARD, SCARD_E_NO_SMARTCARD,
         static_cast<CardResult>(SCARD_E_NO_SMARTCARD), "PR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = FakeScard{};
        TestReader reader(config());
        // getStatus provides the handle, and clearing the trace afterwards leaves only what
        // resetCard itself does.
        ASSERT_EQ(reader.getStatus(1), 3);
        g_fake.events.clear();
        g_fake.presence = {{c.presence, 1}};
        g_fake.reconnectResults = {c.reconnect};
        EXPECT_EQ(reader.resetCard(nullptr), c.expected);
        EXPECT_EQ(g_fake.events, c.events);
        // The disposition is checked only where a reconnect happened, since reconnectKinds is
        // empty otherwise.
        if (std::string(c.events) == "PR") {
            // Taken back as it is: the card is never reset to find out whether it is there.
            EXPECT_EQ(g_fake.reconnectKinds.back(), static_cast<DWORD>(SCARD_LEAVE_CARD));
        }
    }
}

// A null, empty or all-zero card number skips the check, an equal number passes, and a different
// number fails with the removed-card code, leaving no card and an empty ATR.
TEST_F(ReaderPcsc, ConnectChecksTheCardNumberWhenOneIsAsked) {
    TestCardFactory factory;
    ReaderTestCard::cardNumber = "1234567890123456";
    const struct {
        const char* asked;
        CardResult expected;
    } cases[] = {
        {nullptr, CARD_OK},
        {"", CARD_OK},
        {"0000000000000000", CARD_OK},
        {"1234567890123456", CARD_OK},
        {"1234567890123457", static_cast<CardResult>(SCARD_W_REMOVED_CARD)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked != nullptr ? c.asked : "null");
        g_fake = FakeScard{};
        TestReader reader(config());
        EXPECT_EQ(reader.connect(c.asked), c.expected);
        EXPECT_EQ(reader.getCard() != nullptr, c.expected == CARD_OK);
        EXPECT_EQ(reader.getATR().empty(), c.expected != CARD_OK);
        // resetCard makes the same check on a card already connected.
        if (c.expected == CARD_OK) {
            EXPECT_EQ(reader.resetCard("1234567890123457"), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
        }
    }
}

// Several applications take turns on the card: it can be taken again between our wait
// and our request, so the request is tried as often as the reader time-out allows.
TEST_F(ReaderPcsc, ConnectWaitsForACardHeldByOthersWithinTheReaderTimeOut) {
    TestCardFactory factory;
    // The first two ATR reads fail with sharing violations; each is followed by a presence read
    // before the ATR is tried again, so the third read succeeds after APAPA.
    g_fake.atrResults = {SCARD_E_SHARING_VIOLATION, SCARD_E_SHARING_VIOLATION};
    TestReader reader(config());
    ASSERT_EQ(reader.getStatus(1), 3);  // a handle to read the ATR with
    g_fake.events.clear();
    EXPECT_EQ(reader.connect(nullptr), CARD_OK);
    EXPECT_EQ(g_fake.events, "APAPA");

    // Held for longer than the time-out: the call gives up with the sharing violation.
    g_fake = FakeScard{};
    TestReader busy(config());
    // With a limit of 120 and a presence read and ATR that keep reporting sharing violations,
    // connect gives up with the sharing violation and keeps no card object.
    busy.setCardWaitLimit(120);
    ASSERT_EQ(busy.getStatus(1), 3);
    g_fake.presenceDefault = {SCARD_E_SHARING_VIOLATION, 0};
    g_fake.atrResults.assign(100, SCARD_E_SHARING_VIOLATION);
    EXPECT_EQ(busy.connect(nullptr), static_cast<CardResult>(SCARD_E_SHARING_VIOLATION));
    EXPECT_EQ(busy.getCard(), nullptr);
}

// Without a test card factory no card type is known, so after connecting and reading the ATR the
// reader reports the removed-card code and creates no card.
TEST_F(ReaderPcsc, ConnectWithoutAKnownCardTypeReportsNoToken) {
    TestReader reader(config());
    EXPECT_EQ(reader.connect(nullptr), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(reader.getCard(), nullptr);
    EXPECT_EQ(g_fake.events, "CA");
}

TEST_F(ReaderPcsc, ConnectResetsACardWhoseAtrCannotBeRead) {
    TestCardFactory factory;
    // Reset by another application, and once more right after our reconnect.
    g_fake.atrResults = {SCARD_W_RESET_CARD, SCARD_W_RESET_CARD};
    TestReader reader(config());
    EXPECT_EQ(reader.connect(nullptr), CARD_OK);
    EXPECT_EQ(g_fake.events, "CARARA");
    EXPECT_EQ(reader.getATR(), g_fake.atr);

    // A card already connected is only checked.
    g_fake.events.clear();
    // A second connect with a card already present only reads presence and neither connects nor
    // reads the ATR again.
    EXPECT_EQ(reader.connect(nullptr), CARD_OK);
    EXPECT_EQ(g_fake.events, "P");

    // Disconnect reads presence before releasing the handle, then clears the card, the ATR and the
    // handle.
    EXPECT_EQ(reader.disconnect(), CARD_OK);
    EXPECT_EQ(g_fake.events, "PD");
    EXPECT_EQ(reader.getCard(), nullptr);
    EXPECT_TRUE(reader.getATR().empty());
    EXPECT_EQ(reader.connection()->getCardHandle(), 0u);
}

// online and offline count users: online raises the count, offline lowers it and stops at 0, as
// the third offline shows.
TEST_F(ReaderPcsc, OnlineBookkeepingAndTheReaderActiveMutex) {
    TestReader reader(config());
    EXPECT_TRUE(reader.wasOffline());
    EXPECT_EQ(reader.online(), 1);
    EXPECT_EQ(reader.online(), 2);
    EXPECT_EQ(reader.offline(), 1);
    EXPECT_EQ(reader.offline(), 0);
    EXPECT_EQ(reader.offline(), 0);

    // goOnline connects, marks the reader online and takes the named reader-active mutex;
    // goOffline with one user left disconnects, sets the count to 0 and lets the mutex go, which
    // the two mutex checks and the CD trace confirm.
    EXPECT_EQ(reader.goOnline(), 1);
    EXPECT_FALSE(reader.wasOffline());
    EXPECT_TRUE(reader.holdsReaderActiveMutex());
    EXPECT_TRUE(platform::NamedMutex::exists(CPKCS11Reader::READER_ACTIVE_MUTEX));
    reader.online();
    EXPECT_EQ(reader.goOffline(), 1);
    EXPECT_TRUE(reader.wasOffline());
    EXPECT_EQ(reader.useCount(), 0);
    EXPECT_FALSE(reader.holdsReaderActiveMutex());
    EXPECT_FALSE(platform::NamedMutex::exists(CPKCS11Reader::READER_ACTIVE_MUTEX));
    EXPECT_EQ(g_fake.events, "CD");
    EXPECT_EQ(reader.connection()->getCardHandle(), 0u);

    // A terminal that cannot be reached keeps the reader offline.
    g_fake.connectDefault = SCARD_E_READER_UNAVAILABLE;
    EXPECT_EQ(reader.goOnline(), 0);
    EXPECT_TRUE(reader.wasOffline());
}

TEST_F(ReaderPcsc, KeepAliveThreadQueriesPresenceUntilDisconnect) {
    TestCardFactory factory;
    // The second config argument starts the keep-alive thread, and it is running once connect
    // returns.
    TestReader reader(config(false, true));
    ASSERT_EQ(reader.connect(nullptr), CARD_OK);
    EXPECT_TRUE(reader.pollingRunning());
    // Sleeping one keep-alive period plus 600 ensures at least one keep-alive presence read falls
    // between the connect and the disconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(CReader::KEEP_ALIVE_MS + 600));
    reader.disconnect();
    EXPECT_FALSE(reader.pollingRunning());
    // The trace starts with the connect and ATR, holds at least one presence read from the thread,
    // and ends with the disconnect, so the thread is stopped before the handle is released.
    EXPECT_EQ(g_fake.events.substr(0, 2), "CA");
    EXPECT_NE(g_fake.events.find('P'), std::string::npos) << g_fake.events;
    EXPECT_EQ(g_fake.events.back(), 'D');
}

// pcscd restarted: the old context and handle are dead. The reader lets the old handle
// go (after stopping the keep-alive thread that uses it), connects on a context of its
// own, and the card forgets its login.
TEST_F(ReaderPcsc, ResourceManagerRestartGivesANewContextAndHandle) {
    TestCardFactory factory;
    {
        TestReader reader(config(false, true));
        ASSERT_EQ(reader.connect(nullptr), CARD_OK);
        reader.getCard()->setLoginState(1, CAID(), CFID());
        ASSERT_TRUE(reader.pollingRunning());
        g_fake.events.clear();
        // The next context and handle are changed so the checks can tell the new connection from
        // the one the connect made.
        g_fake.nextContext = 0x6D;
        g_fake.nextHandle = 0x88;
        // A presence read failing with no-service makes the reader release the old handle,
        // establish a new context, connect and read presence again, which is the PDECP trace; the
        // second read then reports the card.
        g_fake.presence = {{SCARD_E_NO_SERVICE, 0}, {SCARD_S_SUCCESS, 1}};
        EXPECT_EQ(reader.getStatus(1), 3);
        EXPECT_EQ(g_fake.events, "PDECP");
        // Only the handle from the first connect, 0x77, is disconnected, and the new context is
        // established with system scope.
        EXPECT_EQ(g_fake.disconnected, std::vector<SCARDHANDLE>{0x77});
        EXPECT_EQ(g_fake.establishScopes, std::vector<DWORD>{SCARD_SCOPE_SYSTEM});
        EXPECT_EQ(reader.connection()->getContext(), 0x6Du);
        EXPECT_EQ(reader.connection()->getCardHandle(), 0x88u);
        // The reconnect clears the login state set before, and the keep-alive thread runs again on
        // the new handle.
        EXPECT_EQ(reader.getCard()->isLoggedin(), 0u);
        EXPECT_TRUE(reader.pollingRunning());

        // The transport finding the context gone asks for the same; the reader's own
        // earlier context is released, the factory's is not.
        g_fake.events.clear();
        g_fake.nextContext = 0x7E;
        g_fake.nextHandle = 0x99;
        // reconnectConnection returns 0 on success and installs the new context and handle; one
        // context has been released, the earlier one the reader established itself.
        EXPECT_EQ(reader.reconnectConnection(), 0u);
        EXPECT_EQ(g_fake.events, "DEFC");
        EXPECT_EQ(reader.connection()->getContext(), 0x7Eu);
        EXPECT_EQ(reader.connection()->getCardHandle(), 0x99u);
        EXPECT_EQ(g_fake.releases, 1);

        // No service yet: the handle stays empty and the error is reported.
        g_fake.events.clear();
        // Establishing the context fails twice, so the reconnect reports no-service, the trace
        // ends after the two tries and the handle stays 0.
        g_fake.establishResults = {SCARD_E_NO_SERVICE, SCARD_E_NO_SERVICE};
        EXPECT_EQ(reader.reconnectConnection(), static_cast<uint32_t>(SCARD_E_NO_SERVICE));
        EXPECT_EQ(g_fake.events, "DEE");
        EXPECT_EQ(reader.connection()->getCardHandle(), 0u);
    }
    // The second release comes when the reader goes out of scope and lets go of the context it
    // established.
    EXPECT_EQ(g_fake.releases, 2);  // the reader's own context goes with it
}

// resetCT sends the four bytes checked below and maps the answer: status 0x9000 gives 0, any other
// status word is ORed into 0x80010000, so 0x6E00 gives 0x80016E00.
TEST_F(ReaderPcsc, ResetCtSendsTheTerminalCommandOverTheConnection) {
    const struct {
        const char* name;
        LONG transmit;
        std::vector<BYTE> answer;
        uint32_t expected;
    } cases[] = {
        {"terminal reset", SCARD_S_SUCCESS, {0x90, 0x00}, 0},
        {"command unknown", SCARD_S_SUCCESS, {0x6E, 0x00}, 0x80016E00u},
        {"transfer fails", SCARD_E_NOT_TRANSACTED, {}, 0x80010000u | (SCARD_E_NOT_TRANSACTED & 0xFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = FakeScard{};
        TestReader reader(config());
        ASSERT_EQ(reader.getStatus(1), 3);
        g_fake.transmitResult = c.transmit;
        g_fake.transmitAnswer = c.answer;
        EXPECT_EQ(reader.resetCT(), c.expected);
        EXPECT_EQ(g_fake.lastTransmit, (std::vector<BYTE>{0x20, 0x11, 0x00, 0x00}));
    }
}

// A PIN of kind 2 is served from the cache; a PIN of kind 1 is never served from it.
TEST_F(ReaderPcsc, SoftwarePinComesFromTheCacheForTheCardPinOnly) {
    TestCardFactory factory;
    ReaderTestCard::serialHex = "0530112233445566";
    TestReader reader(config());
    ASSERT_EQ(reader.connect(nullptr), CARD_OK);
    PinDescriptor cardPin;
    cardPin[PinDescriptor::Kind] = 2;
    PinDescriptor signaturePin;
    signaturePin[PinDescriptor::Kind] = 1;
    const std::string cached = "4711";
    reader.setPINCache(reinterpret_cast<const uint8_t*>(cached.data()), cached.size());
    std::string value;
    EXPECT_EQ(reader.getSoftwarePin(cardPin, value), CARD_OK);
    EXPECT_EQ(value, cached);
    value.clear();
    // Where no dialog can be shown at all (no display, no dialog script), asking for
    // another PIN gets no answer of the card holder: the cached card PIN stays.
    unsetenv("TESMAR_DIALOG_SCRIPT");
    const char* display = getenv("DISPLAY");
    const std::string savedDisplay = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(reader.getSoftwarePin(signaturePin, value), CARD_E_NO_DIALOG);
    EXPECT_TRUE(reader.hasCachedPin());
    // With a dialog (here a script that cancels it), asking for another PIN empties the
    // cache before the dialog is shown.
    const std::string script = testing::TempDir() + "cancel-dialog.script";
    std::ofstream(script) << "press 2\n";
    setenv("TESMAR_DIALOG_SCRIPT", script.c_str(), 1);
    EXPECT_NE(reader.getSoftwarePin(signaturePin, value), CARD_OK);
    unsetenv("TESMAR_DIALOG_SCRIPT");
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(reader.hasCachedPin());
}

// The cache belongs to the card it was filled for: after another card (another serial)
// came into the reader, the PIN is not handed out, and the cache is emptied. Without a
// card to bind it to nothing is cached at all.
TEST_F(ReaderPcsc, CachedPinNeverReachesAnotherCard) {
    TestCardFactory factory;
    PinDescriptor cardPin;
    cardPin[PinDescriptor::Kind] = 2;
    const std::string cached = "4711";
    TestReader reader(config());
    // Without a connected card there is nothing to bind the cache to, so setting it is ignored.
    reader.setPINCache(reinterpret_cast<const uint8_t*>(cached.data()), cached.size());
    EXPECT_FALSE(reader.hasCachedPin());

    ReaderTestCard::serialHex = "0530112233445566";
    ASSERT_EQ(reader.connect(nullptr), CARD_OK);
    reader.setPINCache(reinterpret_cast<const uint8_t*>(cached.data()), cached.size());
    ASSERT_TRUE(reader.hasCachedPin());
    reader.disconnect();
    // The second card differs from the first only in the last digit of its serial, which is enough
    // for the kind 2 request to fail, return no value and empty the cache.
    ReaderTestCard::serialHex = "0530112233445567";
    ASSERT_EQ(reader.connect(nullptr), CARD_OK);
    std::string value;
    EXPECT_NE(reader.getSoftwarePin(cardPin, value), CARD_OK);
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(reader.hasCachedPin());
    // The serial is set back so later tests sharing the static test card see the first serial
    // again.
    ReaderTestCard::serialHex = "0530112233445566";
}

}  // namespace
