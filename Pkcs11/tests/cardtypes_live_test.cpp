// Card recognition and signing through a real pcscd: the PC/SC reader connects to each
// card type in a virtual reader, the default card hook builds the card object, and a
// CardOS and an ACOS-ID card sign with the automatic PIN (signature checked with OpenSSL
// against the certificate read through the same connection).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "card/card_types.h"
#include "card/scard_tesmar_cos.h"
#include "cardsim/dialect_profiles.h"
#include "live_testbed.h"
#include "reader/pkcs11_reader.h"
#include "reader/reader_factory.h"
#include "reader/reader_settings.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

// Builds a 14-word PinDescriptor from fixed values except word 1, whose high 24 bits stay set and
// whose low byte carries the PIN reference; reference 0x03, for example, gives 0xFFFFFF03.
PinDescriptor cardPin(uint8_t reference) {
    PinDescriptor pin;
    const uint32_t words[14] = {2, 0xFFFFFF00u | reference, 0, 0, 1, 2, 4, 4, 4, 4, 8, 12, 0, 0};
    for (int i = 0; i < 14; ++i) pin[i] = words[i];
    return pin;
}

// Parses the DER certificate, takes its public key and checks a PKCS #1 v1.5 signature with
// SHA-256 as the signature digest. The hash must therefore be 32 bytes, and the signature must
// cover its SHA-256 DigestInfo. The && chain stops at the first failing step and returns false.
bool rsaSha256Valid(const CBuffer& certificate, const std::vector<uint8_t>& hash, const CBuffer& signature) {
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    EVP_PKEY* key = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
    EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    // The frees run whichever step failed; a step that failed leaves the later pointers null.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(cert);
    return ok;
}

// One virtual reader serves every case. Each iteration rewrites the configuration, inserts that
// card type, builds a fresh reader factory and then removes the card again.
TEST(CardTypesLive, EveryTypeIsRecognisedAndCardOsFamilySignsWithTheAutomaticPin) {
    LiveTestbed bed(1);
    TempHives hives;
    const struct {
        const char* type;
        int32_t cardType;
        int32_t subType;
        const std::string* cardPinDigits;  // null: no signature in this test
        uint8_t cardPinReference;
    } cases[] = {
        {"cardos", TESMAR_COS, 0, &cardsim::dialect::CARDOS_CARD_PIN_DIGITS, cardsim::dialect::CARDOS_CARD_PIN},
        {"acosid", TESMAR_ACOSID, 1, &cardsim::dialect::ACOSID_CARD_PIN_DIGITS, cardsim::dialect::ACOSID_CARD_PIN},
        {"epa", TESMAR_EPA, 1, nullptr, 0},
        {"qrt", TESMAR_QRT, 0, nullptr, 0},
        {"eca", TESMAR_ECA, 3, nullptr, 0},
        {"ecardg4", TESMAR_ECA, 4, nullptr, 0},
    };
    for (const auto& c : cases) {
        // Cases that never sign still get "0000" as AutoPinValue, so the configuration text is
        // always complete.
        const std::string autoPin = c.cardPinDigits != nullptr ? *c.cardPinDigits : "0000";
        hives.writeMachine(MACHINE_CLIENT "\"AutoPinEntry\"=\"YES\"\n\"AutoPinValue\"=\"" + autoPin +
                           "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                           "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"" + bed.readerName(0) + "\"\n");
        // Discards the configuration already loaded, so the factory below reads the hive just
        // written for this case.
        destroyKonfigurator();
        bed.insert(0, c.type);
        {
            // The inner scope destroys the factory and reader, and with them the connection,
            // before the card is removed and the settings are destroyed.
            CPKCS11ReaderFactory factory(nullptr);
            ASSERT_EQ(factory.NumberOfReaders(), 1);
            CPKCS11Reader& reader = *factory.get(0);
            ASSERT_EQ(reader.connect(nullptr), CARD_OK) << c.type;
            auto* card = dynamic_cast<CPKCS11SCard*>(reader.getCard());
            ASSERT_NE(card, nullptr) << c.type;
            EXPECT_EQ(card->getType(), c.cardType) << c.type;
            EXPECT_EQ(card->getSubType(), c.subType) << c.type;
            if (c.cardPinDigits != nullptr) {
                EXPECT_EQ(card->is(), CARD_OK) << c.type;
                const uint8_t certificateId[2] = {0x2F, 0x01};
                CBuffer certificate;
                // The certificate is read through the same connection that signs, so the check
                // below tests the key of the card actually inserted.
                ASSERT_GT(card->readFile(cos_card::gewSig(), CFID(certificateId), certificate), 0) << c.type;
                const std::vector<uint8_t> hash(32, 0x5A);
                CBuffer signature;
                // The key is selected in the application whose certificate was read.
                ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
                ASSERT_EQ(card->signInit(0xFFFFFF02u, 0x02), CARD_OK);
                CBuffer prefix;
                prefix.fromHex("3031300d060960864801650304020105000420");
                // No PIN is typed here: automatic entry supplies AutoPinValue, which for signing
                // cases is the card PIN digits in the hive.
                ASSERT_EQ(card->sign(cardPin(c.cardPinReference), prefix, CBuffer(hash), signature), CARD_OK)
                    << c.type;
                EXPECT_TRUE(rsaSha256Valid(certificate, hash, signature)) << c.type;
            }
            EXPECT_EQ(reader.disconnect(), CARD_OK);
        }
        bed.remove(0);
        // Dropping the cached reader settings makes the next case's factory pick up its new hive.
        ReaderSettings::destroy();
    }
    // Leaves no configuration from the last case behind for later tests.
    destroyKonfigurator();
}

}  // namespace
