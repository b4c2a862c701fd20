/*
 * Reads PSS mechanism parameters, builds the EMSA-PSS block that the card's raw RSA operation
 * signs, and checks PSS signatures in software. readPssParameters picks the PSS_HASHES row whose
 * digest name and length the other functions use. modulusBits and pssFits size the block, and
 * encodePssWithRandomSalt draws a salt before calling encodePss. Every digest, random byte and key
 * context comes from moduleCryptoContext, and the unique_ptr deleters free each OpenSSL object on
 * every return path.
 */
#include "cryptoki/rsa_pss.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "support/crypto_context.h"
#include "support/public_key_import.h"

namespace {

struct PssHash {
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const char* name;
    size_t length;
};
// Each supported hash is accepted only with the MGF1 of the same hash; lengths are digest sizes in
// bytes.
constexpr PssHash PSS_HASHES[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, "SHA1", 20},
    {CKM_SHA256, CKG_MGF1_SHA256, "SHA256", 32},
    {CKM_SHA384, CKG_MGF1_SHA384, "SHA384", 48},
    {CKM_SHA512, CKG_MGF1_SHA512, "SHA512", 64},
};
// The salt limit equals the largest digest size in the table (SHA-512, 64 bytes).
constexpr size_t LONGEST_HASH = 64;

struct FreeMd {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Hash of the concatenation of `parts`, with `md`; false when OpenSSL fails.
bool hashOf(EVP_MD* md, std::initializer_list<std::pair<const uint8_t*, size_t>> parts, uint8_t* out) {
    std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return false;
    // Empty parts are skipped, so an empty salt never hands a null pointer to EVP_DigestUpdate.
    for (const auto& [bytes, length] : parts)
        if (length != 0 && EVP_DigestUpdate(ctx.get(), bytes, length) != 1)
            return false;
    return EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// Length in bytes of the encoded message for a modulus of `bits` bits (emBits = bits - 1).
size_t encodedLength(size_t bits) {
    // For 2048 bits, emBits is 2047 and the result is 256 bytes; for 2049 bits it is also 256, one
    // byte less than the modulus.
    return bits == 0 ? 0 : (bits - 1 + 7) / 8;
}

}  // namespace

bool readPssParameters(const CK_MECHANISM& mechanism, PssParameters* out, const char** reason) {
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
        *reason = "PSS parameters missing or of the wrong size.";
        return false;
    }
    CK_RSA_PKCS_PSS_PARAMS given;
    // The parameters are copied into a local before they are read, so the application's buffer
    // does not need to be aligned.
    std::memcpy(&given, mechanism.pParameter, sizeof(given));
    for (const PssHash& h : PSS_HASHES) {
        if (h.hash != given.hashAlg)
            continue;
        if (given.mgf != h.mgf) {
            *reason = "PSS mask generation does not use the hash of the signature.";
            return false;
        }
        if (given.sLen > LONGEST_HASH) {
            *reason = "PSS salt too long.";
            return false;
        }
        *out = PssParameters{h.hash, h.name, h.length, static_cast<size_t>(given.sLen)};
        return true;
    }
    *reason = "PSS hash not supported.";
    return false;
}

// Leading zero bytes are skipped; for 00 C5 followed by 255 more bytes, the result is 8*255 + 8 =
// 2048. An empty or all-zero modulus gives 0, which pssFits then rejects.
size_t modulusBits(const CBuffer& modulus) {
    size_t at = 0;
    while (at < modulus.size() && modulus[at] == 0)
        ++at;
    if (at == modulus.size())
        return 0;
    size_t bits = 8 * (modulus.size() - at - 1);
    for (uint8_t top = modulus[at]; top != 0; top >>= 1)
        ++bits;
    return bits;
}

bool pssFits(const PssParameters& parameters, size_t bits) {
    // For 2048 bits, SHA-256 and a 32-byte salt: 256 >= 32 + 32 + 2 holds.
    return encodedLength(bits) >= parameters.hashLength + parameters.saltLength + 2;
}

bool encodePss(const PssParameters& parameters, size_t bits, const CBuffer& hash, const CBuffer& salt,
               CBuffer& block) {
    block.clear();
    const size_t hLen = parameters.hashLength;
    if (parameters.digestName == nullptr || hash.size() != hLen || salt.size() != parameters.saltLength ||
        !pssFits(parameters, bits))
        return false;
    OSSL_LIB_CTX* context = moduleCryptoContext();
    std::unique_ptr<EVP_MD, FreeMd> md(
        context != nullptr ? EVP_MD_fetch(context, parameters.digestName, nullptr) : nullptr);
    // The fetched digest must have the table's length, because every offset below is computed from
    // hLen.
    if (!md || static_cast<size_t>(EVP_MD_get_size(md.get())) != hLen)
        return false;

    const size_t emLen = encodedLength(bits);
    // For 2048 bits and SHA-256: 256 - 32 - 1 = 223 bytes.
    const size_t dbLen = emLen - hLen - 1;
    // H = Hash(00 x 8 || mHash || salt)
    const uint8_t zeros[8] = {};
    uint8_t h[EVP_MAX_MD_SIZE];
    if (!hashOf(md.get(), {{zeros, sizeof(zeros)}, {hash.data(), hLen}, {salt.data(), salt.size()}}, h))
        return false;
    // DB = 00 .. 00 || 01 || salt, masked with MGF1(H)
    std::vector<uint8_t> db(dbLen, 0x00);
    // pssFits guarantees dbLen >= salt length + 1, so the 01 separator always lands inside db,
    // right before the salt.
    db[dbLen - salt.size() - 1] = 0x01;
    if (!salt.empty())
        std::memcpy(db.data() + dbLen - salt.size(), salt.data(), salt.size());
    uint8_t mask[EVP_MAX_MD_SIZE];
    // MGF1 hashes H with a big-endian counter and XORs hLen bytes per round; 223 bytes with
    // SHA-256 take seven rounds, the last using 31 bytes.
    for (uint32_t counter = 0, done = 0; done < dbLen; ++counter) {
        const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                              static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        if (!hashOf(md.get(), {{h, hLen}, {c, sizeof(c)}}, mask))
            return false;
        for (size_t i = 0; i < hLen && done < dbLen; ++i, ++done)
            db[done] ^= mask[i];
    }
    // The bits above emBits = bits - 1 are zero.
    db[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - (bits - 1)));

    // k is the modulus length in bytes, so k - emLen is 0 or 1 leading zero byte.
    const size_t k = (bits + 7) / 8;
    std::vector<uint8_t> out;
    out.reserve(k);
    out.insert(out.end(), k - emLen, 0x00);
    out.insert(out.end(), db.begin(), db.end());
    out.insert(out.end(), h, h + hLen);
    out.push_back(0xBC);
    block = CBuffer(std::move(out));
    return true;
}

bool encodePssWithRandomSalt(const PssParameters& parameters, size_t bits, const CBuffer& hash,
                             CBuffer& block) {
    block.clear();
    std::vector<uint8_t> salt(parameters.saltLength);
    OSSL_LIB_CTX* context = moduleCryptoContext();
    // A zero salt length skips RAND_bytes_ex, but a missing context still fails.
    if (context == nullptr || (!salt.empty() && RAND_bytes_ex(context, salt.data(), salt.size(), 0) != 1))
        return false;
    return encodePss(parameters, bits, hash, CBuffer(std::move(salt)), block);
}

bool pssSignatureValid(const PssParameters& parameters, const CBuffer& modulus, const CBuffer& exponent,
                       const CBuffer& hash, const CBuffer& signature) {
    // The salt length is later passed to OpenSSL as an int, so larger values are refused here.
    if (parameters.digestName == nullptr || hash.size() != parameters.hashLength ||
        parameters.saltLength > static_cast<size_t>(INT_MAX))
        return false;
    // The error queue is emptied before and after, so failures in this check do not stay queued
    // for later OpenSSL callers.
    ERR_clear_error();
    PublicKeyPtr key = importRsaPublicKey(modulus, exponent);
    if (!key)
        return false;
    std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx> ctx(
        EVP_PKEY_CTX_new_from_pkey(moduleCryptoContext(), key.get(), nullptr));
    // These strings are mutable copies because OSSL_PARAM_construct_utf8_string takes char*; a
    // size of 0 lets OpenSSL use the string's own length.
    char pss[] = OSSL_PKEY_RSA_PAD_MODE_PSS;
    char* digest = const_cast<char*>(parameters.digestName);
    int saltLength = static_cast<int>(parameters.saltLength);
    const OSSL_PARAM settings[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, pss, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, &saltLength),
        OSSL_PARAM_construct_end(),
    };
    // The verification runs over the hash, not the message, with the salt length fixed to the
    // parameters' value.
    const bool valid =
        ctx && EVP_PKEY_verify_init_ex(ctx.get(), settings) == 1 &&
        EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    ERR_clear_error();
    return valid;
}
