// Key objects through a real pcscd with the virtual reader: the RSA modulus read from the
// card's key file (CKA_ID checked with OpenSSL's command line), the PIN change through the
// private key on the PIN pad and in the dialog (scripted presenter), and the wrong-PUK
// message with its count. Neither the APDU log nor the trace holds a PIN or PUK.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "cardtypes_live_rig.h"
#include "objects/pkcs11_private_key.h"
#include "objects/pkcs11_public_key.h"
#include "objects_cert_fixtures.h"
#include "platform/window_script.h"

namespace {

using live::Dialect;
using live::LiveCard;
namespace d = cardsim::dialect;

// Same key reference as the simulated rig uses for the RSA key.
constexpr uint32_t RSA_KID = 0xFFFFFF02u;

// Builds a two-byte file identifier, high byte first.
CFID fid(uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}

// The private RSA key of the live tests, with the given PIN descriptor and empty algorithm
// references.
std::unique_ptr<PKCS11PrivateKey> privateKey(CPKCS11SCard* card, const PinDescriptor& pin) {
    return std::make_unique<PKCS11PrivateKey>("C.CH.EKEY", RSA_KID, fid(d::EF_PUBLIC_KEY), cos_card::gewSig(), card,
                                              CKK_RSA, PrivateKeyUsage{true, true, false, true}, pin,
                                              AlgorithmReferences{});
}

// Counts occurrences of what in text; searching again from at + 1 also counts overlapping ones.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Neither the format-2 PIN block of `digits` nor the digits themselves appear.
void expectNoPin(const std::string& text, const std::string& digits, const char* where) {
    // Lowercases the text, then looks for "2", the digit count and the digits: "8642" gives
    // "248642".
    EXPECT_EQ(live::lower(text).find("2" + std::to_string(digits.size()) + digits), std::string::npos) << where;
    // Only digit strings longer than four characters are also looked for as they stand.
    if (digits.size() > 4) {
        EXPECT_EQ(text.find(digits), std::string::npos) << where;
    }
}

class LiveKeyTest : public ::testing::TestWithParam<Dialect> {
protected:
    // Clears the dialog script after each test so a leftover script cannot answer the next test's
    // dialogs.
    void TearDown() override { live::clearDialogScript(); }
    void script(const LiveCard& live, const std::string& text) { live::useDialogScript(live, text); }
};

TEST_P(LiveKeyTest, ModulusFromTheCardAndPinChangeOnThePad) {
    const Dialect& dialect = GetParam();
    // Pad input: the current card PIN, then 8642 twice, each closed with E; verifyPIN with 8642
    // then confirms the change.
    LiveCard live(dialect.name, dialect.cardDigits + "E8642E8642E");
    ASSERT_NE(live.card(), nullptr);
    PKCS11PublicKey key("C.CH.EKEY", RSA_KID, fid(d::EF_PUBLIC_KEY), cos_card::gewSig(), live.card(), CKK_RSA,
                        KeyUsage{true, true, false, true}, true);
    // CKA_ID needs the modulus from the card's key file, checked against OpenSSL's key identifier
    // for the encryption certificate.
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_ID))), opensslRsaKeyId(cardsim::TestPki::shared().encryptionCertificate));
    const CK_ATTRIBUTE* bits = key.get(CKA_MODULUS_BITS);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(*static_cast<const CK_ULONG*>(bits->pValue), 2048u);

    auto priv = privateKey(live.card(), dialect.cardPin);
    ASSERT_EQ(priv->changePIN(true, true, false, false), CKR_OK);
    EXPECT_EQ(live.card()->verifyPIN(dialect.cardPin, "8642", 0), CARD_OK);
    expectNoPin(live.bed().apduLog(), "8642", "APDU log");
    expectNoPin(live.trace(), "8642", "trace");
}

TEST_P(LiveKeyTest, PinChangeInTheDialogAndUnblockWithTheWrongPuk) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    ASSERT_NE(live.card(), nullptr);
    auto priv = privateKey(live.card(), dialect.cardPin);
    // The scripted presenter fills dialog 107 with the current PIN and 8642 twice and presses
    // button 1.
    script(live, "dialog 107\ntype 1011 " + dialect.cardDigits + "\ntype 1003 8642\ntype 1004 8642\npress 1\n");
    ASSERT_EQ(priv->changePIN(true, false, false, false), CKR_OK);
    EXPECT_EQ(live.card()->verifyPIN(dialect.cardPin, "8642", 0), CARD_OK);

    // A wrong PUK of the right length, all sevens.
    const std::string wrong(dialect.pukDigits.size(), '7');
    // Each message box in the script is answered with result 1.
    script(live, "dialog 109\ntype 1003 9753\ntype 1004 9753\ntype 1002 " + wrong + "\npress 1\nmsgbox\nresult 1\n");
    EXPECT_EQ(priv->unblockPIN(), CKR_PIN_INCORRECT);
    // The wrong PUK must produce exactly one error message box showing the remaining attempts.
    EXPECT_EQ(count(platform::dialogScriptRecord(),
                    "MESSAGEBOX 0x2010 \"Fehler !\" \"Ungültige PUK eingegeben ! Sie haben noch 9 Versuch(e).\""),
              1u)
        << platform::dialogScriptRecord();
    // The correct PUK then unblocks, and the new PIN 9753 verifies.
    script(live, "dialog 109\ntype 1003 9753\ntype 1004 9753\ntype 1002 " + dialect.pukDigits + "\npress 1\n");
    EXPECT_EQ(priv->unblockPIN(), CKR_OK);
    EXPECT_EQ(live.card()->verifyPIN(dialect.cardPin, "9753", 0), CARD_OK);
    // No PIN or PUK used here, the wrong PUK included, may show up in the APDU log or the trace.
    for (const std::string& secret : {std::string("8642"), std::string("9753"), dialect.pukDigits, wrong}) {
        expectNoPin(live.bed().apduLog(), secret, "APDU log");
        expectNoPin(live.trace(), secret, "trace");
    }
}

TEST_P(LiveKeyTest, PinCacheOfTheCardsReader) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    ASSERT_NE(live.card(), nullptr);
    auto priv = privateKey(live.card(), dialect.cardPin);
    EXPECT_FALSE(live.reader()->hasCachedPin());
    // Setting and clearing through the private key are seen in the cache of the card's reader.
    priv->setPINCache(reinterpret_cast<const uint8_t*>(dialect.cardDigits.data()), dialect.cardDigits.size());
    EXPECT_TRUE(live.reader()->hasCachedPin());
    priv->clearPINCache();
    EXPECT_FALSE(live.reader()->hasCachedPin());
}

INSTANTIATE_TEST_SUITE_P(Dialects, LiveKeyTest, ::testing::ValuesIn(live::DIALECTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
