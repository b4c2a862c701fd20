// CardOS and ACOS-ID cards in a virtual reader of a real pcscd, reached through the
// module's reader factory: the card object the reader's connect built signs with the EC
// signature key (signature PIN from the automatic PIN entry) and with the RSA key (card
// PIN from the reader's PIN cache) for SHA-1, SHA-256, SHA-384, SHA-512 and raw input,
// in the authentication form, and decrypts. Every signature is checked with OpenSSL
// against the certificate read through the card object.
#include "card/cicc.h"
#include "cardtypes_live_rig.h"

namespace {

using namespace live;

struct SignCase {
    const char* name;
    const EVP_MD* (*md)();  // null: raw input without DigestInfo
    const char* prefix;
};
const SignCase SIGN_CASES[] = {
    {"SHA-1", EVP_sha1, SHA1_PREFIX},
    {"SHA-256", EVP_sha256, SHA256_PREFIX},
    {"SHA-384", EVP_sha384, "3041300d060960864801650304020205000430"},
    {"SHA-512", EVP_sha512, "3051300d060960864801650304020305000440"},
    {"raw", nullptr, ""},
};

class LiveSignTest : public ::testing::TestWithParam<Dialect> {};

TEST_P(LiveSignTest, SignaturesVerifyWithTheCertificatesOfTheCard) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->getType(), dialect.type);
    PkeyPtr ecKey = publicKeyOf(live.readCertificate(cos_card::sicSig(), d::EF_SIGNATURE_CERT));
    PkeyPtr rsaKey = publicKeyOf(live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(ecKey && rsaKey);
    ASSERT_EQ(EVP_PKEY_get_base_id(ecKey.get()), EVP_PKEY_EC);
    ASSERT_EQ(EVP_PKEY_get_base_id(rsaKey.get()), EVP_PKEY_RSA);

    const Bytes message = randomBytes(100);
    for (const SignCase& c : SIGN_CASES) {
        const Bytes hash = c.md != nullptr ? digest(c.md(), message) : randomBytes(32);
        const CBuffer prefix = bufferOf(c.prefix);

        // EC key in SicSig: the signature PIN is single use, the automatic PIN supplies
        // it for every signature.
        live.setMachine(autoPinValues(dialect.signatureDigits));
        CBuffer signature;
        ASSERT_EQ(card->changeDirectory(cos_card::sicSig()), CARD_OK);
        ASSERT_EQ(card->signInit(0xFFFFFF02u, 0x04), CARD_OK);
        ASSERT_EQ(card->sign(dialect.signaturePin, prefix, CBuffer(hash), signature), CARD_OK) << c.name;
        EXPECT_TRUE(ecdsaValid(ecKey.get(), hash, signature)) << dialect.name << " EC " << c.name;

        // RSA key in GewSig: no automatic PIN, the card PIN comes from the reader's cache.
        live.setMachine("");
        live.reader()->clearPINCache();
        live.reader()->setPINCache(reinterpret_cast<const uint8_t*>(dialect.cardDigits.data()),
                                   dialect.cardDigits.size());
        const Bytes rsaInput = c.md != nullptr ? hash : randomBytes(36);
        signature.clear();
        ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
        ASSERT_EQ(card->signInit(0xFFFFFF02u, 0x02), CARD_OK);
        ASSERT_EQ(card->sign(dialect.cardPin, prefix, CBuffer(rsaInput), signature), CARD_OK) << c.name;
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(rsaValid(rsaKey.get(), c.md != nullptr ? c.md() : nullptr, rsaInput, signature))
            << dialect.name << " RSA " << c.name;
    }
    live.reader()->clearPINCache();

    // The automatic and the cached PIN reached the card, but neither the trace nor the
    // card's command log shows their blocks.
    const std::string trace = lower(live.trace());
    const std::string apdus = lower(live.bed().apduLog());
    EXPECT_NE(apdus.find("> 0020"), std::string::npos);
    EXPECT_NE(trace.find("add digest info"), std::string::npos);
    for (const std::string& digits : {dialect.signatureDigits, dialect.cardDigits}) {
        const std::string block = CBuffer(cardsim::formatTwoBlock(digits)).toHex();
        EXPECT_EQ(trace.find(block), std::string::npos) << block;
        EXPECT_EQ(apdus.find(block), std::string::npos) << block;
    }
}

TEST_P(LiveSignTest, DecryptsWithTheCardPin) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    PkeyPtr rsaKey = publicKeyOf(live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(rsaKey);
    const Bytes secret = randomBytes(24);
    Bytes cryptogram(256);
    size_t length = cryptogram.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsaKey.get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, cryptogram.data(), &length, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    ASSERT_EQ(length, 256u);

    live.reader()->setPINCache(reinterpret_cast<const uint8_t*>(dialect.cardDigits.data()), dialect.cardDigits.size());
    ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
    ASSERT_EQ(card->decryptInit(dialect.cardPin, 0xFFFFFF02u, 0x81), CARD_OK);
    CBuffer plain;
    ASSERT_EQ(card->decrypt(CBuffer(cryptogram), plain), CARD_OK);
    EXPECT_EQ(plain.bytes(), secret);
    live.reader()->clearPINCache();
    // The plaintext the card gave back is not in the trace, only the answer's status.
    const std::string trace = lower(live.trace());
    EXPECT_EQ(trace.find(CBuffer(secret).toHex()), std::string::npos);
    EXPECT_NE(trace.find("out: 0x########9000."), std::string::npos);
}

// The authentication form (flag byte 3 of the PIN descriptor): MSE SET 41 A4 and INTERNAL
// AUTHENTICATE with the key reference of signInit over the whole DigestInfo.
TEST_P(LiveSignTest, AuthenticationFormSignsTheDigestInfo) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    PkeyPtr rsaKey = publicKeyOf(live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(rsaKey);
    PinDescriptor pin = dialect.cardPin;
    pin[PinDescriptor::Flags] |= 0x01000000u;
    live.reader()->setPINCache(reinterpret_cast<const uint8_t*>(dialect.cardDigits.data()), dialect.cardDigits.size());
    for (const SignCase& c : SIGN_CASES) {
        if (c.md == nullptr) continue;
        const Bytes hash = digest(c.md(), randomBytes(50));
        CBuffer signature;
        ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
        ASSERT_EQ(card->signInit(0xFFFFFF00u | d::ENCRYPTION_KEY, 0x00), CARD_OK);
        ASSERT_EQ(card->sign(pin, bufferOf(c.prefix), CBuffer(hash), signature), CARD_OK) << c.name;
        EXPECT_TRUE(rsaValid(rsaKey.get(), c.md(), hash, signature)) << dialect.name << " " << c.name;
    }
    EXPECT_NE(lower(live.bed().apduLog()).find("00880003"), std::string::npos);
    live.reader()->clearPINCache();
}

// A PIN that cannot be put into a PIN block (a character other than 0-9) fails the
// signature with its own result, nothing is thrown, and the PC/SC transaction that sign
// holds is ended all the same: the card signs again afterwards.
TEST_P(LiveSignTest, AnUnusablePinStillEndsTheSigningTransaction) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->getConnection(), nullptr);
    PkeyPtr ecKey = publicKeyOf(live.readCertificate(cos_card::sicSig(), d::EF_SIGNATURE_CERT));
    PkeyPtr rsaKey = publicKeyOf(live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(ecKey && rsaKey);
    const Bytes hash = digest(EVP_sha256(), randomBytes(10));
    for (const PinDescriptor& pin : {dialect.signaturePin, dialect.cardPin}) {
        live.setMachine(autoPinValues("12x4"));
        ASSERT_EQ(card->changeDirectory(pin[PinDescriptor::Kind] == 2 ? cos_card::gewSig() : cos_card::sicSig()),
                  CARD_OK);
        CBuffer signature;
        CardResult r = CARD_OK;
        EXPECT_NO_THROW(r = card->sign(pin, bufferOf(SHA256_PREFIX), CBuffer(hash), signature));
        EXPECT_EQ(r, CARD_E_PIN_CHARACTERS);
        EXPECT_TRUE(signature.empty());
        EXPECT_EQ(card->getConnection()->getTransactionDepth(), 0u) << "kind " << pin[PinDescriptor::Kind];

        live.setMachine(autoPinValues(pin[PinDescriptor::Kind] == 2 ? dialect.cardDigits : dialect.signatureDigits));
        EXPECT_EQ(card->sign(pin, bufferOf(SHA256_PREFIX), CBuffer(hash), signature), CARD_OK);
        EXPECT_TRUE(pin[PinDescriptor::Kind] == 2 ? rsaValid(rsaKey.get(), EVP_sha256(), hash, signature)
                                                  : ecdsaValid(ecKey.get(), hash, signature));
        EXPECT_EQ(card->getConnection()->getTransactionDepth(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, LiveSignTest, ::testing::ValuesIn(DIALECTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
