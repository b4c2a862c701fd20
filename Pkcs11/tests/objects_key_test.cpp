// Key objects against the simulated CardOS and ACOS-ID cards in the in-process reader:
// the public values read from the card or taken from the certificate (checked against
// OpenSSL's command line on the same key), the attribute sets in their order, signature
// and decryption through the private key, and the session and secret keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "objects/pkcs11_certificate.h"
#include "objects/pkcs11_private_key.h"
#include "objects/pkcs11_public_key.h"
#include "objects/pkcs11_secret_key.h"
#include "objects/pkcs11_session_public_key.h"
#include "objects_cert_fixtures.h"
#include "objects_key_rig.h"
#include "objects_test_util.h"
#include "support/crypto_context.h"

namespace {

using namespace keytest;
namespace d = cardsim::dialect;

// Turns simulator file content into CertBytes so it compares directly with attribute values.
CertBytes bytesOf(const std::vector<uint8_t>& v) { return CertBytes(v.begin(), v.end()); }

// Yields ~0UL when the attribute is missing or not CK_ULONG-sized, so a wrong or absent value
// fails the comparison instead of being read out of bounds.
CK_ULONG ulongOf(const CK_ATTRIBUTE* a) {
    return a != nullptr && a->ulValueLen == sizeof(CK_ULONG) ? *static_cast<const CK_ULONG*>(a->pValue) : ~0UL;
}

// Walks the object's attributes with first() and next() until next() returns null, collecting
// their types in the order the object keeps them.
std::vector<CK_ATTRIBUTE_TYPE> order(PKCS11Object& object) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    object.first();
    while (CK_ATTRIBUTE* e = object.next()) types.push_back(e->type);
    return types;
}

// The simulator logs every command it receives; tests take its size before and after a call to
// prove that the call sent nothing to the card.
int commandsSent(const cardsim::CardSimulator& sim) { return static_cast<int>(sim.log().size()); }

class KeyDialectTest : public ::testing::TestWithParam<Dialect> {};

// Without a certificate both halves must fetch the modulus from the key file, and CKA_ID must
// match the key identifier OpenSSL's command line computes for the same key.
TEST_P(KeyDialectTest, RsaKeyWithoutCertificateReadsItsModulusFromTheCard) {
    KeyRig rig(GetParam());
    ASSERT_NE(rig.card, nullptr);
    const std::string expectedId = opensslRsaKeyId(pki().encryptionCertificate);
    // Forty hex digits are twenty bytes, the length of a SHA-1 value.
    ASSERT_EQ(expectedId.size(), 40u);
    // Both halves go through the PKCS11Key base, so the same checks cover public and private
    // objects.
    for (PKCS11Key* key : {static_cast<PKCS11Key*>(rig.rsaPublic.get()), static_cast<PKCS11Key*>(rig.rsaPrivate.get())}) {
        const CertBytes id = valueOf(key->get(CKA_ID));
        EXPECT_EQ(hexUpper(id), expectedId) << GetParam().name;
        EXPECT_EQ(hexUpper(valueOf(key->get(CKA_PUBLIC_EXPONENT))), "00010001");
        const CertBytes modulus = valueOf(key->get(CKA_MODULUS));
        // 256 bytes is the 2048-bit modulus that CKA_MODULUS_BITS reports below.
        ASSERT_EQ(modulus.size(), 256u);
        EXPECT_EQ(modulus, bytesOf(rig.sim.fileContent({d::DF_GEWSIG, d::EF_PUBLIC_KEY})));
        // After each read no file may be left open on the card.
        EXPECT_EQ(rig.card->openFileCount(), 0u);
    }
    EXPECT_EQ(ulongOf(rig.rsaPublic->get(CKA_MODULUS_BITS)), 2048u);
    // Known values are not read again.
    const int sent = commandsSent(rig.sim);
    EXPECT_TRUE(rig.rsaPublic->readPublicKey());
    EXPECT_EQ(commandsSent(rig.sim), sent);
    EXPECT_NE(objectsTraceSoFar().find("public RSA key already read."), std::string::npos);
}

TEST_P(KeyDialectTest, EcKeyTakesItsPointOnlyFromTheCertificate) {
    KeyRig rig(GetParam());
    ASSERT_NE(rig.card, nullptr);
    // Without a certificate the point stays unknown and the card is not asked.
    const int sent = commandsSent(rig.sim);
    // An EC key never reads its point from the card: before setPointFromCert the attribute is
    // absent and readPublicKey fails without sending a command.
    EXPECT_EQ(rig.ecPublic->get(CKA_EC_POINT), nullptr);
    EXPECT_FALSE(rig.ecPublic->readPublicKey());
    EXPECT_EQ(commandsSent(rig.sim), sent);
    ASSERT_TRUE(rig.ecPublic->setPointFromCert(pki().signatureCertificate.data(), pki().signatureCertificate.size()));
    const CertBytes bits = opensslView(pki().signatureCertificate).publicKeyBits;
    // 65 bytes: the leading 0x04 of an uncompressed point followed by 32-byte X and Y.
    ASSERT_EQ(bits.size(), 65u);
    ASSERT_EQ(bits[0], 0x04);
    // The DER OCTET STRING of the uncompressed point.
    CertBytes octetString{0x04, 0x41};
    octetString.insert(octetString.end(), bits.begin(), bits.end());
    EXPECT_EQ(valueOf(rig.ecPublic->get(CKA_EC_POINT)), octetString);
    // ecPoint() holds only X and Y, the 64 bytes after the 0x04.
    EXPECT_EQ(rig.ecPublic->ecPoint().bytes(), CertBytes(bits.begin() + 1, bits.end()));
    // Once a point is known, readPublicKey reports success.
    EXPECT_TRUE(rig.ecPublic->readPublicKey());
    {
        // The classic form: X and Y alone.
        AnswerFormsForTest classic(classicObjectForms());
        // With classicObjectForms in effect, CKA_EC_POINT is the 64 bytes of X and Y without 0x04
        // or OCTET STRING header.
        ASSERT_TRUE(rig.ecPublic->setPointFromCert(pki().signatureCertificate.data(),
                                                   pki().signatureCertificate.size()));
        EXPECT_EQ(valueOf(rig.ecPublic->get(CKA_EC_POINT)), CertBytes(bits.begin() + 1, bits.end()));
    }
    // The curve parameters are the same in either form.
    EXPECT_EQ(hexUpper(valueOf(rig.ecPublic->get(CKA_EC_PARAMS))), "06082A8648CE3D030107");
}

TEST_P(KeyDialectTest, SignatureAndDecryptionThroughThePrivateKey) {
    KeyRig rig(GetParam());
    ASSERT_NE(rig.card, nullptr);
    // An unsupported digest fails before any command.
    const int sent = commandsSent(rig.sim);
    // SHA-384 and SHA-512 are rejected by signInit with CARD_E_BAD_ARGUMENT, and the unchanged
    // command count shows the card was never asked.
    EXPECT_EQ(rig.rsaPrivate->signInit(CKM_SHA384), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(rig.rsaPrivate->signInit(CKM_SHA512), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(commandsSent(rig.sim), sent);

    std::vector<uint8_t> hash;
    // Digest of the 7 bytes of "message" computed in the module's own crypto context, then signed
    // on the card.
    ASSERT_TRUE(moduleDigest("SHA256", reinterpret_cast<const uint8_t*>("message"), 7, &hash));
    ASSERT_EQ(rig.rsaPrivate->signInit(CKM_SHA256), CARD_OK);
    CBuffer signature;
    // sign takes the SHA256_PREFIX bytes and the hash as separate buffers.
    ASSERT_EQ(rig.rsaPrivate->sign(bufferOf(SHA256_PREFIX), CBuffer(hash), signature), CARD_OK);
    // A 2048-bit RSA key gives a 256-byte signature.
    ASSERT_EQ(signature.size(), 256u);
    // OpenSSL verifies against the encryption key of the shared PKI with PKCS#1 v1.5 padding and
    // SHA-256 as the signature digest, so it checks the prefix-wrapped hash the card signed.
    EVP_PKEY* key = EVP_PKEY_dup(pki().encryptionKey.get());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()), 1);

    const std::vector<uint8_t> secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> cryptogram(256);
    // length starts at the buffer capacity; EVP_PKEY_encrypt replaces it with the bytes written.
    size_t length = cryptogram.size();
    // The verify context is reused for encryption: encrypt_init resets the operation, so the
    // padding has to be set again.
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cryptogram.data(), &length, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // The card must undo the PKCS#1 encryption and return exactly the 16 secret bytes.
    ASSERT_EQ(rig.rsaPrivate->decryptInit(), CARD_OK);
    CBuffer plain;
    ASSERT_EQ(rig.rsaPrivate->decrypt(CBuffer(cryptogram), plain), CARD_OK);
    EXPECT_EQ(plain.bytes(), secret);
}

// Test names may hold only letters, digits and underscores, so "ACOS-ID" is mapped to "AcosId".
INSTANTIATE_TEST_SUITE_P(Dialects, KeyDialectTest, ::testing::ValuesIn(DIALECTS),
                         [](const auto& info) { return std::string(info.param.name == std::string("CardOS") ? "CardOS" : "AcosId"); });

TEST(KeyAttributes, SetsInTheirOrder) {
    // No card, empty file and application identifiers: only the attribute layout is under test,
    // not card reads.
    PKCS11PublicKey rsa("pub", 1, CFID(), CAID(), nullptr, CKK_RSA, KeyUsage{true, false, false, false}, false);
    EXPECT_EQ(order(rsa), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL,
                                                          CKA_KEY_TYPE, CKA_DERIVE, CKA_ENCRYPT, CKA_VERIFY,
                                                          CKA_VERIFY_RECOVER, CKA_WRAP, CKA_MODULUS, CKA_MODULUS_BITS,
                                                          CKA_PUBLIC_EXPONENT, CKA_ID, CKA_LOCAL}));
    // With the last constructor argument false the class is not CKO_PUBLIC_KEY but this value,
    // which adds the CKO_VENDOR_DEFINED bit; the EC key below, built with true, has plain
    // CKO_PUBLIC_KEY.
    EXPECT_EQ(ulongOf(rsa.get(CKA_CLASS)), 0x80000002UL);
    PKCS11PublicKey ec("pub", 1, CFID(), CAID(), nullptr, CKK_EC, KeyUsage{}, true);
    EXPECT_EQ(order(ec), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL,
                                                         CKA_KEY_TYPE, CKA_DERIVE, CKA_ENCRYPT, CKA_VERIFY,
                                                         CKA_VERIFY_RECOVER, CKA_WRAP, CKA_EC_PARAMS, CKA_EC_POINT,
                                                         CKA_ID, CKA_LOCAL}));
    EXPECT_EQ(ulongOf(ec.get(CKA_CLASS)), CKO_PUBLIC_KEY);
    PKCS11PrivateKey priv("priv", 1, CFID(), CAID(), nullptr, CKK_RSA, PrivateKeyUsage{}, PinDescriptor{},
                          AlgorithmReferences{});
    EXPECT_EQ(order(priv), (std::vector<CK_ATTRIBUTE_TYPE>{
                               CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_KEY_TYPE, CKA_DERIVE,
                               CKA_DECRYPT, CKA_SIGN, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_SENSITIVE, CKA_SECONDARY_AUTH,
                               CKA_AUTH_PIN_FLAGS, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_ID,
                               CKA_PUBLIC_EXPONENT, CKA_MODULUS, CKA_LOCAL}));
    // With an empty PinDescriptor the PIN flags attribute exists but holds 0.
    const CK_ATTRIBUTE* flags = priv.get(CKA_AUTH_PIN_FLAGS);
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(flags->ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(*static_cast<const CK_ULONG*>(flags->pValue), 0u);
    // A key without card has no public value to read: its value attributes are absent.
    EXPECT_EQ(priv.get(CKA_MODULUS), nullptr);
    // A key type that is neither RSA nor EC gets no modulus or curve attributes, and readPublicKey
    // fails.
    PKCS11PublicKey other("pub", 1, CFID(), CAID(), nullptr, CKK_GENERIC_SECRET, KeyUsage{}, true);
    EXPECT_EQ(other.get(CKA_MODULUS), nullptr);
    EXPECT_EQ(other.get(CKA_EC_PARAMS), nullptr);
    EXPECT_FALSE(other.readPublicKey());
}

TEST(KeyAttributes, RsaValuesFromACertificate) {
    PKCS11PublicKey key("pub", 1, CFID(), CAID(), nullptr, CKK_RSA, KeyUsage{}, true);
    // A short byte string that is not a certificate.
    const CertBytes garbage{0x30, 0x03, 0x02, 0x01, 0x01};
    // It is rejected with the trace line below and leaves the modulus absent.
    EXPECT_FALSE(key.setPointFromCert(garbage.data(), garbage.size()));
    EXPECT_NE(objectsTraceSoFar().find("invalid / empty certificate."), std::string::npos);
    EXPECT_EQ(key.get(CKA_MODULUS), nullptr);
    // A real certificate then supplies CKA_ID, modulus size and exponent without any card.
    ASSERT_TRUE(key.setPointFromCert(pki().encryptionCertificate.data(), pki().encryptionCertificate.size()));
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_ID))), opensslRsaKeyId(pki().encryptionCertificate));
    EXPECT_EQ(ulongOf(key.get(CKA_MODULUS_BITS)), 2048u);
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_PUBLIC_EXPONENT))), "00010001");
}

TEST(SessionPublicKey, FromTemplateTakesOnlyItsTypesAndComputesTheId) {
    CBuffer modulus, exponent;
    {
        // The modulus is taken from a token key built from the certificate, so the template holds
        // the same key as the OpenSSL reference.
        PKCS11PublicKey fromCert("x", 1, CFID(), CAID(), nullptr, CKK_RSA, KeyUsage{}, true);
        ASSERT_TRUE(fromCert.setPointFromCert(pki().encryptionCertificate.data(), pki().encryptionCertificate.size()));
        modulus = fromCert.modulus();
    }
    const uint8_t e3[] = {0x01, 0x00, 0x01};
    CK_BBOOL yes = CK_TRUE;
    char label[] = "mine";
    CK_ATTRIBUTE tmpl[] = {
        {CKA_MODULUS, modulus.data(), static_cast<CK_ULONG>(modulus.size())},
        {CKA_PUBLIC_EXPONENT, const_cast<uint8_t*>(e3), sizeof(e3)},
        {CKA_LABEL, label, 4},
        {CKA_VERIFY, &yes, sizeof(yes)},
        {CKA_PRIVATE, &yes, sizeof(yes)},  // not taken
    };
    // The session key takes modulus, exponent, label and CKA_VERIFY from the 5 template entries,
    // ignores CKA_PRIVATE, and derives CKA_ID from the key values.
    PKCS11SessionPublicKey key(CKK_RSA, KeyUsage{}, tmpl, 5);
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_ID))), opensslRsaKeyId(pki().encryptionCertificate));
    EXPECT_EQ(textOf(key.get(CKA_LABEL)), "mine");
    EXPECT_EQ(*static_cast<CK_BBOOL*>(key.get(CKA_VERIFY)->pValue), CK_TRUE);
    // The template asked for CK_TRUE; the key keeps CK_FALSE.
    EXPECT_EQ(*static_cast<CK_BBOOL*>(key.get(CKA_PRIVATE)->pValue), CK_FALSE);
    EXPECT_EQ(ulongOf(key.get(CKA_CLASS)), CKO_PUBLIC_KEY);
}

TEST(SessionPublicKey, FromACertificateObject) {
    char label[] = "c";
    CK_ATTRIBUTE good[] = {{CKA_LABEL, label, 1},
                           {CKA_VALUE, const_cast<uint8_t*>(pki().encryptionCertificate.data()),
                            static_cast<CK_ULONG>(pki().encryptionCertificate.size())}};
    PKCS11Certificate certificate(good, 2);
    PKCS11SessionPublicKey key(CKK_RSA, KeyUsage{false, true, false, false}, certificate);
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_ID))), opensslRsaKeyId(pki().encryptionCertificate));
    EXPECT_EQ(ulongOf(key.get(CKA_MODULUS_BITS)), 2048u);
    // From a certificate object the exponent keeps its three bytes, unlike the four-byte
    // "00010001" of the token keys above.
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_PUBLIC_EXPONENT))), "010001");

    uint8_t junk[] = {0x30, 0x00};
    CK_ATTRIBUTE bad[] = {{CKA_VALUE, junk, sizeof(junk)}};
    PKCS11Certificate broken(bad, 1);
    // A certificate object with an undecodable value yields a session key without modulus and a
    // trace line.
    PKCS11SessionPublicKey none(CKK_RSA, KeyUsage{}, broken);
    EXPECT_NE(objectsTraceSoFar().find("Error on decoding certificate."), std::string::npos);
    EXPECT_EQ(none.get(CKA_MODULUS), nullptr);
}

TEST(SecretKey, DefaultsAndTemplate) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bogus = 99;
    CK_ATTRIBUTE tmpl[] = {{CKA_SENSITIVE, &yes, sizeof(yes)}, {CKA_ENCRYPT, &yes, sizeof(yes)},
                           {CKA_VALUE_LEN, &bogus, sizeof(bogus)}};
    // Template entries set flags such as CKA_SENSITIVE and CKA_ENCRYPT, but CKA_VALUE_LEN comes
    // from the 16 key bytes, not from the bogus 99.
    PKCS11SecretKey key(tmpl, 3, bytes, sizeof(bytes));
    EXPECT_EQ(order(key), (std::vector<CK_ATTRIBUTE_TYPE>{
                              CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_KEY_TYPE, CKA_DERIVE,
                              CKA_ENCRYPT, CKA_DECRYPT, CKA_VERIFY, CKA_SIGN, CKA_WRAP, CKA_UNWRAP, CKA_ID, CKA_LOCAL,
                              CKA_VALUE, CKA_VALUE_LEN, CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
                              CKA_NEVER_EXTRACTABLE}));
    // Reads a CK_BBOOL attribute; it assumes the attribute exists.
    auto flag = [&](CK_ATTRIBUTE_TYPE t) { return *static_cast<CK_BBOOL*>(key.get(t)->pValue) == CK_TRUE; };
    EXPECT_TRUE(flag(CKA_SENSITIVE));
    // CKA_EXTRACTABLE is not in the template and defaults to true.
    EXPECT_TRUE(flag(CKA_EXTRACTABLE));
    EXPECT_TRUE(flag(CKA_ENCRYPT));
    EXPECT_FALSE(flag(CKA_DECRYPT));
    // CKA_ID is the SHA-1 of the key value.
    EXPECT_EQ(hexUpper(valueOf(key.get(CKA_ID))), hexUpper(sha1(CertBytes(bytes, bytes + sizeof(bytes)))));
    const CK_ATTRIBUTE* len = key.get(CKA_VALUE_LEN);
    ASSERT_EQ(len->ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(*static_cast<const CK_ULONG*>(len->pValue), 16u);
    // Without CKA_LABEL in the template the default label is used.
    EXPECT_EQ(textOf(key.get(CKA_LABEL)), "Generic Secret Key");
    // Imported: the key was outside the token, so it was never "never extractable".
    EXPECT_FALSE(flag(CKA_NEVER_EXTRACTABLE));
}

// CKA_NEVER_EXTRACTABLE of an imported key: true only where the template asks for it on a
// key that is not extractable.
TEST(SecretKey, NeverExtractableNotWithExtractable) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    const struct {
        CK_BBOOL* extractable;  // null: not in the template (default true)
        bool neverExtractable;
    } cases[] = {{nullptr, false}, {&yes, false}, {&no, true}};
    for (const auto& c : cases) {
        // Every case asks for CKA_NEVER_EXTRACTABLE true; only the extractable entry varies.
        std::vector<CK_ATTRIBUTE> tmpl{{CKA_NEVER_EXTRACTABLE, &yes, sizeof(yes)}};
        if (c.extractable != nullptr)
            tmpl.push_back({CKA_EXTRACTABLE, c.extractable, sizeof(CK_BBOOL)});
        PKCS11SecretKey key(tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), bytes, sizeof(bytes));
        EXPECT_EQ(*static_cast<CK_BBOOL*>(key.get(CKA_NEVER_EXTRACTABLE)->pValue) == CK_TRUE,
                  c.neverExtractable);
    }
}

}  // namespace
