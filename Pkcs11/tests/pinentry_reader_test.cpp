// PIN entry of the PC/SC reader against a terminal behind a scripted WinSCard: routing
// between card, cache and keypad, the feature choice with the reader settings, the key
// loop with its star counts and prompts, the mapping of answers to results and messages,
// the PIN dialogs, the PIN cache, and BCD PINs reaching a simulated card through the
// testbed's virtual PIN pad.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "cardsim/generic_profile.h"
#include "cardsim/test_pki.h"
#include "support/call_context.h"
#include "support/library_flags.h"
#include "pinentry_fake_terminal.h"
#include "reader/reader_settings.h"
#include "pinentry_test_card.h"
#include "ui/pin_entry_dialogs.h"
#include "ui_fixture.h"

namespace {

using vreader::FEATURE_GET_KEY_PRESSED;
using vreader::FEATURE_MCT_READER_DIRECT;
using vreader::FEATURE_MODIFY_PIN_DIRECT;
using vreader::FEATURE_MODIFY_PIN_FINISH;
using vreader::FEATURE_MODIFY_PIN_START;
using vreader::FEATURE_VERIFY_PIN_DIRECT;
using vreader::FEATURE_VERIFY_PIN_FINISH;
using vreader::FEATURE_VERIFY_PIN_START;

constexpr const char* READER = "Fake Pad Reader 0";
constexpr const char* SETTINGS_KEY = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader Settings\\Fake Pad]\n";
const std::vector<uint8_t> ALL_FEATURES{FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH, FEATURE_MODIFY_PIN_START,
                                        FEATURE_MODIFY_PIN_FINISH, FEATURE_GET_KEY_PRESSED, FEATURE_VERIFY_PIN_DIRECT,
                                        FEATURE_MODIFY_PIN_DIRECT, FEATURE_MCT_READER_DIRECT};
const std::vector<uint8_t> START_FEATURES{FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH, FEATURE_MODIFY_PIN_START,
                                          FEATURE_MODIFY_PIN_FINISH, FEATURE_GET_KEY_PRESSED};
constexpr uint8_t K_DIGIT = 0x2B, K_ENTER = 0x0D, K_BACK = 0x08, K_CLEAR = 0x0A, K_CANCEL = 0x1B, K_TIMEOUT = 0x40;

// The generic card's PINs: card PIN 01 "1234" (ASCII, 4 digits), signature PIN 81 "123456".
PinDescriptor asciiPin(uint32_t kind, uint8_t reference, uint32_t minimum, uint32_t maximum, uint32_t block) {
    PinDescriptor pin;
    pin[PinDescriptor::Kind] = kind;
    pin[PinDescriptor::Reference] = 0xFFFFFF00u | reference;
    pin[PinDescriptor::Encoding] = 1;
    pin[PinDescriptor::MinChangeLength] = pin[PinDescriptor::MinLength] = minimum;
    pin[PinDescriptor::MaxChangeLength] = pin[PinDescriptor::MaxLength] = maximum;
    pin[PinDescriptor::BlockLength] = block;
    return pin;
}
const PinDescriptor CARD_PIN = asciiPin(2, 0x01, 4, 4, 4);
const PinDescriptor SIGNATURE_PIN = asciiPin(1, 0x81, 6, 6, 6);
const PinDescriptor VARIABLE_PIN = asciiPin(2, 0x01, 4, 8, 8);

std::string stars(int n) { return "SETTEXT 1010 \"" + std::string(static_cast<size_t>(n), '*') + "\""; }

class PinEntry : public ScriptedDialogs {
protected:
    void SetUp() override {
        ScriptedDialogs::SetUp();
        machine("");
        g_fake = FakeScard{};
        g_terminal.features.clear();
        g_terminal.keys.clear();
        g_terminal.keyError = SCARD_S_SUCCESS;
        g_terminal.keyWhenEmpty = 0x40;
        g_terminal.answer = {0x90, 0x00};
        g_terminal.pad.reset();
        g_terminal.card = std::make_unique<cardsim::CardSimulator>(cardsim::genericProfile(cardsim::TestPki::shared()));
        g_terminal.calls.clear();
        g_terminal.keyPolls = 0;
        ReaderTestCard::cardNumber = "9000111122223333";
    }
    void TearDown() override {
        m_reader.reset();
        g_terminal.card.reset();
        g_terminal.pad.reset();
        ReaderSettings::destroy();
        ScriptedDialogs::TearDown();
    }
    // Machine hive: the client key with the icon folder, plus `extra`.
    void machine(const std::string& extra) {
        useHives(MACHINE_CLIENT "\"InstallDir\"=\"" TESMAR_TEST_ICON_DIR "\"\n" + extra, USER_CLIENT);
        ReaderSettings::destroy();
    }
    // A reader whose key loop pauses and gives up on the time scale of a test.
    class QuickKeyLoopReader : public CPKCS11Reader_PCSC {
    public:
        QuickKeyLoopReader(const PcscReaderConfig& c, uint32_t pauseMs, uint32_t limitMs)
            : CPKCS11Reader_PCSC(c, &fakeTerminalCalls()) {
            m_keyPollPauseMs = pauseMs;
            m_keyEntryLimitMs = limitMs;
        }
    };
    static constexpr uint32_t QUICK_POLL_PAUSE_MS = 5;
    // A connected reader on the fake terminal offering `features`; `keyEntryLimitMs` not 0:
    // the key loop pauses QUICK_POLL_PAUSE_MS between polls and ends an entry after it.
    CPKCS11Reader_PCSC& reader(const std::vector<uint8_t>& features, bool secure = true, bool cachePin = false,
                               uint32_t keyEntryLimitMs = 0) {
        g_terminal.features = features;
        PcscReaderConfig c;
        c.name = READER;
        c.context = 0x5C;
        c.isSecure = secure;
        c.cachePin = cachePin;
        c.useGui = true;
        if (keyEntryLimitMs != 0) {
            m_reader = std::make_unique<QuickKeyLoopReader>(c, QUICK_POLL_PAUSE_MS, keyEntryLimitMs);
        } else {
            m_reader = std::make_unique<CPKCS11Reader_PCSC>(c, &fakeTerminalCalls());
        }
        if (m_reader->connect(nullptr) != CARD_OK || m_reader->getCard() == nullptr) throw std::runtime_error("no card");
        g_terminal.calls.clear();
        g_terminal.keyPolls = 0;
        return *m_reader;
    }
    // The feature tags of the PIN commands sent, in order (key polls left out).
    static std::vector<uint8_t> pinCommands() {
        std::vector<uint8_t> tags;
        for (const auto& c : g_terminal.calls)
            if (c.tag != 0 && c.tag != FEATURE_GET_KEY_PRESSED) tags.push_back(c.tag);
        return tags;
    }
    static std::string errorBox(const std::string& text, bool systemModal = false) {
        return "MESSAGEBOX " + std::string(systemModal ? "0x1010" : "0x2010") + " \"Fehler !\" " + quoted(text);
    }

    PinTestCardFactory m_cards;
    std::unique_ptr<CPKCS11Reader_PCSC> m_reader;
};

TEST_F(PinEntry, KeyLoopCountsDigitsAndEndsOnlyOnAValidEntry) {
    CPKCS11Reader_PCSC& r = reader(START_FEATURES);
    script("dialog 111\n");
    // Enter after two digits is too early for a 4-8 digit PIN; correction, clear, then a
    // valid entry. The key after the last Enter must not be read.
    g_terminal.keys = {K_DIGIT, K_DIGIT, K_ENTER, K_BACK, K_DIGIT, 0x00, K_DIGIT, 0x77, K_CLEAR,
                       K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_ENTER, K_DIGIT};
    EXPECT_EQ(r.performVerification(VARIABLE_PIN, ""), CARD_OK);
    EXPECT_EQ(g_terminal.keyPolls, 14u);
    EXPECT_EQ(pinCommands(), (std::vector<uint8_t>{FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH}));
    EXPECT_TRUE(linesInOrder(record(), {"SHOW 0 0", stars(0), stars(1), stars(2), stars(2), stars(1), stars(2),
                                        stars(3), stars(3), stars(0), stars(1), stars(2), stars(3), stars(4), stars(4), "DESTROY"}))
        << record();
    EXPECT_EQ(countLines(record(), "MESSAGEBOX"), 0u);
}

TEST_F(PinEntry, KeyLoopOutcomes) {
    struct Case {
        const char* name;
        PinDescriptor pin;
        std::deque<uint8_t> keys;
        LONG keyError;
        CardResult result;
        bool finished;
        const char* message;
    } cases[] = {
        {"fixed length completes at the last digit", SIGNATURE_PIN, std::deque<uint8_t>(6, K_DIGIT), 0, CARD_OK, true, nullptr},
        {"cancel", VARIABLE_PIN, {K_DIGIT, K_CANCEL}, 0, 0x80000006u, true, "PIN-Eingabe durch Benutzer abgebrochen !"},
        {"timeout", VARIABLE_PIN, {K_DIGIT, K_TIMEOUT}, 0, static_cast<CardResult>(SCARD_E_TIMEOUT), true,
         "Zeitüberschreitung bei der Eingabe der PIN !"},
        {"failing poll", VARIABLE_PIN, {}, static_cast<LONG>(SCARD_E_NO_SMARTCARD),
         static_cast<CardResult>(SCARD_E_NO_SMARTCARD), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPKCS11Reader_PCSC& r = reader(START_FEATURES);
        script("dialog 111\nmsgbox\nresult 1\n");
        g_terminal.keys = c.keys;
        g_terminal.keyError = c.keyError;
        g_terminal.answer = {0x90, 0x00};
        EXPECT_EQ(r.performVerification(c.pin, ""), c.result);
        EXPECT_EQ(pinCommands().size(), c.finished ? 2u : 1u);
        if (c.message != nullptr) {
            EXPECT_TRUE(linesInOrder(record(), {"DESTROY", errorBox(c.message)})) << record();
        } else {
            EXPECT_EQ(countLines(record(), "MESSAGEBOX"), 0u) << record();
        }
    }
}

// A terminal that answers "no key" without end must neither spin nor hold the card for
// ever: the loop pauses between polls and ends the entry as timed out after its limit.
TEST_F(PinEntry, KeyLoopOfATerminalThatNeverEndsTheEntryTimesOut) {
    constexpr uint32_t LIMIT_MS = 300;
    struct Case {
        const char* name;
        bool modify;
        std::deque<uint8_t> keys;  // then "no key" for ever
        uint8_t finish;
    } cases[] = {
        {"verify", false, {K_DIGIT, K_DIGIT}, FEATURE_VERIFY_PIN_FINISH},
        {"change, second phase", true, {K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_ENTER, K_DIGIT}, FEATURE_MODIFY_PIN_FINISH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPKCS11Reader_PCSC& r = reader(START_FEATURES, true, false, LIMIT_MS);
        script("dialog *\nmsgbox\nresult 1\n");
        g_terminal.keys = c.keys;
        g_terminal.keyWhenEmpty = 0x00;
        const auto started = std::chrono::steady_clock::now();
        const CardResult result =
            c.modify ? r.modifyVerification(VARIABLE_PIN, "", "", false) : r.performVerification(VARIABLE_PIN, "");
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result, static_cast<CardResult>(SCARD_E_TIMEOUT));
        EXPECT_GE(elapsed, std::chrono::milliseconds(LIMIT_MS));
        // Each phase gets the limit; polls come QUICK_POLL_PAUSE_MS apart at the most often.
        const size_t phases = c.modify ? 2 : 1;
        EXPECT_LE(g_terminal.keyPolls, phases * (LIMIT_MS / QUICK_POLL_PAUSE_MS + 2));
        EXPECT_EQ(pinCommands().back(), c.finish);
        EXPECT_TRUE(linesInOrder(record(), {"DESTROY", errorBox("Zeitüberschreitung bei der Eingabe der PIN !")}))
            << record();
    }
}

// The first entry of a change with the PUK is the PUK: the key loop must not end it at
// the PIN's fixed length, or the rest of the PUK is taken for the new PIN.
TEST_F(PinEntry, KeyLoopLetsThePukBeLongerThanThePin) {
    PinDescriptor pin = CARD_PIN;  // 4 digits fixed
    pin[PinDescriptor::BlockLength] = 12;
    pin[PinDescriptor::MinPukLength] = 8;
    CPKCS11Reader_PCSC& r = reader(START_FEATURES);
    script("dialog 112\n");
    g_terminal.keys = std::deque<uint8_t>(8, K_DIGIT);
    g_terminal.keys.push_back(K_ENTER);
    for (int phase = 0; phase < 2; ++phase) {
        g_terminal.keys.insert(g_terminal.keys.end(), {K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_ENTER});
    }
    EXPECT_EQ(r.modifyVerification(pin, "", "", true), CARD_OK);
    EXPECT_TRUE(g_terminal.keys.empty());  // the loop followed every key up to the last Enter
    EXPECT_TRUE(linesInOrder(record(), {"SETTEXT 1013 \"Alte PIN eingeben:\"", stars(8),
                                        "SETTEXT 1013 \"Neue PIN eingeben:\"", stars(4),
                                        "SETTEXT 1013 \"Neue PIN wiederholen:\"", stars(4), "DESTROY"}))
        << record();
    // The terminal was told the same: up to 12 digits, each entry ended by the Enter key.
    const std::vector<uint8_t> structure = g_terminal.inputsOf(FEATURE_MODIFY_PIN_START).at(0);
    EXPECT_EQ(structure.at(7), 12);
    EXPECT_EQ(structure.at(8), 4);
    EXPECT_EQ(structure.at(10), 2);
}

TEST_F(PinEntry, ChangeOnTheKeypadRunsThreePhasesWithTheirPrompts) {
    CPKCS11Reader_PCSC& r = reader(START_FEATURES);
    script("dialog 112\n");
    g_terminal.keys = {K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_ENTER, K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT,
                       K_ENTER, K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_ENTER};
    EXPECT_EQ(r.modifyVerification(VARIABLE_PIN, "", "", false), CARD_OK);
    EXPECT_EQ(pinCommands(), (std::vector<uint8_t>{FEATURE_MODIFY_PIN_START, FEATURE_MODIFY_PIN_FINISH}));
    EXPECT_TRUE(linesInOrder(record(), {"SETTEXT 1013 \"Alte PIN eingeben:\"", stars(4),
                                        "SETTEXT 1013 \"Neue PIN eingeben:\"", stars(0), stars(5),
                                        "SETTEXT 1013 \"Neue PIN wiederholen:\"", stars(0), stars(5), "DESTROY"}))
        << record();
    // A cancel in the second phase ends all phases; FINISH is still called.
    reader(START_FEATURES);
    script("dialog 112\nmsgbox\nresult 1\n");
    g_terminal.keys = {K_DIGIT, K_DIGIT, K_DIGIT, K_DIGIT, K_ENTER, K_DIGIT, K_CANCEL, K_DIGIT};
    EXPECT_EQ(m_reader->modifyVerification(VARIABLE_PIN, "", "", false), 0x80000006u);
    EXPECT_EQ(pinCommands(), (std::vector<uint8_t>{FEATURE_MODIFY_PIN_START, FEATURE_MODIFY_PIN_FINISH}));
    EXPECT_EQ(g_terminal.keys.size(), 1u);
    EXPECT_EQ(countLines(record(), "SETTEXT 1013 \"Neue PIN wiederholen:\""), 0u);
    // Without GET_KEY_PRESSED the terminal is finished at once, under the plain notice.
    reader({FEATURE_MODIFY_PIN_START, FEATURE_MODIFY_PIN_FINISH, FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH});
    script("dialog 105\n");
    EXPECT_EQ(m_reader->modifyVerification(VARIABLE_PIN, "", "", false), CARD_OK);
    EXPECT_EQ(pinCommands(), (std::vector<uint8_t>{FEATURE_MODIFY_PIN_START, FEATURE_MODIFY_PIN_FINISH}));
    EXPECT_EQ(g_terminal.keyPolls, 0u);
    EXPECT_TRUE(linesInOrder(record(), {"SHOW 0 0", "DESTROY"})) << record();
}

TEST_F(PinEntry, FeatureChoiceFollowsTheReaderSettings) {
    struct Case {
        const char* name;
        std::vector<uint8_t> features;
        const char* settings;
        uint8_t verifyTag, modifyTag;
    } cases[] = {
        {"all offered", ALL_FEATURES, "", FEATURE_MCT_READER_DIRECT, FEATURE_MCT_READER_DIRECT},
        {"direct before start", {1, 2, 3, 4, 5, 6, 7}, "", FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT},
        {"start only", START_FEATURES, "", FEATURE_VERIFY_PIN_START, FEATURE_MODIFY_PIN_START},
        {"settings ask for start", ALL_FEATURES, "\"VerifyFeature\"=dword:00000002\n\"ModifyFeature\"=dword:00000002\n",
         FEATURE_VERIFY_PIN_START, FEATURE_MODIFY_PIN_START},
        {"settings ask for direct", ALL_FEATURES, "\"VerifyFeature\"=dword:00000001\n\"ModifyFeature\"=dword:00000001\n",
         FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT},
        {"asked-for feature missing", {1, 2, 3, 4, 5, 8}, "\"VerifyFeature\"=dword:00000001\n\"ModifyFeature\"=dword:00000001\n",
         FEATURE_MCT_READER_DIRECT, FEATURE_MCT_READER_DIRECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine(std::string(SETTINGS_KEY) + c.settings);
        CPKCS11Reader_PCSC& r = reader(c.features);
        g_terminal.keys = std::deque<uint8_t>(4, K_DIGIT);
        EXPECT_EQ(r.performVerification(CARD_PIN, ""), CARD_OK);
        ASSERT_FALSE(pinCommands().empty());
        EXPECT_EQ(pinCommands().front(), c.verifyTag);
        g_terminal.calls.clear();
        g_terminal.keys = std::deque<uint8_t>(12, K_DIGIT);
        EXPECT_EQ(r.modifyVerification(CARD_PIN, "", "", false), CARD_OK);
        ASSERT_FALSE(pinCommands().empty());
        EXPECT_EQ(pinCommands().front(), c.modifyTag);
    }
}

TEST_F(PinEntry, TerminalThatRefusesPinEntryLosesItsSecureFlag) {
    machine(std::string(SETTINGS_KEY) + "\"DisableReaderFeatures\"=dword:00000001\n");
    CPKCS11Reader_PCSC& r = reader(ALL_FEATURES);
    ASSERT_TRUE(r.isSecure());
    script("");
    EXPECT_EQ(r.performVerification(CARD_PIN, ""), static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED));
    EXPECT_FALSE(r.isSecure());
    EXPECT_EQ(record(), "");
}

TEST_F(PinEntry, TerminalAnswersBecomeResultsAndMessages) {
    struct Case {
        const char* name;
        bool modify;
        std::vector<uint8_t> answer;
        CardResult result;
        const char* message;
    } cases[] = {
        {"verify, wrong PIN", false, {0x63, 0xC2}, static_cast<CardResult>(SCARD_W_WRONG_CHV),
         "Ungültige PIN eingegeben ! Sie haben noch 2 Versuch(e)."},
        {"verify, blocked", false, {0x69, 0x83}, static_cast<CardResult>(SCARD_W_CHV_BLOCKED),
         "Zuviele ungültige PINs eingegeben ! Die PIN ist gesperrt."},
        {"verify, cancelled", false, {0x64, 0x01}, 0x80000006u, "PIN-Eingabe durch Benutzer abgebrochen !"},
        {"verify, timeout", false, {0x64, 0x00}, static_cast<CardResult>(SCARD_E_TIMEOUT),
         "Zeitüberschreitung bei der Eingabe der PIN !"},
        {"verify, other status", false, {0x6A, 0x80}, 0x80016A80u, nullptr},
        {"change, wrong PIN stays as it is", true, {0x63, 0xC1}, 0x80020001u,
         "Ungültige PIN eingegeben ! Sie haben noch 1 Versuch(e)."},
        {"change, new PINs differ", true, {0x64, 0x02}, 0x80020100u, "Eingaben für neue PIN nicht identisch !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7});
        script(std::string(c.modify ? "dialog 105\n" : "dialog 104\n") + "msgbox\nresult 1\n");
        g_terminal.answer = c.answer;
        const CardResult result =
            c.modify ? r.modifyVerification(CARD_PIN, "", "", false) : r.performVerification(CARD_PIN, "");
        EXPECT_EQ(result, c.result);
        if (c.message != nullptr) {
            EXPECT_TRUE(linesInOrder(record(), {"SHOW 0 0", "DESTROY", errorBox(c.message)}))
                << record();
        } else {
            EXPECT_EQ(countLines(record(), "MESSAGEBOX"), 0u);
        }
        // The verification notice names reader, card (no model label: "Unbekannt") and number.
        if (!c.modify) {
            EXPECT_NE(record().find("CONTROL 1000 STATIC 0x50001000 81 18 97 9 \"Fake Pad Reader 0\""), std::string::npos);
            EXPECT_NE(record().find("CONTROL 1001 STATIC 0x50001000 81 31 97 9 \"Unbekannt\""), std::string::npos);
            EXPECT_NE(record().find("\"9000111122223333\""), std::string::npos) << record();
        }
    }
}

TEST_F(PinEntry, ErrorBoxIsSystemModalWhenDialogsStayOnTop) {
    machine("\"MakeDialogsStayOnTop\"=\"yEs\"\n");
    CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7});
    script("dialog 104\nmsgbox\nresult 1\n");
    g_terminal.answer = {0x63, 0xC0};
    EXPECT_EQ(r.performVerification(CARD_PIN, ""), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    EXPECT_TRUE(linesInOrder(record(), {errorBox("Ungültige PIN eingegeben ! Sie haben noch 0 Versuch(e).", true)}))
        << record();
}

TEST_F(PinEntry, SilentCallsShowNothing) {
    CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7});
    script("");
    constexpr uint64_t SILENT_KEY = 0x51E7;
    ASSERT_TRUE(registerCallContext(SILENT_KEY, LIB_SILENT));
    setCallContext(SILENT_KEY);
    std::string value;
    const CardResult verify = r.performVerification(CARD_PIN, "");
    g_terminal.answer = {0x63, 0xC1};
    const CardResult change = r.modifyVerification(CARD_PIN, "", "", false);
    const CardResult wrongOnCard = r.performVerification(CARD_PIN, "9999");
    const CardResult software = r.getSoftwarePin(CARD_PIN, value);
    std::string oldPin, newPin;
    const CardResult softwareChange = r.getSoftwareModifyPin(CARD_PIN, oldPin, newPin);
    setCallContext(0);
    EXPECT_EQ(verify, 0x80000006u);
    EXPECT_EQ(change, 0x80000006u);
    EXPECT_EQ(wrongOnCard, static_cast<CardResult>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(software, 0x80000006u);
    EXPECT_EQ(softwareChange, 0x80000006u);
    // Nobody was asked to type: neither the verification nor the change reached the keypad.
    EXPECT_TRUE(pinCommands().empty());
    EXPECT_EQ(record(), "");
}

TEST_F(PinEntry, SoftwarePinDialog) {
    CPKCS11Reader_PCSC& r = reader({}, false);
    script("dialog 106\ntype 1010 123456\npress 1\n");
    std::string value;
    EXPECT_EQ(r.getSoftwarePin(SIGNATURE_PIN, value), CARD_OK);
    EXPECT_EQ(value, "123456");
    EXPECT_NE(record().find(quoted(SoftwarePinDialog::promptText(1, 6, 6))), std::string::npos) << record();
    EXPECT_TRUE(linesInOrder(record(), {"LIMIT 1010 6", "SHOW 0 0", "< COMMAND 1", "DESTROY"})) << record();
    EXPECT_EQ(record().find("123456"), std::string::npos);
    // Cancel: the message, then SCARD_W_CANCELLED_BY_USER.
    script("dialog 106\npress 2\nmsgbox\nresult 1\n");
    value.clear();
    EXPECT_EQ(r.getSoftwarePin(SIGNATURE_PIN, value), static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER));
    EXPECT_TRUE(value.empty());
    EXPECT_TRUE(linesInOrder(record(), {"SHOW 0 0", "DESTROY", errorBox("PIN-Eingabe durch Benutzer abgebrochen !")}))
        << record();
    // PIN change: old and new PIN, or 0x80000006 without a message.
    script("dialog 107\ntype 1011 1234\ntype 1003 5678\ntype 1004 5678\npress 1\n");
    std::string oldPin, newPin;
    EXPECT_EQ(r.getSoftwareModifyPin(CARD_PIN, oldPin, newPin), CARD_OK);
    EXPECT_EQ(oldPin, "1234");
    EXPECT_EQ(newPin, "5678");
    script("dialog 107\npress 2\n");
    EXPECT_EQ(r.getSoftwareModifyPin(CARD_PIN, oldPin, newPin), 0x80000006u);
    EXPECT_EQ(countLines(record(), "MESSAGEBOX"), 0u);
}

TEST_F(PinEntry, CardPinIsCachedAfterADialogVerificationAndUsedWithoutDialogs) {
    CPKCS11Reader_PCSC& r = reader({}, false, true);
    ASSERT_TRUE(r.cachePinAllowed());
    script("msgbox\nresult 1\n");
    // Wrong PIN and the signature PIN leave the cache empty.
    EXPECT_EQ(r.performVerification(CARD_PIN, "9999"), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    EXPECT_TRUE(linesInOrder(record(), {errorBox("Ungültige PIN eingegeben ! Sie haben noch 2 Versuch(e).")}));
    EXPECT_FALSE(r.hasCachedPin());
    EXPECT_EQ(r.performVerification(SIGNATURE_PIN, "123456"), CARD_OK);
    EXPECT_FALSE(r.hasCachedPin());
    EXPECT_EQ(r.performVerification(CARD_PIN, "1234"), CARD_OK);
    EXPECT_TRUE(r.hasCachedPin());
    // From now on the card PIN comes without any dialog; the terminal path uses it too.
    script("");
    std::string value;
    EXPECT_EQ(r.getSoftwarePin(CARD_PIN, value), CARD_OK);
    EXPECT_EQ(value, "1234");
    g_terminal.card->reset();
    EXPECT_EQ(r.performVerification(CARD_PIN, ""), CARD_OK);
    EXPECT_TRUE(g_terminal.card->pinVerified(0x01));
    EXPECT_EQ(record(), "");
    EXPECT_TRUE(pinCommands().empty());
    // Any other PIN asked for empties the cache before its dialog.
    script("dialog 106\npress 2\nmsgbox\nresult 1\n");
    EXPECT_NE(r.getSoftwarePin(SIGNATURE_PIN, value), CARD_OK);
    EXPECT_FALSE(r.hasCachedPin());
}

// The cache keeps the dialog away; a cached PIN the card refuses must therefore go, or
// every later use burns a try without anyone being asked until the PIN is blocked.
TEST_F(PinEntry, CachedPinTheCardRefusesIsDropped) {
    struct Case {
        const char* name;
        bool secure;   // verified through the terminal path's cache use, else the card's own
        bool blocked;  // the card PIN is blocked, else changed by someone else
        CardResult result;
    } cases[] = {
        {"dialog path, PIN changed elsewhere", false, false, static_cast<CardResult>(SCARD_W_WRONG_CHV)},
        {"dialog path, PIN blocked", false, true, static_cast<CardResult>(SCARD_W_CHV_BLOCKED)},
        {"keypad path, PIN changed elsewhere", true, false, static_cast<CardResult>(SCARD_W_WRONG_CHV)},
        {"keypad path, PIN blocked", true, true, static_cast<CardResult>(SCARD_W_CHV_BLOCKED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_terminal.card = std::make_unique<cardsim::CardSimulator>(cardsim::genericProfile(cardsim::TestPki::shared()));
        CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7}, c.secure, !c.secure);
        const uint8_t cached[] = {'1', '2', '3', '4'};
        r.setPINCache(cached, sizeof(cached));
        // Another application changes the PIN, or blocks it, behind the reader's back.
        const std::vector<uint8_t> change{0x00, 0x24, 0x00, 0x01, 0x08, '1', '2', '3', '4', '9', '8', '7', '6'};
        const std::vector<uint8_t> wrong{0x00, 0x20, 0x00, 0x01, 0x04, '0', '0', '0', '0'};
        if (c.blocked) {
            for (int i = 0; i < 3; ++i) g_terminal.toCard(wrong);
        } else {
            ASSERT_EQ(g_terminal.toCard(change), (std::vector<uint8_t>{0x90, 0x00}));
        }
        script("msgbox\nresult 1\n");
        if (c.secure) {
            EXPECT_EQ(r.performVerification(CARD_PIN, ""), c.result);
            EXPECT_TRUE(pinCommands().empty());  // the cached PIN went to the card
        } else {
            std::string value;
            ASSERT_EQ(r.getSoftwarePin(CARD_PIN, value), CARD_OK);  // taken from the cache
            EXPECT_EQ(r.performVerification(CARD_PIN, value), c.result);
        }
        EXPECT_FALSE(r.hasCachedPin());
        // The next use asks again instead of trying the stale PIN once more.
        script("dialog 106\npress 2\nmsgbox\nresult 1\n");
        std::string value;
        EXPECT_EQ(r.getSoftwarePin(CARD_PIN, value), static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER));
        if (!c.blocked) {
            EXPECT_EQ(g_terminal.card->triesLeft(0x01), 2);
        }
    }
}

// A change of the card PIN leaves the old value in the cache: every successful change
// empties it, on either path; a failed change or another PIN's change keeps it.
TEST_F(PinEntry, SuccessfulChangeOfTheCardPinEmptiesTheCache) {
    struct Case {
        const char* name;
        bool onKeypad;
        PinDescriptor pin;
        const char* oldPin;
        bool kept;
    } cases[] = {
        {"card PIN in the dialog", false, CARD_PIN, "1234", false},
        {"card PIN on the keypad", true, CARD_PIN, "", false},
        {"wrong current PIN", false, CARD_PIN, "9999", true},
        {"signature PIN", false, SIGNATURE_PIN, "123456", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_terminal.card = std::make_unique<cardsim::CardSimulator>(cardsim::genericProfile(cardsim::TestPki::shared()));
        CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7}, c.onKeypad, !c.onKeypad);
        const uint8_t cached[] = {'1', '2', '3', '4'};
        r.setPINCache(cached, sizeof(cached));
        script("dialog *\nmsgbox\nresult 1\n");
        const std::string newPin = c.onKeypad ? "" : std::string(c.pin[PinDescriptor::MaxLength], '5');
        const CardResult result = r.modifyVerification(c.pin, c.oldPin, newPin, false);
        EXPECT_EQ(result == CARD_OK, !c.kept || c.pin[PinDescriptor::Kind] != 2);
        EXPECT_EQ(r.hasCachedPin(), c.kept);
    }
}

TEST_F(PinEntry, SecureReaderNeverCaches) {
    machine(std::string(SETTINGS_KEY) + "\"VerifyForceSoftwarePin\"=dword:00000000\n");
    CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7}, true, true);
    EXPECT_FALSE(r.cachePinAllowed());
    script("");
    EXPECT_EQ(r.performVerification(CARD_PIN, "1234"), CARD_OK);
    EXPECT_FALSE(r.hasCachedPin());
    EXPECT_TRUE(pinCommands().empty());  // a given PIN goes to the card
}

TEST_F(PinEntry, ForcedSoftwarePinSettingSendsEvenAGivenPinToTheKeypad) {
    machine(std::string(SETTINGS_KEY) + "\"VerifyForceSoftwarePin\"=dword:00000001\n\"ModifyForceSoftwarePin\"=dword:00000001\n");
    CPKCS11Reader_PCSC& r = reader({1, 2, 3, 4, 5, 6, 7});
    script("dialog 104\ndialog 105\n");
    EXPECT_EQ(r.performVerification(CARD_PIN, "1234"), CARD_OK);
    EXPECT_EQ(r.modifyVerification(CARD_PIN, "1234", "5678", false), CARD_OK);
    EXPECT_EQ(pinCommands(), (std::vector<uint8_t>{FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT}));
    EXPECT_FALSE(g_terminal.card->pinVerified(0x01));
}

// A card that takes its PIN as BCD digits, behind the testbed's virtual PIN pad: each
// feature variant must make the pad build the VERIFY and CHANGE the card accepts.
TEST_F(PinEntry, BcdPinReachesTheCardThroughEachVariant) {
    PinDescriptor bcd = asciiPin(2, 0x01, 4, 4, 4);
    bcd[PinDescriptor::Encoding] = 0;
    struct Variant {
        const char* features;
        uint8_t verifyTag;
    } variants[] = {{"direct", FEATURE_VERIFY_PIN_DIRECT}, {"start", FEATURE_VERIFY_PIN_START}, {"mct,direct", FEATURE_MCT_READER_DIRECT}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.features);
        cardsim::CardProfile profile = cardsim::genericProfile(cardsim::TestPki::shared());
        profile.pins[0].value = {0x12, 0x34, 0x00, 0x00};
        g_terminal.card = std::make_unique<cardsim::CardSimulator>(profile);
        g_terminal.pad = std::make_unique<vreader::PinPad>();
        ASSERT_TRUE(g_terminal.pad->setFeatures(v.features));
        ASSERT_TRUE(g_terminal.pad->setKeys("1234"));
        CPKCS11Reader_PCSC& r = reader({});
        script("");
        m_reader->getCard()->clearLoginState();
        EXPECT_EQ(r.performVerification(bcd, ""), CARD_OK);
        EXPECT_EQ(pinCommands().front(), v.verifyTag);
        EXPECT_TRUE(g_terminal.card->pinVerified(0x01));
        ASSERT_TRUE(g_terminal.pad->setKeys("123456785678"));
        EXPECT_EQ(r.modifyVerification(bcd, "", "", false), CARD_OK);
        ASSERT_TRUE(g_terminal.pad->setKeys("5678"));
        g_terminal.card->reset();
        EXPECT_EQ(r.performVerification(bcd, ""), CARD_OK);
        ASSERT_TRUE(g_terminal.pad->setKeys("1234"));
        EXPECT_EQ(r.performVerification(bcd, ""), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    }
}

}  // namespace
