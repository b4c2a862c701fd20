// PIN entry on the virtual reader's PIN pad for CardOS and ACOS-ID cards: the card
// object hands an empty PIN to the reader, which lets the pad build the VERIFY or the
// CHANGE REFERENCE DATA; a signature verifies its PIN on the pad. Depends
// on the reader's PIN-pad verification (PIN entry work): while the PC/SC reader still
// answers SCARD_E_READER_UNSUPPORTED for it, the test is skipped.
#include <winscard.h>

#include "cardtypes_live_rig.h"

namespace {

using namespace live;

class LivePinpadTest : public ::testing::TestWithParam<Dialect> {};

TEST_P(LivePinpadTest, PinTypedOnThePadVerifiesChangesAndSigns) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name, dialect.cardDigits + "E");
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(live.reader()->isVerifySecure());

    const CardResult first = card->performVerification(dialect.cardPin, "");
    if (first == static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED)) {
        GTEST_SKIP() << "the PC/SC reader does not verify on the PIN pad yet (PIN entry work)";
    }
    ASSERT_EQ(first, CARD_OK);
    live.bed().pinpad(0, "0000E");
    EXPECT_EQ(card->performVerification(dialect.cardPin, ""), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    uint8_t status = 0;
    uint32_t length = 1;
    EXPECT_EQ(card->getAttribute("GewSig/PIN-Status", &status, &length), CARD_OK);
    EXPECT_EQ(status, 2);

    // A PIN change typed on the pad: old PIN, new PIN, new PIN again.
    live.bed().pinpad(0, dialect.cardDigits + "E8642E8642E");
    ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
    EXPECT_EQ(card->modifyVerification(dialect.cardPin, "", "", false), CARD_OK);
    EXPECT_EQ(card->verifyPIN(dialect.cardPin, "8642", 0), CARD_OK);
    EXPECT_EQ(card->verifyPIN(dialect.cardPin, dialect.cardDigits, 0), 0x80020002u);

    // A signature with the signature key: sign asks no software PIN on a PIN-pad reader,
    // the pad verifies the signature PIN.
    PkeyPtr ecKey = publicKeyOf(live.readCertificate(cos_card::sicSig(), d::EF_SIGNATURE_CERT));
    ASSERT_TRUE(ecKey);
    live.bed().pinpad(0, dialect.signatureDigits + "E");
    const Bytes hash = digest(EVP_sha256(), randomBytes(64));
    CBuffer signature;
    ASSERT_EQ(card->changeDirectory(cos_card::sicSig()), CARD_OK);
    ASSERT_EQ(card->signInit(0xFFFFFF02u, 0x04), CARD_OK);
    ASSERT_EQ(card->sign(dialect.signaturePin, bufferOf(SHA256_PREFIX), CBuffer(hash), signature), CARD_OK);
    EXPECT_TRUE(ecdsaValid(ecKey.get(), hash, signature));
}

INSTANTIATE_TEST_SUITE_P(Dialects, LivePinpadTest, ::testing::ValuesIn(DIALECTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
