// PIN change and unblock through the private key on the simulated CardOS and ACOS-ID
// cards: typed PIN (dialog), keypad, forced software entry, the result mapping, and the
// PUK dialogs with the wrong-PUK and blocked-PUK messages (scripted presenter).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "objects_cert_fixtures.h"
#include "objects_key_rig.h"
#include "objects/pkcs11_encrypted_pin.h"
#include "objects_test_util.h"
#include "objects_user_hive.h"
#include "platform/window_script.h"

namespace {

using namespace keytest;

// Drives changePIN() and unblockPIN() of the private keys in a KeyRig, with one test instance for
// each dialect in DIALECTS. The in-process reader's fields script the typed PIN dialog and the
// keypad and count what was asked of them. Other windows, such as the PUK entry, follow a script
// file named by TESMAR_DIALOG_SCRIPT, and everything they show is recorded for checking. APDUs
// sent to the simulator are counted by their leading hex: 0024 for CHANGE REFERENCE DATA and 002C
// for RESET RETRY COUNTER. Within a test the card keeps its state, so each step's PINs build on
// those of the steps before it.
class PrivateKeyPin : public ::testing::TestWithParam<Dialect> {
protected:
    // Clears the variable and resets the script reader before removing the file, so no later test
    // picks up this test's windows.
    void TearDown() override {
        unsetenv("TESMAR_DIALOG_SCRIPT");
        platform::resetDialogScript();
        if (!m_script.empty()) removeTempFile(m_script);
    }
    // Each window shown takes the next block of `text`.
    void script(const std::string& text) {
        // Only one script file exists at a time: the previous one goes before the new one is
        // written.
        if (!m_script.empty()) removeTempFile(m_script);
        m_script = writeTempFile("dialog.script", CertBytes(text.begin(), text.end()));
        setenv("TESMAR_DIALOG_SCRIPT", m_script.c_str(), 1);
        // The reset comes after setenv so that the windows that follow use the file just written.
        platform::resetDialogScript();
    }
    static std::string record() { return platform::dialogScriptRecord(); }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Each search starts one character past the last hit, so overlapping matches are counted
        // too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    static int pinCommands(const cardsim::CardSimulator& sim, const char* head) {
        int n = 0;
        // rfind(head, 0) == 0 is a starts-with test on the logged command hex.
        for (const auto& e : sim.log()) n += e.command.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    // The PUK dialog with a new PIN (template 109): new PIN twice, then the PUK.
    static std::string newPinAndPuk(const std::string& newPin, const std::string& puk) {
        return "dialog 109\ntype 1003 " + newPin + "\ntype 1004 " + newPin + "\ntype 1002 " + puk + "\npress 1\n";
    }
    static std::string errorBox(const std::string& text) {
        // The error box as the record shows it, with style 0x2010 and its title, so count()
        // matches the whole message.
        return "MESSAGEBOX 0x2010 \"Fehler !\" \"" + text + "\"";
    }

    // Path of the current script file, empty when none has been written.
    std::string m_script;
};

TEST_P(PrivateKeyPin, ChangeWithTypedPinKeypadAndForcedSoftwareEntry) {
    const Dialect& dialect = GetParam();
    KeyRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    PKCS11PrivateKey& key = *rig.rsaPrivate;
    // Cases run in order on one card, so each old PIN is the previous successful new PIN: the card
    // digits, then 8642, 9753 and 1357. The three wrong old PINs use up the tries, so even the
    // right 1357 then meets a locked PIN.
    const struct {
        const char* name;
        bool pinPad, force;
        std::string oldPin, newPin;
        CardResult dialogResult;
        CK_RV expected;
        int dialogs, keypad;
    } cases[] = {
        {"typed in the dialog", false, false, dialect.cardDigits, "8642", CARD_OK, CKR_OK, 1, 0},
        {"on the keypad", true, false, "8642", "9753", CARD_OK, CKR_OK, 0, 1},
        {"forced software entry on a keypad reader", true, true, "9753", "1357", CARD_OK, CKR_OK, 1, 0},
        {"dialog cancelled", false, false, "", "", CARD_E_CANCELLED, CKR_FUNCTION_CANCELED, 1, 0},
        {"wrong old PIN", false, false, "0000", "2468", CARD_OK, CKR_PIN_INCORRECT, 1, 0},
        {"wrong old PIN again", false, false, "0000", "2468", CARD_OK, CKR_PIN_INCORRECT, 1, 0},
        {"wrong old PIN, last try", false, false, "0000", "2468", CARD_OK, CKR_PIN_INCORRECT, 1, 0},
        {"blocked", false, false, "1357", "2468", CARD_OK, CKR_PIN_LOCKED, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader answers the typed-PIN dialog or the keypad with these values. Its counters
        // are reset so that each case counts only its own requests.
        rig.reader.pinPad = c.pinPad;
        rig.reader.changeOldPin = c.oldPin;
        rig.reader.changeNewPin = c.newPin;
        rig.reader.changeResult = c.dialogResult;
        rig.reader.changeRequests = 0;
        rig.reader.keypadChanges = 0;
        const int changesBefore = pinCommands(rig.sim, "0024");
        // The arguments match the trace line below: isAllowed, isSecure (the keypad), fUsePUK and
        // bForceSoftwarePin.
        EXPECT_EQ(key.changePIN(true, c.pinPad, false, c.force), c.expected);
        // A forced software entry uses the dialog even on a keypad reader, so that case counts one
        // dialog and no keypad change.
        EXPECT_EQ(rig.reader.changeRequests, c.dialogs);
        EXPECT_EQ(rig.reader.keypadChanges, c.keypad);
        // A cancelled entry sends no CHANGE REFERENCE DATA.
        EXPECT_EQ(pinCommands(rig.sim, "0024") - changesBefore, c.dialogResult == CARD_OK ? 1 : 0);
        // Every path, the failing ones included, ends the card transaction.
        EXPECT_FALSE(rig.card->inTransaction());
    }
    const std::string trace = objectsTraceSoFar();
    // The forced case logs its flags when changePIN starts.
    EXPECT_NE(trace.find("changePIN isAllowed:true isSecure=true fUsePUK=false bForceSoftwarePin=true started"),
              std::string::npos);
    for (const char* pin : {"8642", "9753", "1357"}) {
        // Each PIN is searched for framed by 24 and ff, in lower and upper hex, and must appear in
        // neither form.
        EXPECT_EQ(trace.find(std::string("24") + pin + "ff"), std::string::npos) << pin;
        EXPECT_EQ(trace.find(std::string("24") + pin + "FF"), std::string::npos) << pin;
    }
}

TEST_P(PrivateKeyPin, ChangeFailsWhenTheKeysApplicationCannotBeSelected) {
    const Dialect& dialect = GetParam();
    KeyRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    // An application ID that the card does not hold, so selecting the key's application fails.
    const uint8_t missing[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x09};
    PKCS11PrivateKey key("lost", RSA_KID, fid(d::EF_PUBLIC_KEY), CAID(missing, sizeof(missing)), rig.card.get(),
                         CKK_RSA, PrivateKeyUsage{}, dialect.cardPin, AlgorithmReferences{});
    rig.reader.changeOldPin = dialect.cardDigits;
    rig.reader.changeNewPin = "8642";
    // The PINs were typed, but nothing was changed: that is no success.
    EXPECT_EQ(key.changePIN(true, false, false, false), CKR_FUNCTION_FAILED);
    // The dialog was still shown once, yet no CHANGE REFERENCE DATA was sent.
    EXPECT_EQ(rig.reader.changeRequests, 1);
    EXPECT_EQ(pinCommands(rig.sim, "0024"), 0);
    EXPECT_FALSE(rig.card->inTransaction());
}

TEST_P(PrivateKeyPin, UnblockWithNewPinAndWithThePukAlone) {
    const Dialect& dialect = GetParam();
    KeyRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    // Card PIN: PUK and new PIN (CHANGE REFERENCE DATA form of the descriptor).
    script(newPinAndPuk("8642", dialect.pukDigits));
    // Succeeds without any message box, and the card then accepts 8642 as its card PIN.
    EXPECT_EQ(rig.rsaPrivate->unblockPIN(), CKR_OK);
    EXPECT_EQ(count(record(), "MESSAGEBOX"), 0u) << record();
    EXPECT_EQ(rig.card->verifyPIN(dialect.cardPin, "8642", 0x00), CARD_OK);
    // Signature PIN: the PUK alone resets the retry counter.
    script("dialog 108\ntype 1002 " + dialect.pukDigits + "\npress 1\n");
    EXPECT_EQ(rig.ecPrivate->unblockPIN(), CKR_OK);
    EXPECT_EQ(count(record(), "MESSAGEBOX"), 0u) << record();
    const std::string trace = objectsTraceSoFar();
    EXPECT_NE(trace.find("CHANGE REFERENCE DATA"), std::string::npos);
    EXPECT_NE(trace.find("RESET RETRY COUNTER"), std::string::npos);
    // The PUK digits appear neither in the trace nor in any command the simulator logged.
    EXPECT_EQ(trace.find(dialect.pukDigits), std::string::npos);
    for (const auto& e : rig.sim.log()) EXPECT_EQ(e.command.find(dialect.pukDigits), std::string::npos) << e.command;

    // Cancelled: no RESET RETRY COUNTER, no message.
    const int resets = pinCommands(rig.sim, "002C");
    // Escape closes the PUK window without entering anything.
    script("dialog 109\nkey escape\n");
    EXPECT_EQ(rig.rsaPrivate->unblockPIN(), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(count(record(), "MESSAGEBOX"), 0u) << record();
    EXPECT_EQ(pinCommands(rig.sim, "002C"), resets);
}

TEST_P(PrivateKeyPin, WrongPukShowsItsCountThenTheBlockedPuk) {
    const Dialect& dialect = GetParam();
    KeyRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    // A wrong PUK of the right length, made of sevens.
    const std::string wrong(dialect.pukDigits.size(), '7');
    // The PUK allows ten tries: eight wrong ones leave two.
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        // Each wrong PUK raises one error box, which the msgbox block of the script answers.
        script(newPinAndPuk("8642", wrong) + "msgbox\nresult 1\n");
        EXPECT_EQ(rig.rsaPrivate->unblockPIN(), CKR_PIN_INCORRECT);
        // The remaining count falls from 9 after the first wrong PUK to 0 after the tenth.
        const std::string text = "Ungültige PUK eingegeben ! Sie haben noch " + std::to_string(10 - i) + " Versuch(e).";
        EXPECT_EQ(count(record(), errorBox(text)), 1u) << record();
    }
    // After ten wrong tries even the right PUK is refused as blocked, with its own error box.
    script(newPinAndPuk("8642", dialect.pukDigits) + "msgbox\nresult 1\n");
    EXPECT_EQ(rig.rsaPrivate->unblockPIN(), CKR_PIN_LOCKED);
    EXPECT_EQ(count(record(), errorBox("Die PUK ist gesperrt.")), 1u) << record();
}

// The PIN kept in the encrypted PIN store (for the data objects) goes as soon as a key's
// PIN change or unblock gives the PIN of its reference another value; another PIN's
// change, a failed change and a cancelled unblock leave it.
TEST_P(PrivateKeyPin, ChangeOrUnblockRemovesTheStoredPinOfTheSameReference) {
    const Dialect& dialect = GetParam();
    ScopedUserHive hive;
    KeyRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    // The stored PIN is keyed by the card number, so the number must not be empty.
    const std::string number = rig.card->getCardNumber();
    ASSERT_FALSE(number.empty());
    PKCS11EncryptedPIN store;
    // True while the store still answers a PIN for this card.
    auto stored = [&] {
        std::string pin;
        return store.get(number, &pin) == CKR_OK;
    };
    // A signature PIN reference of 0x81 picks the CardOS digits; any other reference picks the
    // ACOS-ID digits.
    const std::string& signatureDigits =
        dialect.signaturePin.reference() == 0x81 ? d::CARDOS_SIGNATURE_PIN_DIGITS : d::ACOSID_SIGNATURE_PIN_DIGITS;
    const uint32_t cardReference = dialect.cardPin[PinDescriptor::Reference];
    // Stored with the card PIN's reference, so only a change of that reference should remove it.
    ASSERT_EQ(store.store(number, dialect.cardDigits, cardReference), CKR_OK);

    struct Step {
        const char* what;
        PKCS11PrivateKey* key;
        std::string oldPin, newPin;
        CK_RV expected;
        bool storedAfter;
    };
    // Steps run in order on one card. The signature PIN has another reference, and the wrong old
    // card PIN changes nothing, so only the successful card PIN change removes the entry.
    for (const Step& step : {Step{"signature PIN changed", rig.ecPrivate.get(), signatureDigits, "246810", CKR_OK, true},
                             Step{"wrong old card PIN", rig.rsaPrivate.get(), "0000", "8642", CKR_PIN_INCORRECT, true},
                             Step{"card PIN changed", rig.rsaPrivate.get(), dialect.cardDigits, "8642", CKR_OK,
                                  false}}) {
        SCOPED_TRACE(step.what);
        rig.reader.changeOldPin = step.oldPin;
        rig.reader.changeNewPin = step.newPin;
        EXPECT_EQ(step.key->changePIN(true, false, false, false), step.expected);
        EXPECT_EQ(stored(), step.storedAfter);
    }

    // After the last step the card PIN is 8642, which is stored again for the unblock checks.
    ASSERT_EQ(store.store(number, "8642", cardReference), CKR_OK);
    script("dialog 109\nkey escape\n");
    // A cancelled unblock keeps the entry; the completed one, setting the new PIN 9753, removes
    // it.
    EXPECT_EQ(rig.rsaPrivate->unblockPIN(), CKR_FUNCTION_CANCELED);
    EXPECT_TRUE(stored());
    script(newPinAndPuk("9753", dialect.pukDigits));
    EXPECT_EQ(rig.rsaPrivate->unblockPIN(), CKR_OK);
    EXPECT_FALSE(stored());

    // A PIN stored without its reference goes with any PIN's unblock.
    ASSERT_EQ(store.store(number, "9753"), CKR_OK);
    // The signature PIN's reference differs from the card PIN's.
    script("dialog 108\ntype 1002 " + dialect.pukDigits + "\npress 1\n");
    EXPECT_EQ(rig.ecPrivate->unblockPIN(), CKR_OK);
    EXPECT_FALSE(stored());
}

// Instances are named by index: the first dialect CardOS, any other AcosId.
INSTANTIATE_TEST_SUITE_P(Dialects, PrivateKeyPin, ::testing::ValuesIn(DIALECTS),
                         [](const auto& info) { return std::string(info.index == 0 ? "CardOS" : "AcosId"); });

}  // namespace
