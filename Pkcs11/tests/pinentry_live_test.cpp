// PIN entry end to end: the module's PC/SC reader, a real pcscd and the virtual PIN pads
// of the testbed, which build the card command from the module's structures like a real
// terminal. Verification and change with each feature variant reach the simulated cards
// with the right PIN block (ASCII on the generic card, format 2 on CardOS and ACOS-ID);
// wrong, blocked, cancelled and timed-out entries come back as results and messages; a
// PUK typed on the pad resets a blocked PIN; the key loop updates the notice; no PIN or PUK reaches the trace or the card log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>

#include "card/card_types.h"
#include "card/pin_descriptor.h"
#include "card/scard.h"
#include "live_testbed.h"
#include "pinentry_test_card.h"
#include "platform/window_script.h"
#include "reader/pkcs11_reader.h"
#include "reader/reader_factory.h"
#include "reader/reader_settings.h"
#include "support/konfigurator.h"
#include "support/report.h"
#include "support/trace.h"
#include "temp_hives.h"

namespace {

struct CardKind {
    const char* type;  // testbed card type
    PinDescriptor pin;
    std::string digits;
};

PinDescriptor descriptor(uint32_t kind, uint8_t reference, uint32_t encoding, uint32_t minimum, uint32_t maximum,
                         uint32_t block) {
    PinDescriptor pin;
    pin[PinDescriptor::Kind] = kind;
    pin[PinDescriptor::Reference] = 0xFFFFFF00u | reference;
    pin[PinDescriptor::Encoding] = encoding;
    pin[PinDescriptor::MinChangeLength] = pin[PinDescriptor::MinLength] = minimum;
    pin[PinDescriptor::MaxChangeLength] = pin[PinDescriptor::MaxLength] = maximum;
    pin[PinDescriptor::BlockLength] = block;
    return pin;
}

// Card PINs: the generic card 01 "1234" in ASCII (and in BCD on the iso-bcd card), CardOS 01 "1234" and ACOS-ID 03 "4321"
// as format-2 blocks of 8 bytes.
const CardKind ISO{"iso", descriptor(2, 0x01, 1, 4, 4, 4), "1234"};
// The generic card with the same PIN held as packed BCD in a 2-byte block.
const CardKind ISO_BCD{"iso-bcd", descriptor(2, 0x01, 0, 4, 4, 2), "1234"};
const CardKind CARDOS{"cardos", descriptor(2, 0x01, 2, 4, 4, 8), "1234"};
const CardKind ACOSID{"acosid", descriptor(2, 0x03, 2, 4, 4, 8), "4321"};
constexpr const char* NEW_PIN = "5678";

void PrintTo(const CardKind& card, std::ostream* os) { *os << card.type; }

std::string errorBox(const std::string& text) { return "MESSAGEBOX 0x2010 \"Fehler !\" \"" + text + "\""; }

class PinEntryLive : public ::testing::Test {
protected:
    PinEntryLive() : m_bed(1) {}
    void SetUp() override { unsetenv("TESMAR_DIALOG_RECORD"); }
    void TearDown() override {
        if (m_reader != nullptr) m_reader->disconnect();
        m_factory.reset();
        unsetenv("TESMAR_DIALOG_SCRIPT");
        platform::resetDialogScript();
        ReaderSettings::destroy();
        destroyKonfigurator();
    }
    // The reader of the virtual terminal with a PIN pad offering `features`, connected to
    // a card of `type` (the generic card as the PIN test card), trace at level 128.
    CPKCS11Reader& reader(const std::string& type, const std::string& features) {
        m_hives.writeMachine(MACHINE_CLIENT MACHINE_TRACE "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" +
                             m_hives.folder() + "/pin.log\"\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"" + m_bed.readerName(0) +
                             "\"\n\"isSecure\"=\"Yes\"\n");
        destroyKonfigurator();
        m_bed.pinpad(0, "", features);
        m_bed.insert(0, type);
        if (type.rfind("iso", 0) == 0) m_cards = std::make_unique<PinTestCardFactory>();
        m_factory = std::make_unique<CPKCS11ReaderFactory>(nullptr);
        if (m_factory->NumberOfReaders() != 1) throw std::runtime_error("no reader built");
        m_reader = m_factory->get(0);
        if (m_reader->connect(nullptr) != CARD_OK || m_reader->getCard() == nullptr) throw std::runtime_error("no card");
        return *m_reader;
    }
    void keys(const std::string& typed, const std::string& features) { m_bed.pinpad(0, typed, features); }
    void script(const std::string& text) {
        const std::string path = m_hives.folder() + "/dialog.script";
        std::ofstream(path) << text;
        setenv("TESMAR_DIALOG_SCRIPT", path.c_str(), 1);
        platform::resetDialogScript();
    }
    static std::string record() { return platform::dialogScriptRecord(); }
    std::string trace() const {
        constructReport()->flush();
        return readFile(findSingleFile(m_hives.folder(), "pin"));
    }

    // The trace without the numbers that may hold a PIN's digits by chance: thread ids of
    // the time stamps, object addresses ("at 0x" and their digits) and traced pointers
    // (sixteen upper-case digits). Values the module traces as data are lower-case hex or
    // decimal and stay.
    static std::string withoutIdsAndAddresses(const std::string& text) {
        static const std::regex noise(R"(\(\d+\)|at 0x[0-9A-Fa-f]{1,16}|0x[0-9A-F]{16})");
        return std::regex_replace(text, noise, "#");
    }

    LiveTestbed m_bed;
    TempHives m_hives;
    std::unique_ptr<PinTestCardFactory> m_cards;
    std::unique_ptr<CPKCS11ReaderFactory> m_factory;
    CPKCS11Reader* m_reader = nullptr;
};

// PIN pad features per variant; "mct" also offers START so that the terminal counts as
// one with a PIN pad, while MCT_READER_DIRECT is chosen first.
std::string padFeatures(const std::string& variant) { return variant == "mct" ? "mct,start" : variant; }

class PinEntryVariants : public PinEntryLive,
                         public ::testing::WithParamInterface<std::tuple<CardKind, std::string>> {};

TEST_P(PinEntryVariants, VerifyAndChangeOnThePadReachTheCard) {
    const auto& [card, variant] = GetParam();
    const std::string features = padFeatures(variant);
    CPKCS11Reader& r = reader(card.type, features);
    script("dialog *\ndialog *\ndialog *\ndialog *\nmsgbox\nresult 1\n");
    keys(card.digits, features);
    EXPECT_EQ(r.performVerification(card.pin, ""), CARD_OK);
    keys(card.digits + NEW_PIN + NEW_PIN, features);
    EXPECT_EQ(r.modifyVerification(card.pin, "", "", false), CARD_OK);
    keys(NEW_PIN, features);
    EXPECT_EQ(r.performVerification(card.pin, ""), CARD_OK);
    // The old PIN is wrong now: one try fewer of three.
    keys(card.digits, features);
    EXPECT_EQ(r.performVerification(card.pin, ""), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    EXPECT_NE(record().find(errorBox("Ungültige PIN eingegeben ! Sie haben noch 2 Versuch(e).")), std::string::npos)
        << record();
}

INSTANTIATE_TEST_SUITE_P(CardsAndFeatures, PinEntryVariants,
                         ::testing::Combine(::testing::Values(ISO, ISO_BCD, CARDOS, ACOSID),
                                            ::testing::Values("direct", "start", "mct")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).type) + "_" + std::get<1>(info.param);
                             for (char& c : name) {
                                 if (c == '-') c = '_';  // test names take letters, digits and '_'
                             }
                             return name;
                         });

// A PUK typed on the pad resets a blocked card PIN: the PUK is longer than the PIN, so
// the pad must take it whole through each variant, and the new PIN works afterwards.
class PukOnThePad : public PinEntryLive,
                    public ::testing::WithParamInterface<std::tuple<CardKind, std::string>> {};

TEST_P(PukOnThePad, BlockedPinIsResetWithThePukTypedOnThePad) {
    const auto& [card, variant] = GetParam();
    const std::string features = padFeatures(variant);
    const std::string puk = card.pin.reference() == 0x03 ? "210987654321" : "123456789012";
    PinDescriptor pin = card.pin;
    pin[PinDescriptor::MinPukLength] = 12;
    CPKCS11Reader& r = reader(card.type, features);
    script("dialog *\nmsgbox\nresult 1\ndialog *\nmsgbox\nresult 1\ndialog *\nmsgbox\nresult 1\n"
           "dialog *\ndialog *\n");
    for (int i = 0; i < 3; ++i) {
        keys("9999", features);
        EXPECT_EQ(r.performVerification(pin, ""), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    }
    keys(puk + "E" + NEW_PIN + "E" + NEW_PIN + "E", features);
    EXPECT_EQ(r.modifyVerification(pin, "", "", true), CARD_OK);
    keys(NEW_PIN, features);
    EXPECT_EQ(r.performVerification(pin, ""), CARD_OK);
}

INSTANTIATE_TEST_SUITE_P(CardsAndFeatures, PukOnThePad,
                         ::testing::Combine(::testing::Values(CARDOS, ACOSID),
                                            ::testing::Values("direct", "start", "mct")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).type) + "_" + std::get<1>(info.param);
                         });

TEST_F(PinEntryLive, OutcomesOfTheEntryBecomeResultsAndMessages) {
    struct Case {
        const char* features;
        bool change;
        const char* typed;
        CardResult result;
        const char* message;
    } cases[] = {
        {"direct", false, "12C", 0x80000006u, "PIN-Eingabe durch Benutzer abgebrochen !"},
        {"start", false, "12C", 0x80000006u, "PIN-Eingabe durch Benutzer abgebrochen !"},
        {"direct", false, "12T", static_cast<CardResult>(SCARD_E_TIMEOUT), "Zeitüberschreitung bei der Eingabe der PIN !"},
        {"start", true, "12T", static_cast<CardResult>(SCARD_E_TIMEOUT), "Zeitüberschreitung bei der Eingabe der PIN !"},
        {"direct", true, "123456785679", 0x80020100u, "Eingaben für neue PIN nicht identisch !"},
        {"mct,start", true, "123456785679", 0x80020100u, "Eingaben für neue PIN nicht identisch !"},
        {"direct", false, "9999", static_cast<CardResult>(SCARD_W_WRONG_CHV),
         "Ungültige PIN eingegeben ! Sie haben noch 2 Versuch(e)."},
        {"start", false, "9999", static_cast<CardResult>(SCARD_W_WRONG_CHV),
         "Ungültige PIN eingegeben ! Sie haben noch 1 Versuch(e)."},
        {"mct,start", false, "9999", static_cast<CardResult>(SCARD_W_WRONG_CHV),
         "Ungültige PIN eingegeben ! Sie haben noch 0 Versuch(e)."},
        {"direct", false, "1234", static_cast<CardResult>(SCARD_W_CHV_BLOCKED),
         "Zuviele ungültige PINs eingegeben ! Die PIN ist gesperrt."},
    };
    CPKCS11Reader& r = reader("iso", "all");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.features) + " " + c.typed);
        script("dialog *\nmsgbox\nresult 1\n");
        keys(c.typed, c.features);
        ASSERT_TRUE(r.isVerifySecure());  // discovers the pad's new features
        const CardResult result = c.change ? r.modifyVerification(ISO.pin, "", "", false) : r.performVerification(ISO.pin, "");
        EXPECT_EQ(result, c.result);
        EXPECT_NE(record().find(errorBox(c.message)), std::string::npos) << record();
    }
}

TEST_F(PinEntryLive, KeyLoopShowsTheDigitCountInTheNotice) {
    const PinDescriptor variable = descriptor(2, 0x01, 1, 4, 8, 4);
    CPKCS11Reader& r = reader("iso", "start");
    script("dialog 111\n");
    keys("12B234E", "start");
    EXPECT_EQ(r.performVerification(variable, ""), CARD_OK);
    std::vector<std::string> lines;
    for (size_t at = record().find("SETTEXT 1010 "); at != std::string::npos; at = record().find("SETTEXT 1010 ", at + 1))
        lines.push_back(record().substr(at + 13, record().find('\n', at) - at - 13));
    EXPECT_EQ(lines, (std::vector<std::string>{"\"\"", "\"*\"", "\"**\"", "\"*\"", "\"**\"", "\"***\"", "\"****\"",
                                               "\"****\""}))
        << record();
}

// A whole run of PIN operations with the trace at level 128: software dialogs, the cache,
// the card's own verification and change, PUK use, the PIN pad. No PIN or PUK, in digits
// or as a PIN block, may appear in the trace or in the card's APDU log.
TEST_F(PinEntryLive, NoPinOrPukInTraceOrCardLog) {
    const std::string puk = "123456789012";  // CardOS PUK
    CPKCS11Reader& r = reader("cardos", "all");
    const PinDescriptor& pin = CARDOS.pin;
    script("dialog 106\ntype 1010 1234\npress 1\n"
           "dialog 107\ntype 1011 1234\ntype 1003 9876\ntype 1004 9876\npress 1\n"
           "msgbox\nresult 1\nmsgbox\nresult 1\nmsgbox\nresult 1\nmsgbox\nresult 1\n");
    std::string typed;
    ASSERT_EQ(r.getSoftwarePin(pin, typed), CARD_OK);
    EXPECT_EQ(r.performVerification(pin, typed), CARD_OK);
    std::string oldPin, newPin;
    ASSERT_EQ(r.getSoftwareModifyPin(pin, oldPin, newPin), CARD_OK);
    EXPECT_EQ(r.modifyVerification(pin, oldPin, newPin, false), CARD_OK);
    EXPECT_EQ(r.modifyVerification(pin, newPin, "1234", false), CARD_OK);
    EXPECT_EQ(r.performVerification(pin, "5555"), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    r.modifyVerification(pin, puk, "1234", true);
    const uint8_t cached[] = {'1', '2', '3', '4'};
    r.setPINCache(cached, sizeof(cached));
    EXPECT_EQ(r.performVerification(pin, ""), CARD_OK);  // the cached PIN
    r.clearPINCache();
    keys("1234", "all");
    EXPECT_EQ(r.performVerification(pin, ""), CARD_OK);
    keys("123456785678", "all");
    EXPECT_EQ(r.modifyVerification(pin, "", "", false), CARD_OK);
    keys("567812341234", "direct");
    ASSERT_TRUE(r.isVerifySecure());
    EXPECT_EQ(r.modifyVerification(pin, "", "", false), CARD_OK);
    keys("1234", "mct,start");
    ASSERT_TRUE(r.isVerifySecure());
    EXPECT_EQ(r.performVerification(pin, ""), CARD_OK);

    const std::string log = withoutIdsAndAddresses(trace());
    const std::string cardLog = m_bed.apduLog();
    ASSERT_NE(log.find("external pin verification"), std::string::npos);
    ASSERT_NE(log.find("dialog pin modify"), std::string::npos);
    ASSERT_NE(cardLog.find("0020"), std::string::npos);
    for (const std::string& secret : {std::string("1234"), std::string("5678"), std::string("9876"), std::string("5555"),
                                     puk, std::string("241234"), std::string("245678"), std::string("249876"),
                                     std::string("31323334"), std::string("39383736")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the trace";
        EXPECT_EQ(cardLog.find(secret), std::string::npos) << secret << " in the card log";
    }
}

}  // namespace
