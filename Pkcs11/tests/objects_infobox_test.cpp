// Infobox and Flexbox data objects against the simulated CardOS and ACOS-ID cards in the
// in-process reader: the whole-file read of a length-0 object, the write with the update
// PIN (default PIN, stored PIN, entered PIN), read-only objects, the Flexbox record
// format both ways with its refused headers, and no PIN byte in the trace or the
// simulator's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "card/pkcs11_scard.h"
#include "card/scard_factory.h"
#include "cardsim/card_simulator.h"
#include "cardsim/dialect_profiles.h"
#include "cardtypes_test_util.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"
#include "objects/attribute_entry.h"
#include "objects/pkcs11_encrypted_pin.h"
#include "objects/pkcs11_scard_flexbox.h"
#include "objects/pkcs11_scard_infobox.h"
#include "objects/pin_store_memory.h"
#include "objects_test_util.h"
#include "objects_user_hive.h"
#include "platform/window_script.h"
#include "support/konfigurator.h"

namespace {

namespace d = cardsim::dialect;

const std::vector<uint16_t> INFOBOX_PATH{d::DF_INFOBOX, d::EF_INFOBOX};

CFID fid(uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}

// The ASCII digits of `pin` as words 12 and 13 of a descriptor (memory order).
PinDescriptor withDefaultPin(PinDescriptor pin, const std::string& digits) {
    uint8_t bytes[8] = {};
    std::copy(digits.begin(), digits.end(), bytes);
    for (int w = 0; w < 2; ++w) {
        uint32_t word = 0;
        for (int i = 3; i >= 0; --i) word = word << 8 | bytes[4 * w + i];
        pin[PinDescriptor::FixedPin0 + w] = word;
    }
    return pin;
}

std::string hexOf(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

struct Dialect {
    const char* name;
    bool acosid;
};
void PrintTo(const Dialect& dialect, std::ostream* out) { *out << dialect.name; }

class InfoboxTest : public ::testing::TestWithParam<Dialect> {
protected:
    InfoboxTest()
        : sim(GetParam().acosid ? cardsim::acosidProfile(cardsim::TestPki::shared())
                                : cardsim::cardosProfile(cardsim::TestPki::shared())),
          link(sim),
          reader(sim) {
        card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
        reader.card = card.get();
    }
    void SetUp() override { ASSERT_NE(card, nullptr); }

    const std::string& cardPin() const {
        return GetParam().acosid ? d::ACOSID_CARD_PIN_DIGITS : d::CARDOS_CARD_PIN_DIGITS;
    }
    PinDescriptor updatePin() const { return GetParam().acosid ? acosCardPin() : cosCardPin(); }
    CBuffer infoboxApplication() const { return CBuffer(d::AID_INFOBOX); }

    std::unique_ptr<PKCS11SCardInfobox> infobox(const PinDescriptor& update, int32_t offset = 0, int32_t length = 0) {
        return std::make_unique<PKCS11SCardInfobox>("INFOBOX", infoboxApplication(), fid(d::EF_INFOBOX), offset, length,
                                                    PinDescriptor{}, update, card.get());
    }
    std::unique_ptr<PKCS11SCardFlexbox> flexbox(const PinDescriptor& update, int32_t length = 200) {
        return std::make_unique<PKCS11SCardFlexbox>(infoboxApplication(), fid(d::EF_INFOBOX), 0, length,
                                                    PinDescriptor{}, update, card.get());
    }
    std::string useDefault() {
        std::string value;
        getConfiguration(getKonfigurator(), SECTION_USER,
                         {cfgKey(card->getCardNumber().c_str()), cfgKey("InfoboxUseDefaultPIN"), cfgText(&value)});
        return value;
    }
    // Writes `bytes` as the object's value and commits it.
    static int writeValue(PKCS11Object& object, const std::vector<uint8_t>& bytes) {
        object.set(CKA_VALUE, bytes.data(), static_cast<CK_ULONG>(bytes.size()));
        auto* box = dynamic_cast<PKCS11SCardInfobox*>(&object);
        return box->commitValue(object.get(CKA_VALUE));
    }
    // Checks that neither the trace nor the simulator's log shows the PIN.
    void expectNoPin(const std::string& pin) {
        const std::string trace = objectsTraceSoFar();
        std::string log;
        for (const auto& entry : sim.log()) log += entry.command + " " + entry.response + "\n";
        for (const std::string& form : {hexOf(pin), "2" + std::to_string(pin.size()) + pin + "ff"}) {
            EXPECT_EQ(trace.find(form), std::string::npos) << form;
            EXPECT_EQ(log.find(form), std::string::npos) << form;
            std::string upper = form;
            for (char& c : upper) c = static_cast<char>(toupper(c));
            EXPECT_EQ(log.find(upper), std::string::npos) << upper;
        }
    }

    // VERIFY commands that carried a PIN since the last look (the status query carries none).
    int pinVerifiesSince() {
        int n = 0;
        for (const auto& entry : sim.log()) n += entry.command.rfind("0020", 0) == 0 && entry.command.size() > 8;
        sim.clearLog();
        return n;
    }
    int triesLeft() const { return sim.triesLeft(updatePin().reference()); }
    // The card is reset: it forgets that the PIN was verified, its retry counter stays.
    void resetCard() {
        sim.reset();
        card->clearLoginState();
    }
    // The user hive still reads but takes no write: its lock file cannot be made.
    void refuseHiveWrites(bool refuse) {
        const std::string lock = hive.folder() + "/user.reg.lock";
        std::filesystem::create_directories(hive.folder());
        std::filesystem::remove(lock);
        if (refuse) std::filesystem::create_directory(lock);
    }
    ~InfoboxTest() override { pin_store_memory::reset(); }

    ScopedUserHive hive;
    cardsim::CardSimulator sim;
    CInprocLink link;
    CInprocReader reader;
    std::unique_ptr<CPKCS11SCard> card;
};

TEST_P(InfoboxTest, LengthZeroReadsTheWholeFileWritesBackWithTheUpdatePinReadOnlyRefuses) {
    auto box = infobox(updatePin());
    const CK_ATTRIBUTE* value = box->get(CKA_VALUE);
    ASSERT_NE(value, nullptr);
    ASSERT_FALSE(attributeValueUnknown(value));
    ASSERT_EQ(value->ulValueLen, 1500u);
    EXPECT_EQ(box->length(), 1500);
    EXPECT_EQ(std::string(static_cast<const char*>(value->pValue), 3), "ZVN");

    std::vector<uint8_t> bytes(1500, 0);
    bytes[0] = 'Z', bytes[1] = 'V', bytes[2] = 'N', bytes[3] = 2, bytes[1499] = 0x77;
    reader.pin = cardPin();
    EXPECT_EQ(writeValue(*box, bytes), 1);
    EXPECT_EQ(reader.pinRequests, 1);
    EXPECT_EQ(sim.fileContent(INFOBOX_PATH), bytes);

    // A range inside the file.
    auto part = infobox(updatePin(), 1496, 4);
    value = part->get(CKA_VALUE);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->ulValueLen, 4u);
    EXPECT_EQ(static_cast<const uint8_t*>(value->pValue)[3], 0x77);

    // Without update descriptor: nothing is sent.
    auto readOnly = infobox(PinDescriptor{});
    const size_t commands = sim.log().size();
    EXPECT_EQ(writeValue(*readOnly, bytes), 0);
    EXPECT_EQ(sim.log().size(), commands);
    EXPECT_NE(objectsTraceSoFar().find("error: Infobox is read only.\n"), std::string::npos);

    // A wrong entered PIN leaves the card unchanged and is kept as the last card error.
    auto other = infobox(updatePin());
    reader.pin = "9999";
    bytes[1499] = 0x11;
    EXPECT_EQ(writeValue(*other, bytes), 0);
    EXPECT_NE(other->lastCardError(), 0u);
    EXPECT_EQ(sim.fileContent(INFOBOX_PATH)[1499], 0x77);
    expectNoPin(cardPin());
}

TEST_P(InfoboxTest, DefaultPinThenStoredPinThenAskingTheUser) {
    std::vector<uint8_t> bytes(1500, 0x20);
    // The default PIN is still the card's PIN: no question.
    auto box = infobox(withDefaultPin(updatePin(), cardPin()));
    reader.pin = "0000";
    EXPECT_EQ(writeValue(*box, bytes), 1);
    EXPECT_EQ(reader.pinRequests, 0);
    EXPECT_EQ(sim.fileContent(INFOBOX_PATH), bytes);

    // The card holder changed it: the default is refused once and not tried again.
    auto changed = infobox(withDefaultPin(updatePin(), "5678"));
    reader.pin = cardPin();
    bytes[0] = 1;
    EXPECT_EQ(writeValue(*changed, bytes), 1);
    EXPECT_EQ(reader.pinRequests, 1);
    EXPECT_EQ(useDefault(), "No");
    card->clearLoginState();
    sim.clearLog();
    bytes[0] = 2;
    EXPECT_EQ(writeValue(*changed, bytes), 1);
    EXPECT_EQ(reader.pinRequests, 2);
    int verifies = 0;
    for (const auto& entry : sim.log()) verifies += entry.command.rfind("0020", 0) == 0 ? 1 : 0;
    EXPECT_EQ(verifies, 1) << "the refused default PIN is not tried again";

    // A stored PIN spares the question.
    EXPECT_EQ(changed->storeEncryptedPIN(), CKR_OK);
    EXPECT_EQ(reader.pinRequests, 3);
    card->clearLoginState();
    bytes[0] = 3;
    EXPECT_EQ(writeValue(*changed, bytes), 1);
    EXPECT_EQ(reader.pinRequests, 3);
    EXPECT_EQ(sim.fileContent(INFOBOX_PATH)[0], 3);

    // A stored PIN the card refuses is deleted, then the user is asked.
    PKCS11EncryptedPIN store;
    ASSERT_EQ(store.store(card->getCardNumber(), "0000"), CKR_OK);
    card->clearLoginState();
    bytes[0] = 4;
    EXPECT_EQ(writeValue(*changed, bytes), 1);
    EXPECT_EQ(reader.pinRequests, 4);
    std::string left;
    EXPECT_EQ(store.get(card->getCardNumber(), &left), CKR_FUNCTION_FAILED);
    EXPECT_EQ(sim.fileContent(INFOBOX_PATH)[0], 4);
    expectNoPin(cardPin());
    expectNoPin("0000");
}

TEST_P(InfoboxTest, FlexboxRecordsWrittenAndReadBackBadHeadersRefused) {
    reader.pin = cardPin();
    auto box = flexbox(updatePin());
    box->set(CKA_LABEL, "label", 5);
    box->set(CKA_VALUE, "payload", 7);
    ASSERT_EQ(box->commitValue(box->get(CKA_VALUE)), 1);
    const std::vector<uint8_t> file = sim.fileContent(INFOBOX_PATH);
    // Header, count 3 (CKA_MODIFIABLE, CKA_LABEL, CKA_VALUE), records of 16 + value bytes.
    const size_t used = 5 + (16 + 1) + (16 + 5) + (16 + 7);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 5),
              (std::vector<uint8_t>{0x30, 0x82, 0x00, static_cast<uint8_t>(used - 4), 3}));
    // Second record: type CKA_LABEL (3), value offset 5 + 17 + 16, length 5.
    const std::vector<uint8_t> second{0x03, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 'l', 'a', 'b', 'e', 'l'};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 22, file.begin() + 43), second);

    auto back = flexbox(updatePin());
    back->set(CKA_APPLICATION, nullptr, ATTRIBUTE_UNKNOWN_LENGTH);  // something to read
    back->get(CKA_APPLICATION);
    const CK_ATTRIBUTE* label = back->get(CKA_LABEL);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(label->pValue), label->ulValueLen), "label");
    const CK_ATTRIBUTE* value = back->get(CKA_VALUE);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(value->pValue), value->ulValueLen), "payload");

    // Attributes that would reach the object's length are not written.
    auto small = flexbox(updatePin(), 40);
    small->set(CKA_VALUE, "payload", 7);
    EXPECT_EQ(small->commitValue(small->get(CKA_VALUE)), 0);

    // clear leaves one record: CKA_CLASS 0x80000000.
    ASSERT_EQ(back->clear(), 1);
    const std::vector<uint8_t> cleared = sim.fileContent(INFOBOX_PATH);
    EXPECT_EQ(std::vector<uint8_t>(cleared.begin(), cleared.begin() + 5),
              (std::vector<uint8_t>{0x30, 0x82, 0x00, 1 + 16 + sizeof(CK_ULONG), 1}));
    EXPECT_EQ(flexbox(PinDescriptor{})->clear(), 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> head;
    };
    const std::vector<uint8_t> record{0x03, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x'};
    for (const Case& c : {Case{"n = 0", {0x30, 0x82, 0x00, 0x00, 0x01}}, Case{"count 0", {0x30, 0x82, 0x00, 0x12, 0x00}},
                          Case{"other tag", {0x30, 0x81, 0x00, 0x12, 0x01}},
                          Case{"n beyond the object", {0x30, 0x82, 0x00, 0xC8, 0x01}},
                          Case{"record beyond n", {0x30, 0x82, 0x00, 0x05, 0x01}}}) {
        std::vector<uint8_t> content = c.head;
        content.insert(content.end(), record.begin(), record.end());
        content.resize(1500, 0);
        cardsim::CardProfile profile = GetParam().acosid ? cardsim::acosidProfile(cardsim::TestPki::shared())
                                                         : cardsim::cardosProfile(cardsim::TestPki::shared());
        ASSERT_TRUE(cardsim::replaceFileContent(profile, INFOBOX_PATH, content));
        cardsim::CardSimulator other(std::move(profile));
        CInprocLink otherLink(other);
        CInprocReader otherReader(other);
        auto otherCard = CPKCS11SCardFactory::instance().getSCard(CBuffer(other.atr()), &otherLink, &otherReader);
        PKCS11SCardFlexbox bad(infoboxApplication(), fid(d::EF_INFOBOX), 0, 200, PinDescriptor{}, updatePin(),
                               otherCard.get());
        bad.set(CKA_APPLICATION, nullptr, ATTRIBUTE_UNKNOWN_LENGTH);
        const CK_ATTRIBUTE* entry = bad.get(CKA_APPLICATION);
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_TRUE(attributeValueUnknown(entry)) << c.what;
        EXPECT_EQ(bad.get(CKA_LABEL), nullptr) << c.what;
    }
    expectNoPin(cardPin());
}

TEST_P(InfoboxTest, ChangeUpdatePinClearsTheStoredPinAndRechecksTheDefault) {
    // The default PIN is the card's PIN before the change.
    auto box = infobox(withDefaultPin(updatePin(), cardPin()));
    PKCS11EncryptedPIN store;
    ASSERT_EQ(store.store(card->getCardNumber(), cardPin()), CKR_OK);

    reader.changeOldPin = "9999";
    reader.changeNewPin = "5678";
    EXPECT_EQ(box->changeUpdatePIN(false, false), CKR_PIN_INCORRECT);
    reader.changeResult = CARD_E_CANCELLED;
    EXPECT_EQ(box->changeUpdatePIN(false, false), CKR_FUNCTION_CANCELED);
    reader.changeResult = CARD_OK;

    reader.changeOldPin = cardPin();
    EXPECT_EQ(box->changeUpdatePIN(false, false), CKR_OK);
    std::string left;
    EXPECT_EQ(store.get(card->getCardNumber(), &left), CKR_FUNCTION_FAILED);
    EXPECT_EQ(useDefault(), "No");
    // The card takes the new PIN and no longer the old one.
    card->clearLoginState();
    EXPECT_EQ(card->verifyPIN(updatePin(), "5678", 0), CARD_OK);
    card->clearLoginState();
    EXPECT_NE(card->verifyPIN(updatePin(), cardPin(), 0), CARD_OK);

    // Back to the default: it works again.
    reader.changeOldPin = "5678";
    reader.changeNewPin = cardPin();
    EXPECT_EQ(box->changeUpdatePIN(false, false), CKR_OK);
    EXPECT_EQ(useDefault(), "Yes");
    expectNoPin("5678");
    expectNoPin(cardPin());
}

TEST_P(InfoboxTest, StoreEncryptedPinKeepsOnlyAPinTheCardTookAndExplainsARefusal) {
    auto box = infobox(updatePin());
    std::filesystem::create_directories(hive.folder());
    const std::string scriptPath = hive.folder() + "/dialog.script";
    std::ofstream(scriptPath) << "msgbox\nresult 1\n";
    setenv("TESMAR_DIALOG_SCRIPT", scriptPath.c_str(), 1);
    platform::resetDialogScript();
    reader.pin = "9999";
    EXPECT_EQ(box->storeEncryptedPIN(), CKR_PIN_INCORRECT);
    const std::string record = platform::dialogScriptRecord();
    unsetenv("TESMAR_DIALOG_SCRIPT");
    platform::resetDialogScript();
    EXPECT_NE(record.find("MESSAGEBOX 0x2010 \"Fehler !\" \"Ungültige PIN eingegeben ! Sie haben noch 2 Versuch(e).\""),
              std::string::npos)
        << record;
    PKCS11EncryptedPIN store;
    std::string kept;
    EXPECT_EQ(store.get(card->getCardNumber(), &kept), CKR_FUNCTION_FAILED);

    reader.pinResult = CARD_E_CANCELLED;
    EXPECT_EQ(box->storeEncryptedPIN(), CKR_FUNCTION_CANCELED);
    reader.pinResult = CARD_OK;
    reader.pin = cardPin();
    EXPECT_EQ(box->storeEncryptedPIN(), CKR_OK);
    ASSERT_EQ(store.get(card->getCardNumber(), &kept), CKR_OK);
    EXPECT_EQ(kept, cardPin());
    expectNoPin(cardPin());
}

// The update PIN (here the card PIN) unblocked with the PUK typed in the PUK-and-new-PIN
// dialog: a wrong PUK shows its count, a cancel changes nothing, the right PUK sets the
// new PIN. The PUK reaches neither the trace nor the card log in readable form.
TEST_P(InfoboxTest, UnblockUpdatePinWithThePukAndANewPin) {
    auto box = infobox(updatePin());
    const std::string& puk = GetParam().acosid ? d::ACOSID_PUK_DIGITS : d::CARDOS_PUK_DIGITS;
    std::filesystem::create_directories(hive.folder());
    const std::string scriptPath = hive.folder() + "/dialog.script";
    auto run = [&](const std::string& script) {
        std::ofstream(scriptPath) << script;
        setenv("TESMAR_DIALOG_SCRIPT", scriptPath.c_str(), 1);
        platform::resetDialogScript();
        const CK_RV rv = box->unblockUpdatePIN();
        const std::string record = platform::dialogScriptRecord();
        unsetenv("TESMAR_DIALOG_SCRIPT");
        platform::resetDialogScript();
        return std::make_pair(rv, record);
    };
    auto pukDialog = [](const std::string& newPin, const std::string& typedPuk) {
        return "dialog 109\ntype 1003 " + newPin + "\ntype 1004 " + newPin + "\ntype 1002 " + typedPuk +
               "\npress 1\n";
    };

    const auto [wrong, wrongRecord] = run(pukDialog("8642", std::string(puk.size(), '7')) + "msgbox\nresult 1\n");
    EXPECT_EQ(wrong, CKR_PIN_INCORRECT);
    EXPECT_NE(wrongRecord.find("MESSAGEBOX 0x2010 \"Fehler !\" \"Ungültige PUK eingegeben ! Sie haben noch 9 "
                               "Versuch(e).\""),
              std::string::npos)
        << wrongRecord;

    const auto [cancelled, cancelRecord] = run("dialog 109\nkey escape\n");
    EXPECT_EQ(cancelled, CKR_FUNCTION_CANCELED);
    EXPECT_EQ(cancelRecord.find("MESSAGEBOX"), std::string::npos) << cancelRecord;

    const auto [unblocked, record] = run(pukDialog("8642", puk));
    EXPECT_EQ(unblocked, CKR_OK);
    EXPECT_EQ(record.find("MESSAGEBOX"), std::string::npos) << record;
    card->clearLoginState();
    EXPECT_EQ(card->verifyPIN(updatePin(), "8642", 0), CARD_OK);
    EXPECT_EQ(objectsTraceSoFar().find(puk), std::string::npos);
    for (const auto& e : sim.log()) EXPECT_EQ(e.command.find(puk), std::string::npos) << e.command;
    expectNoPin("8642");
}

// A PIN the module sends on its own (stored, default) may be out of date: it is sent only
// while the card's retry counter is at its maximum, and at most once, so it never blocks
// the PIN. The card holder's entry (here cancelled) is what remains.
TEST_P(InfoboxTest, UnattendedPinsOnlyWhileTheRetryCounterIsFull) {
    std::vector<uint8_t> bytes(1500, 0x31);
    const uint32_t reference = updatePin()[PinDescriptor::Reference];
    PKCS11EncryptedPIN store;
    reader.pinResult = CARD_E_CANCELLED;
    ASSERT_EQ(card->verifyPIN(updatePin(), "9999", 0), CARD_WRONG_PIN_BASE | 2);
    sim.clearLog();

    struct Case {
        const char* what;
        PinDescriptor pin;
        std::string stored;
    };
    for (const Case& c : {Case{"stale stored PIN", updatePin(), "0000"},
                          Case{"default PIN", withDefaultPin(updatePin(), "5678"), ""},
                          Case{"both", withDefaultPin(updatePin(), "5678"), "0000"}}) {
        SCOPED_TRACE(c.what);
        store.clear(card->getCardNumber());
        if (!c.stored.empty()) ASSERT_EQ(store.store(card->getCardNumber(), c.stored, reference), CKR_OK);
        auto box = infobox(c.pin);
        const int asked = reader.pinRequests;
        EXPECT_EQ(writeValue(*box, bytes), 0);
        EXPECT_EQ(pinVerifiesSince(), 0);
        EXPECT_EQ(triesLeft(), 2);
        EXPECT_EQ(reader.pinRequests, asked + 1);
        std::string kept;
        // Not tried, so not known to be wrong: it stays for a full counter.
        EXPECT_EQ(store.get(card->getCardNumber(), &kept, reference), c.stored.empty() ? CKR_FUNCTION_FAILED : CKR_OK);
    }

    // The counter full again, the PIN not verified: the stale PIN costs one try, once.
    ASSERT_EQ(card->verifyPIN(updatePin(), cardPin(), 0), CARD_OK);
    resetCard();
    sim.clearLog();
    auto box = infobox(updatePin());
    EXPECT_EQ(writeValue(*box, bytes), 0);
    EXPECT_EQ(pinVerifiesSince(), 1);
    EXPECT_EQ(triesLeft(), 2);
    std::string kept;
    EXPECT_EQ(store.get(card->getCardNumber(), &kept, reference), CKR_FUNCTION_FAILED);
    ASSERT_EQ(store.store(card->getCardNumber(), "0000", reference), CKR_OK);
    EXPECT_EQ(writeValue(*box, bytes), 0);
    EXPECT_EQ(pinVerifiesSince(), 0);
    EXPECT_EQ(triesLeft(), 2);

    // The card holder's PIN still works and fills the counter; a blocked PIN gets nothing.
    reader.pinResult = CARD_OK;
    reader.pin = cardPin();
    EXPECT_EQ(writeValue(*box, bytes), 1);
    EXPECT_EQ(triesLeft(), 3);
    for (int i = 0; i < 3; ++i) card->verifyPIN(updatePin(), "9999", 0);
    ASSERT_EQ(card->verifyPIN(updatePin(), "9999", 0), static_cast<CardResult>(SCARD_W_CHV_BLOCKED));
    resetCard();
    sim.clearLog();
    EXPECT_EQ(writeValue(*infobox(withDefaultPin(updatePin(), cardPin())), bytes), 0);
    EXPECT_EQ(pinVerifiesSince(), 1) << "only the card holder's entry";
}

// A refused default PIN that the hive does not take is not sent again by this process.
TEST_P(InfoboxTest, RefusedDefaultPinRememberedWhenTheHiveTakesNoWrite) {
    std::vector<uint8_t> bytes(1500, 0x32);
    auto box = infobox(withDefaultPin(updatePin(), "5678"));
    reader.pin = cardPin();
    refuseHiveWrites(true);
    sim.clearLog();
    EXPECT_EQ(writeValue(*box, bytes), 1);
    EXPECT_EQ(pinVerifiesSince(), 2);  // the default, then the card holder's
    EXPECT_EQ(useDefault(), "");
    resetCard();
    bytes[0] = 0x33;
    EXPECT_EQ(writeValue(*box, bytes), 1);
    EXPECT_EQ(pinVerifiesSince(), 1);
    EXPECT_EQ(triesLeft(), 3);
    EXPECT_EQ(sim.fileContent(INFOBOX_PATH)[0], 0x33);
}

INSTANTIATE_TEST_SUITE_P(Dialects, InfoboxTest, ::testing::Values(Dialect{"cardos", false}, Dialect{"acosid", true}),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.name); });

}  // namespace
