// Signatures of the CardOS and ACOS-ID dialects checked with OpenSSL against the
// certificates read off the simulated card, in the command forms the card classes use.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "cardsim_dialect_util.h"

using namespace cardsim;
using namespace cardsim_dialect_test;

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
// Deleters that let unique_ptr free keys and key contexts with OpenSSL's own free calls, so an
// ASSERT that returns early still frees them.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Appends b to a copy of a; used to join a DigestInfo header and a hash, and to put a leading byte
// before a cryptogram.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a short APDU: the header hex, one Lc byte, the data and, if asked, Le 00 for the whole
// answer. Lc is only the low byte of the size, so data must stay under 256 bytes; a 32-byte
// SHA-256 hash gives Lc 20.
Bytes shortApdu(const std::string& header, const Bytes& data, bool withLe) {
    Bytes out = hex(header);
    out.push_back(uint8_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (withLe) out.push_back(0x00);
    return out;
}

// Builds an extended APDU: Lc as 00 and two big-endian length bytes, the data, then a two-byte Le
// 00 00. For 00 plus a 256-byte cryptogram (257 bytes) the length field is 00 01 01.
Bytes extendedApdu(const std::string& header, const Bytes& data) {
    Bytes out = hex(header);
    out.insert(out.end(), {0x00, uint8_t(data.size() >> 8), uint8_t(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), {0x00, 0x00});
    return out;
}

// The buffer is sized from the digest, so a failing EVP_Digest is reported as a test failure but
// still returns a buffer of the right length.
Bytes digest(const EVP_MD* md, const std::string& message) {
    Bytes hash(size_t(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), hash.data(), &length, md, nullptr), 1);
    return hash;
}

// DER DigestInfo prefix for SHA-256; with the 32-byte hash after it, the block is 19 + 32 = 51
// bytes, as the 31 length byte plus two says.
const Bytes SHA256_HEADER = hex("3031300D060960864801650304020105000420");

class DialectSignature : public ::testing::Test {
protected:
    uint16_t sw(CardSimulator& card, const Bytes& command) { return card.transmit(command).sw(); }

    // The public key of the certificate in EF `fid` of the current DF.
    PkeyPtr certificateKey(CardSimulator& card, uint16_t fid) {
        // SELECT by file identifier under the current DF, with P2 0C asking for no answer data, so
        // the caller must have selected the application before.
        EXPECT_EQ(sw(card, Bytes{0x00, 0xA4, 0x02, 0x0C, 0x02, uint8_t(fid >> 8), uint8_t(fid)}), 0x9000);
        const Bytes der = readCurrentFile(card);
        const unsigned char* p = der.data();
        // d2i_X509 parses one certificate from the front of the read bytes; any bytes after it are
        // not looked at.
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        EXPECT_NE(x, nullptr) << "no certificate in " << std::hex << fid;
        if (x == nullptr) return PkeyPtr();
        // X509_get_pubkey gives its own reference to the key, so the certificate can be freed here
        // while the key lives on in the PkeyPtr.
        PkeyPtr key(X509_get_pubkey(x));
        X509_free(x);
        return key;
    }

    // ECDSA r||s over `hash`, checked with the EC key.
    void expectEcdsa(EVP_PKEY* key, const Bytes& hash, const Bytes& signature) {
        // The card returns r and s as two 32-byte halves; OpenSSL verifies the DER SEQUENCE form,
        // so both halves become BIGNUMs and are encoded again.
        ASSERT_EQ(signature.size(), 64u);
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // set0 hands both BIGNUMs to sig, so ECDSA_SIG_free on the next lines frees them too.
        ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
        ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
        // No digest is set on the context, so the signature is checked against the hash bytes
        // exactly as given.
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), der, size_t(length), hash.data(), hash.size()), 1);
        OPENSSL_free(der);
    }

    // RSA PKCS#1 v1.5: the signature opens to exactly `expected` (a DigestInfo or any
    // other signed bytes).
    void expectRsaRecovers(EVP_PKEY* key, const Bytes& signature, const Bytes& expected) {
        CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
        // verify_recover runs the public RSA operation and strips the type-1 padding, giving back
        // the bytes the card signed; comparing them whole shows whether the card added a
        // DigestInfo header or not.
        ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        // 512 bytes holds the result for keys up to 4096 bits; length comes back as the real size.
        Bytes out(512);
        size_t length = out.size();
        ASSERT_EQ(EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size()), 1);
        out.resize(length);
        EXPECT_EQ(hexOf(out), hexOf(expected));
    }

    // The signature of the SicSig key as the card classes make it: verification,
    // SELECT, PSO COMPUTE DIGITAL SIGNATURE without MSE.
    void sicSigSignature(const CardProfile& profile, uint8_t pinReference, const std::string& pin) {
        CardSimulator card(profile);
        ASSERT_EQ(sw(card, hex("00A4040C07D0400000220001")), 0x9000);
        PkeyPtr key = certificateKey(card, dialect::EF_SIGNATURE_CERT);
        ASSERT_TRUE(key);
        ASSERT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
        // VERIFY with a format-2 PIN block, P2 being the profile's PIN reference.
        ASSERT_EQ(sw(card, shortApdu("002000" + hexOf({pinReference}), formatTwoBlock(pin), false)), 0x9000);
        // The application is selected again, this time with a trailing Le byte; the signature that
        // follows only passes if the PIN verification outlasts this reselection.
        ASSERT_EQ(sw(card, hex("00A4040C07D040000022000100")), 0x9000);
        const Bytes hash = digest(EVP_sha256(), "signed in SicSig");
        // PSO COMPUTE DIGITAL SIGNATURE with no MSE before it, so the card uses its own default
        // key; Le 00 asks for the whole signature.
        const SimResult r = card.transmit(shortApdu("002A9E9A", hash, true));
        ASSERT_EQ(r.sw(), 0x9000);
        expectEcdsa(key.get(), hash, r.data());
    }
};

TEST_F(DialectSignature, CardosSicSigEcdsa) {
    sicSigSignature(cardosProfile(TestPki::shared()), dialect::CARDOS_SIGNATURE_PIN, dialect::CARDOS_SIGNATURE_PIN_DIGITS);
}

TEST_F(DialectSignature, AcosidSicSigEcdsa) {
    sicSigSignature(acosidProfile(TestPki::shared()), dialect::ACOSID_SIGNATURE_PIN, dialect::ACOSID_SIGNATURE_PIN_DIGITS);
}

TEST_F(DialectSignature, CardosGewSigSignsTheDigestInfoAndDeciphers) {
    CardSimulator card(cardosProfile(TestPki::shared()));
    ASSERT_EQ(sw(card, shortApdu("00200001", formatTwoBlock(dialect::CARDOS_CARD_PIN_DIGITS), false)), 0x9000);
    ASSERT_EQ(sw(card, hex("00A4040C07D040000022000200")), 0x9000);
    PkeyPtr key = certificateKey(card, dialect::EF_ENCRYPTION_CERT);
    ASSERT_TRUE(key);
    ASSERT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    // MSE SET for signing (41 B6): 84 01 03 gives key reference 03 and 95 01 40 the usage
    // qualifier.
    ASSERT_EQ(sw(card, hex("002241B606840103950140")), 0x9000);
    // CardOS is sent the full 51-byte DigestInfo and signs it as it is, so the recovered block
    // must equal it.
    const Bytes digestInfo = cat(SHA256_HEADER, digest(EVP_sha256(), "signed in GewSig"));
    const SimResult r = card.transmit(shortApdu("002A9E9A", digestInfo, true));
    ASSERT_EQ(r.sw(), 0x9000);
    expectRsaRecovers(key.get(), r.data(), digestInfo);

    // Decipher of a cryptogram made with the certificate's key.
    const Bytes secret = hex("01529110E9A61CC35789427C9336AFD3");
    CtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    // 256 bytes fits the cryptogram of a 2048-bit key; encrypt writes the real length into length.
    Bytes cryptogram(256);
    size_t length = cryptogram.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cryptogram.data(), &length, secret.data(), secret.size()), 1);
    // MSE SET for deciphering (41 B8) with the same key reference 03 as the signature.
    ASSERT_EQ(sw(card, hex("002241B806840103950140")), 0x9000);
    // PSO DECIPHER (80 86) takes a padding indicator byte 00 before the cryptogram; 257 bytes of
    // data need the extended form.
    const SimResult plain = card.transmit(extendedApdu("002A8086", cat(Bytes{0x00}, cryptogram)));
    ASSERT_EQ(plain.sw(), 0x9000);
    EXPECT_EQ(hexOf(plain.data()), hexOf(secret));
}

TEST_F(DialectSignature, AcosidGewSigSignsTheHashByAlgorithmReference) {
    struct Case {
        const EVP_MD* md;
        uint8_t algorithm;
        std::string header;
    };
    // Each case pairs a digest with the ACOS-ID algorithm reference and the DigestInfo header the
    // card is expected to add itself; the card is only sent the bare hash.
    const Case cases[] = {
        {EVP_sha1(), dialect::ACOSID_ALG_SHA1, "3021300906052B0E03021A05000414"},
        {EVP_sha256(), dialect::ACOSID_ALG_SHA256, "3031300D060960864801650304020105000420"},
        {EVP_sha384(), dialect::ACOSID_ALG_SHA384, "3041300D060960864801650304020205000430"},
        {EVP_sha512(), dialect::ACOSID_ALG_SHA512, "3051300D060960864801650304020305000440"},
    };
    CardSimulator card(acosidProfile(TestPki::shared()));
    ASSERT_EQ(sw(card, hex("00A4040C07D0400000220002")), 0x9000);
    PkeyPtr key = certificateKey(card, dialect::EF_ENCRYPTION_CERT);
    ASSERT_TRUE(key);
    ASSERT_EQ(sw(card, shortApdu("00200003", formatTwoBlock(dialect::ACOSID_CARD_PIN_DIGITS), false)), 0x9000);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.algorithm));
        // MSE SET with an extra 80 01 object holding the algorithm: 84 01 85, 95 01 40 and 80 01
        // xx make the 9 bytes of Lc 09; hex() drops the space.
        ASSERT_EQ(sw(card, cat(hex("002241B609840185950140 8001"), Bytes{c.algorithm})), 0x9000);
        const Bytes hash = digest(c.md, "hash by reference");
        // The extended form is used although the hash would fit a short APDU.
        const SimResult r = card.transmit(extendedApdu("002A9E9A", hash));
        ASSERT_EQ(r.sw(), 0x9000);
        // The card puts the header chosen by the algorithm reference in front of the hash, so the
        // recovered block is header plus hash.
        expectRsaRecovers(key.get(), r.data(), cat(hex(c.header), hash));
    }
}

TEST_F(DialectSignature, AcosidGewSigRawBlock) {
    CardSimulator card(acosidProfile(TestPki::shared()));
    ASSERT_EQ(sw(card, hex("00A4040C07D0400000220002")), 0x9000);
    PkeyPtr key = certificateKey(card, dialect::EF_ENCRYPTION_CERT);
    ASSERT_TRUE(key);
    ASSERT_EQ(sw(card, shortApdu("00200003", formatTwoBlock(dialect::ACOSID_CARD_PIN_DIGITS), false)), 0x9000);
    // An MD5 and SHA-1 pair in the PKCS#1 type-1 block the card layer builds itself.
    const Bytes pair = cat(digest(EVP_md5(), "tls"), digest(EVP_sha1(), "tls"));
    // Type-1 block for a 256-byte modulus: 00 01, then 253 - 36 = 217 bytes FF, a 00, then the
    // 36-byte MD5 and SHA-1 pair; 2 + 217 + 1 + 36 = 256.
    Bytes blockBytes{0x00, 0x01};
    blockBytes.insert(blockBytes.end(), 253 - pair.size(), 0xFF);
    blockBytes.push_back(0x00);
    blockBytes.insert(blockBytes.end(), pair.begin(), pair.end());
    ASSERT_EQ(blockBytes.size(), 256u);
    // MSE SET whose 80 object holds four bytes (Lc 0C); with this reference the card signs the
    // sent block as it is, so recovering the signature yields just the pair.
    ASSERT_EQ(sw(card, hex("002241B60C840185950140 8004FF100000")), 0x9000);
    const SimResult r = card.transmit(extendedApdu("002A9E9A", blockBytes));
    ASSERT_EQ(r.sw(), 0x9000);
    expectRsaRecovers(key.get(), r.data(), pair);
}

}  // namespace
