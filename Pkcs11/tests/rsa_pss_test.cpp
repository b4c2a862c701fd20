// RSA-PSS as the module forms it for cards that apply their key raw: the parameters an
// application passes, the EMSA-PSS block (signed here with the raw private key, as the
// card does, and checked by OpenSSL's own PSS verification) and the module's check of
// PSS signatures made by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "cardsim/test_pki.h"
#include "cryptoki/rsa_pss.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// One row per supported digest: its PKCS#11 mechanism, the MGF1 of the same function, the OpenSSL
// digest and its length in bytes; tests take mechanism and MGF1 from one row so they always match.
struct Hash {
    CK_MECHANISM_TYPE mechanism;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const EVP_MD* (*md)();
    size_t length;
};
const Hash HASHES[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, EVP_sha1, 20},
    {CKM_SHA256, CKG_MGF1_SHA256, EVP_sha256, 32},
    {CKM_SHA384, CKG_MGF1_SHA384, EVP_sha384, 48},
    {CKM_SHA512, CKG_MGF1_SHA512, EVP_sha512, 64},
};

// Builds the parameter structure and mechanism as an application passes them and reads them back.
// A refusal records a test failure with its reason and returns a default PssParameters.
PssParameters parameters(const Hash& hash, CK_ULONG saltLength) {
    CK_RSA_PKCS_PSS_PARAMS given{hash.mechanism, hash.mgf, saltLength};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_PSS, &given, sizeof(given)};
    PssParameters out;
    const char* reason = nullptr;
    EXPECT_TRUE(readPssParameters(mechanism, &out, &reason)) << (reason ? reason : "");
    return out;
}

// Deterministic bytes seed + 13·i modulo 256, e.g. seed 1 gives 01 0E 1B 28…; different seeds give
// different digests and salts.
Bytes pattern(size_t length, uint8_t seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(seed + 13 * i);
    return out;
}

CBuffer bufferOf(const Bytes& bytes) {
    return CBuffer(bytes.data(), bytes.size());
}

// The key's modulus and exponent as unsigned big-endian bytes.
void publicValues(EVP_PKEY* key, CBuffer& modulus, CBuffer& exponent) {
    // The ASSERTs return early from this void function, leaving the out buffers untouched;
    // BN_bn2bin writes the minimal big-endian form, so neither value has a leading zero byte.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "n", &n), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &e), 1);
    Bytes nb(BN_num_bytes(n)), eb(BN_num_bytes(e));
    BN_bn2bin(n, nb.data());
    BN_bn2bin(e, eb.data());
    BN_free(n);
    BN_free(e);
    modulus = bufferOf(nb);
    exponent = bufferOf(eb);
}

// What the card does: the raw private key applied to a block of the modulus length.
Bytes rawSign(EVP_PKEY* key, const CBuffer& block) {
    // With RSA_NO_PADDING the block must be exactly the key size; any failure gives an empty
    // result, which callers assert against.
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t length = out.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), out.data(), &length, block.data(), block.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

// OpenSSL's PSS check of `signature` over `hash`.
bool opensslAccepts(EVP_PKEY* key, const Hash& hash, int saltLength, const Bytes& digest,
                    const Bytes& signature) {
    // The && chain stops at the first failing call, so a setup failure reads as a rejection; the
    // input is the digest, not the message.
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), hash.md()) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), hash.md()) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), saltLength) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

// The same configuration as opensslAccepts, used to sign; an empty result means a step failed.
Bytes opensslSign(EVP_PKEY* key, const Hash& hash, int saltLength, const Bytes& digest) {
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t length = out.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), hash.md()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), hash.md()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), saltLength) != 1 ||
        EVP_PKEY_sign(ctx.get(), out.data(), &length, digest.data(), digest.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

PkeyPtr generatedKey(unsigned bits) {
    // EVP_RSA_gen gives null on failure; the caller checks the pointer.
    return PkeyPtr(EVP_RSA_gen(bits), EVP_PKEY_free);
}

TEST(RsaPss, ParametersAreChecked) {
    CK_RSA_PKCS_PSS_PARAMS good{CKM_SHA256, CKG_MGF1_SHA256, 32};
    const struct {
        const char* what;
        CK_RSA_PKCS_PSS_PARAMS params;
        bool nullPointer;
        CK_ULONG length;
    } refused[] = {
        {"no parameters", good, true, 0},
        {"shorter structure", good, false, sizeof(good) - 1},
        {"longer structure", good, false, sizeof(good) + 1},
        {"MGF1 of another hash", {CKM_SHA256, CKG_MGF1_SHA1, 32}, false, sizeof(good)},
        {"SHA-224 MGF", {CKM_SHA256, CKG_MGF1_SHA224, 32}, false, sizeof(good)},
        {"hash no TLS uses", {CKM_MD5, CKG_MGF1_SHA1, 16}, false, sizeof(good)},
        {"the mechanism itself as hash", {CKM_RSA_PKCS_PSS, CKG_MGF1_SHA256, 32}, false, sizeof(good)},
        {"salt longer than any hash", {CKM_SHA512, CKG_MGF1_SHA512, 65}, false, sizeof(good)},
        {"salt of all bits", {CKM_SHA_1, CKG_MGF1_SHA1, ~CK_ULONG(0)}, false, sizeof(good)},
    };
    for (const auto& c : refused) {
        // Two copies back the pointer, so the "longer structure" case with sizeof + 1 still points
        // into owned memory while its length is refused.
        CK_RSA_PKCS_PSS_PARAMS copy[2] = {c.params, c.params};
        CK_MECHANISM mechanism{CKM_RSA_PKCS_PSS, c.nullPointer ? nullptr : copy, c.length};
        PssParameters out;
        const char* reason = nullptr;
        EXPECT_FALSE(readPssParameters(mechanism, &out, &reason)) << c.what;
        // Every refusal must also name a reason.
        EXPECT_NE(reason, nullptr) << c.what;
    }
    for (const Hash& hash : HASHES) {
        // Each supported hash is accepted with salt 0, and the hash length read back matches the
        // table.
        const PssParameters p = parameters(hash, 0);
        EXPECT_EQ(p.hash, hash.mechanism);
        EXPECT_EQ(p.hashLength, hash.length);
        EXPECT_EQ(p.saltLength, 0u);
    }
}

TEST(RsaPss, RoomForHashAndSaltDependsOnTheModulus) {
    const PssParameters sha512 = parameters(HASHES[3], 64);
    // emLen = ceil((bits - 1) / 8) must hold hash, salt and two bytes.
    EXPECT_TRUE(pssFits(sha512, 2048));
    EXPECT_TRUE(pssFits(sha512, 8 * 129 + 2));   // emBits 1033: emLen 130 = 64 + 64 + 2
    EXPECT_FALSE(pssFits(sha512, 8 * 129 + 1));  // emBits 1032: emLen 129
    // Zero bits leave no room for anything.
    EXPECT_FALSE(pssFits(sha512, 0));

    // Counting starts at the first non-zero byte: the leading 0x00 is skipped, 0xC0 gives 8 bits
    // and 0x01 another 8, so 16.
    const uint8_t m2048[] = {0x00, 0xC0, 0x01};
    EXPECT_EQ(modulusBits(CBuffer(m2048, sizeof(m2048))), 16u);
    const uint8_t one[] = {0x01};
    EXPECT_EQ(modulusBits(CBuffer(one, 1)), 1u);
    EXPECT_EQ(modulusBits(CBuffer()), 0u);
}

TEST(RsaPss, BlocksSignedRawAreSignaturesOpenSslAccepts) {
    // The test bed's 2048-bit key, and keys whose bit count leaves the encoded message
    // one byte shorter than the modulus (1025) or uses the whole top byte (1032).
    PkeyPtr key1025 = generatedKey(1025);
    PkeyPtr key1032 = generatedKey(1032);
    ASSERT_TRUE(key1025 && key1032);
    EVP_PKEY* keys[] = {cardsim::TestPki::shared().encryptionKey.get(), key1025.get(), key1032.get()};
    for (EVP_PKEY* key : keys) {
        CBuffer modulus, exponent;
        publicValues(key, modulus, exponent);
        const size_t bits = modulusBits(modulus);
        SCOPED_TRACE(bits);
        for (const Hash& hash : HASHES) {
            SCOPED_TRACE(hash.length);
            const Bytes digest = pattern(hash.length, static_cast<uint8_t>(bits));
            // The encoded message length from bits − 1, e.g. 1025 bits give 128 bytes, 1032 bits
            // give 129.
            const size_t emLen = (bits - 1 + 7) / 8;
            // Salts 0, 20, the hash length and the largest that fits. E.g. with 1025 bits and
            // SHA-512 that is 128 − 64 − 2 = 62, while with 2048 bits and SHA-256 it is 222, above
            // 64 and skipped, as the parameter check refuses salts over 64.
            for (size_t salt : {size_t(0), size_t(20), hash.length, emLen - hash.length - 2}) {
                if (salt > 64)
                    continue;
                SCOPED_TRACE(salt);
                const PssParameters p = parameters(hash, salt);
                // Combinations that do not fit are skipped, e.g. 1025 bits with SHA-512 and salt
                // 64 need 130 bytes but have 128.
                if (!pssFits(p, bits))
                    continue;
                CBuffer block;
                ASSERT_TRUE(encodePssWithRandomSalt(p, bits, bufferOf(digest), block));
                // The block has the modulus length, so for 1025 bits it is 129 bytes, one more
                // than the encoded message, as the raw key needs.
                ASSERT_EQ(block.size(), (bits + 7) / 8);
                // 0xBC is the EMSA-PSS trailer byte.
                EXPECT_EQ(block[block.size() - 1], 0xBC);
                const Bytes signature = rawSign(key, block);
                ASSERT_FALSE(signature.empty());
                EXPECT_TRUE(opensslAccepts(key, hash, static_cast<int>(salt), digest, signature));
                EXPECT_TRUE(pssSignatureValid(p, modulus, exponent, bufferOf(digest), bufferOf(signature)));
                // Another hash, or a salt length the signer did not use, does not verify.
                Bytes other = digest;
                // One flipped bit of the digest must make both checks fail.
                other[0] ^= 0x01;
                EXPECT_FALSE(opensslAccepts(key, hash, static_cast<int>(salt), other, signature));
                EXPECT_FALSE(pssSignatureValid(p, modulus, exponent, bufferOf(other), bufferOf(signature)));
            }
        }
    }
}

TEST(RsaPss, SaltMakesEachBlockNewAndAFixedSaltIsDeterministic) {
    const PssParameters p = parameters(HASHES[1], 32);
    const CBuffer digest = bufferOf(pattern(32, 1));
    CBuffer a, b;
    // Two random salts give two different blocks, while one fixed salt repeated gives the same
    // block.
    ASSERT_TRUE(encodePssWithRandomSalt(p, 2048, digest, a));
    ASSERT_TRUE(encodePssWithRandomSalt(p, 2048, digest, b));
    EXPECT_FALSE(a == b);
    const CBuffer salt = bufferOf(pattern(32, 9));
    ASSERT_TRUE(encodePss(p, 2048, digest, salt, a));
    ASSERT_TRUE(encodePss(p, 2048, digest, salt, b));
    EXPECT_TRUE(a == b);
    // Inputs that do not fit give no block.
    EXPECT_FALSE(encodePss(p, 2048, bufferOf(pattern(31, 1)), salt, a));
    EXPECT_TRUE(a.empty());
    // A salt of 31 bytes does not match the salt length 32 the parameters name.
    EXPECT_FALSE(encodePss(p, 2048, digest, bufferOf(pattern(31, 9)), a));
    // 520 bits give an encoded length of 65 bytes, one short of 32 + 32 + 2.
    EXPECT_FALSE(encodePss(p, 8 * 65, digest, salt, a));
}

TEST(RsaPss, SignaturesOfOpenSslAreCheckedWithTheirParameters) {
    EVP_PKEY* key = cardsim::TestPki::shared().encryptionKey.get();
    CBuffer modulus, exponent;
    publicValues(key, modulus, exponent);
    for (const Hash& hash : HASHES) {
        SCOPED_TRACE(hash.length);
        const Bytes digest = pattern(hash.length, 3);
        // OpenSSL signs with a salt as long as the hash, so only parameters with that salt length
        // verify.
        const Bytes signature = opensslSign(key, hash, static_cast<int>(hash.length), digest);
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(pssSignatureValid(parameters(hash, hash.length), modulus, exponent, bufferOf(digest),
                                      bufferOf(signature)));
        EXPECT_FALSE(
            pssSignatureValid(parameters(hash, 0), modulus, exponent, bufferOf(digest), bufferOf(signature)));
        Bytes tampered = signature;
        // Changing one bit of the signature must fail the check.
        tampered[10] ^= 0x40;
        EXPECT_FALSE(pssSignatureValid(parameters(hash, hash.length), modulus, exponent, bufferOf(digest),
                                       bufferOf(tampered)));
        // A digest of another length is no input of these parameters.
        EXPECT_FALSE(pssSignatureValid(parameters(hash, hash.length), modulus, exponent,
                                       bufferOf(pattern(hash.length + 1, 3)), bufferOf(signature)));
    }
}

}  // namespace
