// The card's keys against OpenSSL: signatures verified with the public keys of the
// certificates read from the card, and decipher / encipher round trips.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cardsim_test_util.h"

using namespace cardsim;
using namespace cardsim_test;

namespace {

// Deleters that pass each OpenSSL object to its own free function, so the unique_ptr aliases below
// release certificates, keys and key contexts on every return path, including a failed ASSERT.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Builds an extended-length case 4 APDU from the header, a 0x00 marker, Lc as two big-endian
// bytes, the data, then Le 00 00 for the largest answer. A 257-byte body gives Lc 01 01. This form
// is needed because a short Lc stops at 255 bytes, which is too few for a 256-byte RSA block. Only
// the low 16 bits of the size are kept, so data must stay under 65536 bytes.
Bytes extendedApdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    Bytes out{cla, ins, p1, p2, 0x00, uint8_t(data.size() >> 8), uint8_t(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
}

// Hashes with OpenSSL's one-shot digest. A failure is only recorded as a non-fatal expectation,
// and in that case the 32-byte buffer comes back zero-filled.
Bytes sha256(const Bytes& message) {
    Bytes hash(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), hash.data(), &length, EVP_sha256(), nullptr), 1);
    return hash;
}

// Each test gets a new simulator on the generic profile, built from the process-wide test PKI.
// SetUp selects the application first, so the file IDs and key references the tests use resolve
// inside it.
class CardSimCrypto : public ::testing::Test {
protected:
    CardSimulator card{genericProfile(TestPki::shared())};

    void SetUp() override { selectApplication(card); }

    // Reads a whole transparent EF of the application in 256-byte steps, as a card
    // layer does with short APDUs.
    Bytes readFile(uint16_t fid) {
        // SELECT with P1 02 picks an EF by its two-byte ID, high byte first. P2 0C asks for no
        // response data.
        EXPECT_EQ(sw(card, apdu(0x00, 0xA4, 0x02, 0x0C, {uint8_t(fid >> 8), uint8_t(fid)})), 0x9000);
        Bytes content;
        for (;;) {
            // READ BINARY puts the current offset in P1-P2, high byte first, and Le 00 asks for up
            // to 256 bytes. After two full reads, the third read starts at offset 512, so it
            // carries P1 02 P2 00.
            const SimResult r = send(card, Bytes{0x00, 0xB0, uint8_t(content.size() >> 8), uint8_t(content.size()), 0x00});
            // Any status other than 9000 or 6282 ends the loop without keeping data. 6282 (end of
            // file reached before Le bytes) carries the last short piece, which is appended before
            // stopping. A file whose length is a multiple of 256 ends only when the read past its
            // end gives some other status.
            if (r.sw() != 0x9000 && r.sw() != 0x6282) break;
            const Bytes data = r.data();
            content.insert(content.end(), data.begin(), data.end());
            if (r.sw() == 0x6282) break;
        }
        return content;
    }

    // Reads the DER certificate from the EF and parses it, with d2i_X509 advancing p past what it
    // consumed. On a parse failure the pointer is null, so callers ASSERT on it before use.
    X509Ptr certificate(uint16_t fid) {
        const Bytes der = readFile(fid);
        const unsigned char* p = der.data();
        X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
        EXPECT_TRUE(cert) << "no certificate in " << std::hex << fid;
        return cert;
    }

    // Runs MSE SET, then PSO COMPUTE DIGITAL SIGNATURE (2A 9E 9A) over the input with Le 00.
    // Status failures are only expectations, so the returned data may be empty, and callers check
    // its size.
    Bytes sign(const Bytes& mse, const Bytes& input) {
        EXPECT_EQ(sw(card, mse), 0x9000);
        const SimResult r = send(card, apdu(0x00, 0x2A, 0x9E, 0x9A, input, 0));
        EXPECT_EQ(r.sw(), 0x9000);
        return r.data();
    }
};

}  // namespace

// Each leaf certificate's signature must verify with the CA certificate's public key.
// X509_check_issued also compares the CA's subject with the leaf's issuer. The last check compares
// the bytes on the card with the DER the PKI generated, so the file must be served unchanged.
TEST_F(CardSimCrypto, CertificatesOnTheCardFormAChainToTheCa) {
    X509Ptr ca = certificate(generic::EF_CA_CERT);
    X509Ptr signature = certificate(generic::EF_SIGNATURE_CERT);
    X509Ptr encryption = certificate(generic::EF_ENCRYPTION_CERT);
    ASSERT_TRUE(ca && signature && encryption);
    EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
    EXPECT_EQ(X509_verify(signature.get(), caKey), 1);
    EXPECT_EQ(X509_verify(encryption.get(), caKey), 1);
    EXPECT_EQ(X509_check_issued(ca.get(), signature.get()), X509_V_OK);
    EXPECT_TRUE(EVP_PKEY_is_a(X509_get0_pubkey(signature.get()), "EC"));
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(encryption.get())), 2048);
    EXPECT_EQ(readFile(generic::EF_ENCRYPTION_CERT), TestPki::shared().encryptionCertificate);
}

TEST_F(CardSimCrypto, EcdsaSignatureIsPlainRAndSAndVerifiesWithTheCertificateKey) {
    X509Ptr cert = certificate(generic::EF_SIGNATURE_CERT);
    ASSERT_TRUE(cert);
    // The EC key needs the signature PIN. MSE SET with template B6 names key 84 in tag 84 and the
    // algorithm in tag 80.
    ASSERT_EQ(sw(card, apdu(0x00, 0x20, 0x00, generic::SIGNATURE_PIN, generic::SIGNATURE_PIN_VALUE)), 0x9000);
    const Bytes hash = sha256(Bytes{'s', 'i', 'g', 'n', ' ', 'm', 'e'});
    // The card signs the 32-byte hash as given. For this 256-bit key it answers r then s, each
    // padded to 32 bytes, 64 bytes in all.
    const Bytes signature = sign(hex("0022 41B6 06 840184 800104"), hash);
    ASSERT_EQ(signature.size(), 64u);

    // OpenSSL verifies ECDSA only in DER, so r (first 32 bytes) and s (last 32) are rebuilt into
    // an ECDSA_SIG and encoded. set0 hands both BIGNUMs to sig, which frees them with itself. der
    // is allocated by i2d and freed at the end of the test.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    CtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(cert.get()), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    // EVP_PKEY_verify takes the hash directly and does not hash it again, matching what the card
    // signed.
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), der, size_t(derLength), hash.data(), hash.size()), 1);
    Bytes otherHash = hash;
    // Flipping the lowest bit of the first hash byte must make the same signature fail.
    otherHash[0] ^= 1;
    EXPECT_NE(EVP_PKEY_verify(ctx.get(), der, size_t(derLength), otherHash.data(), otherHash.size()), 1);
    OPENSSL_free(der);
}

TEST_F(CardSimCrypto, RsaSignaturesOverDigestInfoAndRawInputVerify) {
    X509Ptr cert = certificate(generic::EF_ENCRYPTION_CERT);
    ASSERT_TRUE(cert);
    EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
    ASSERT_EQ(sw(card, apdu(0x00, 0x20, 0x00, generic::CARD_PIN, generic::CARD_PIN_VALUE)), 0x9000);
    const Bytes message{'p', 'a', 'y', ' ', '1', '0', '0'};
    // The DigestInfo is the 19-byte SHA-256 header followed by the 32-byte hash, 51 bytes in all.
    const Bytes digestInfo = concat(hex("3031300d060960864801650304020105000420"), sha256(message));

    // PKCS#1 v1.5: the card pads the DigestInfo; OpenSSL verifies message + SHA-256.
    const Bytes signature = sign(hex("0022 41B6 06 840185 800102"), digestInfo);
    // A 2048-bit modulus gives 256-byte signatures.
    ASSERT_EQ(signature.size(), 256u);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // DigestVerify hashes the message itself. With the key's default PKCS#1 v1.5 padding, it
    // checks the signature against its own DigestInfo.
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, publicKey), 1);
    EXPECT_EQ(EVP_DigestVerify(md, signature.data(), signature.size(), message.data(), message.size()), 1);
    EVP_MD_CTX_free(md);

    // INTERNAL AUTHENTICATE with the same key gives the same (deterministic) signature.
    ASSERT_EQ(sw(card, hex("0022 41A4 06 840185 800102")), 0x9000);
    // PKCS#1 v1.5 signing has no random part, so an equal output shows that INTERNAL AUTHENTICATE
    // (template A4) used the same key and padding.
    const SimResult auth = send(card, apdu(0x00, 0x88, 0x00, 0x00, digestInfo, 0));
    ASSERT_EQ(auth.sw(), 0x9000);
    EXPECT_EQ(auth.data(), signature);

    // Raw: the public operation gives the input back.
    Bytes block(256, 0x00);
    block[1] = 0x01;
    std::fill(block.begin() + 2, block.end() - 40, 0xFF);
    ASSERT_EQ(sw(card, hex("0022 41B6 06 840185 800103")), 0x9000);
    const SimResult raw = send(card, extendedApdu(0x00, 0x2A, 0x9E, 0x9A, block));
    ASSERT_EQ(raw.sw(), 0x9000);
    // verify_recover with no padding only applies the public exponent and returns the whole
    // 256-byte result, which must equal the block byte for byte.
    CtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    Bytes recovered(256);
    size_t length = recovered.size();
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &length, raw.data().data(), raw.data().size()), 1);
    EXPECT_EQ(Bytes(recovered.begin(), recovered.begin() + long(length)), block);
    // Raw input must have the modulus length.
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, Bytes(32, 1), 0)), 0x6A80);
}

TEST_F(CardSimCrypto, DecipherRecoversWhatTheCertificateKeyEncrypted) {
    X509Ptr cert = certificate(generic::EF_ENCRYPTION_CERT);
    ASSERT_TRUE(cert);
    Bytes secret(32);
    // Each run uses a fresh random 32-byte secret, which is then encrypted with PKCS#1 v1.5 under
    // the certificate key into a 256-byte cryptogram.
    ASSERT_EQ(RAND_bytes(secret.data(), int(secret.size())), 1);
    CtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(cert.get()), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    Bytes cryptogram(256);
    size_t length = cryptogram.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cryptogram.data(), &length, secret.data(), secret.size()), 1);

    // DECIPHER (2A 80 86) takes a padding indicator byte 00 before the cryptogram, 257 bytes in
    // all, so it goes as an extended APDU. MSE SET with template B8 selects key 85 and algorithm
    // 0A.
    const Bytes command = extendedApdu(0x00, 0x2A, 0x80, 0x86, concat({0x00}, cryptogram));
    ASSERT_EQ(sw(card, hex("0022 41B8 06 840185 80010A")), 0x9000);
    // Before the card PIN is verified, the same command is refused with 6982 (security status not
    // satisfied). After VERIFY, it returns the secret with the padding removed.
    EXPECT_EQ(sw(card, command), 0x6982);
    ASSERT_EQ(sw(card, apdu(0x00, 0x20, 0x00, generic::CARD_PIN, generic::CARD_PIN_VALUE)), 0x9000);
    const SimResult r = send(card, command);
    ASSERT_EQ(r.sw(), 0x9000);
    EXPECT_EQ(r.data(), secret);

    // A damaged cryptogram or a missing padding indicator is refused.
    Bytes damaged = cryptogram;
    // A flipped top bit in the first cryptogram byte and the indicator 01 in place of 00 both give
    // 6A80.
    damaged[0] ^= 0x80;
    EXPECT_EQ(sw(card, extendedApdu(0x00, 0x2A, 0x80, 0x86, concat({0x00}, damaged))), 0x6A80);
    EXPECT_EQ(sw(card, extendedApdu(0x00, 0x2A, 0x80, 0x86, concat({0x01}, cryptogram))), 0x6A80);

    // ENCIPHER with the public half, then DECIPHER: the round trip on the card.
    ASSERT_EQ(sw(card, hex("0022 81B8 03 840185")), 0x9000);
    const SimResult enciphered = send(card, apdu(0x00, 0x2A, 0x86, 0x80, secret, 0));
    ASSERT_EQ(enciphered.sw(), 0x9000);
    ASSERT_EQ(enciphered.data().size(), 257u);
    EXPECT_EQ(enciphered.data()[0], 0x00);
    const SimResult back = send(card, extendedApdu(0x00, 0x2A, 0x80, 0x86, enciphered.data()));
    ASSERT_EQ(back.sw(), 0x9000);
    EXPECT_EQ(back.data(), secret);
}

TEST_F(CardSimCrypto, SecurityEnvironmentErrors) {
    const Bytes hash(32, 0x22);
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x6985);  // no key set
    EXPECT_EQ(sw(card, hex("0022 41B6 03 840199")), 0x6A88);             // no such key
    EXPECT_EQ(sw(card, hex("0022 41B6 06 840184 8001EE")), 0x6A80);      // no such algorithm
    // A template tag of 00 in P2 is refused as wrong P1-P2 (6A86).
    EXPECT_EQ(sw(card, hex("0022 4100 03 840184")), 0x6A86);
    ASSERT_EQ(sw(card, apdu(0x00, 0x20, 0x00, generic::SIGNATURE_PIN, generic::SIGNATURE_PIN_VALUE)), 0x9000);
    // MSE accepts algorithm 02 with the EC key 84. The mismatch is caught only when signing, with
    // 6985.
    EXPECT_EQ(sw(card, hex("0022 41B6 06 840184 800102")), 0x9000);
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x6985);  // RSA algorithm, EC key
    // Setting key 84 with no algorithm is accepted, so the environment is filled again before
    // RESTORE.
    EXPECT_EQ(sw(card, hex("0022 41B6 03 840184")), 0x9000);
    EXPECT_EQ(sw(card, hex("0022 F3 01")), 0x9000);  // RESTORE empties the environment
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x6985);
    // P1-P2 80 80 with the environment emptied is refused as wrong P1-P2.
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x80, 0x80, hash, 0)), 0x6A86);
}

// Two PKI builds on the same folder must load identical keys for every role, and the CA key must
// differ from the signature key. The folder name carries the process ID, so parallel runs don't
// share a cache. The folder is removed at the end.
TEST(CardSimPki, KeysComeFromTheCacheOnceGenerated) {
    const std::string folder = ::testing::TempDir() + "cardsim_keys_" + std::to_string(::getpid());
    const TestPki first = TestPki::create(folder);
    const TestPki second = TestPki::create(folder);
    EXPECT_EQ(EVP_PKEY_eq(first.encryptionKey.get(), second.encryptionKey.get()), 1);
    EXPECT_EQ(EVP_PKEY_eq(first.signatureKey.get(), second.signatureKey.get()), 1);
    EXPECT_EQ(EVP_PKEY_eq(first.caKey.get(), second.caKey.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(first.caKey.get(), first.signatureKey.get()), 1);
    std::filesystem::remove_all(folder);
}

TEST(CardSimPki, GenericAtrHasAValidCheckByte) {
    CardSimulator card(genericProfile(TestPki::shared()));
    const Bytes atr = card.atr();
    ASSERT_GE(atr.size(), 3u);
    // TS 3B is the direct convention. The XOR check starts at T0, because TS is not part of the
    // TCK sum. A second reset must give the same ATR.
    EXPECT_EQ(atr[0], 0x3B);
    uint8_t check = 0;
    for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0);  // T=1 is offered, so TCK is present and makes the XOR zero
    EXPECT_EQ(card.reset(), atr);
}
