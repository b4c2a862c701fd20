// Keys: MSE SET/RESTORE, PSO COMPUTE DIGITAL SIGNATURE / DECIPHER / ENCIPHER,
// INTERNAL AUTHENTICATE and GET CHALLENGE, with real keys through OpenSSL EVP.
#include <openssl/ecdsa.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>

#include "apdu.h"
#include "handlers.h"
#include "tlv.h"

namespace cardsim {

namespace {

// Deleter so that each EVP_PKEY_CTX made below is freed on every early return.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// EVP_PKEY_is_a gives 1 on a match. These checks decide which operations a card key may serve
// before OpenSSL is asked to do them.
bool isRsa(const CardKey& k) { return EVP_PKEY_is_a(k.key.get(), "RSA") == 1; }
bool isEc(const CardKey& k) { return EVP_PKEY_is_a(k.key.get(), "EC") == 1; }

// Private-key RSA operation on the input as it stands. No digest is set on the context, so
// RSA_PKCS1_PADDING applies type-1 padding to the given bytes, and RSA_NO_PADDING needs input
// exactly as long as the modulus. A failure at any step gives nullopt.
std::optional<Bytes> rsaSign(EVP_PKEY* key, int padding, const Bytes& input) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) {
        return std::nullopt;
    }
    size_t length = 0;
    // The first call, with a null buffer, only asks for the maximum size. The second call signs,
    // and length then holds the real size, which the resize below keeps.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()) <= 0) return std::nullopt;
    Bytes out(length);
    if (EVP_PKEY_sign(ctx.get(), out.data(), &length, input.data(), input.size()) <= 0) return std::nullopt;
    out.resize(length);
    return out;
}

// ECDSA over the given hash, as plain r||s of the order's size.
std::optional<Bytes> ecdsaSign(EVP_PKEY* key, const Bytes& hash) {
    // An empty hash is refused before OpenSSL is called.
    if (hash.empty()) return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return std::nullopt;
    size_t length = 0;
    // OpenSSL returns the ECDSA signature DER-encoded, so it is parsed back into r and s to build
    // the plain form.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()) <= 0) return std::nullopt;
    Bytes der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, hash.data(), hash.size()) <= 0) return std::nullopt;
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    if (sig == nullptr) return std::nullopt;
    // Width of r and of s is the key size rounded up to bytes. A 256-bit curve gives 32, so the
    // output is 64 bytes. BN_bn2binpad left-pads short values with zeros.
    const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
    Bytes out(size_t(half) * 2);
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), half) == half &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + half, half) == half;
    // Freed before the result check, so the failure path doesn't keep it.
    ECDSA_SIG_free(sig);
    if (!ok) return std::nullopt;
    return out;
}

// Same two-call size-then-operate pattern as rsaSign. The caller chooses the padding from the
// decipher template.
std::optional<Bytes> rsaDecrypt(EVP_PKEY* key, int padding, const Bytes& cryptogram) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) {
        return std::nullopt;
    }
    size_t length = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cryptogram.data(), cryptogram.size()) <= 0) return std::nullopt;
    Bytes out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, cryptogram.data(), cryptogram.size()) <= 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Public-key encryption, always with PKCS#1 v1.5 padding, whatever algorithm the encipher template
// names.
std::optional<Bytes> rsaEncrypt(EVP_PKEY* key, const Bytes& plain) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        return std::nullopt;
    }
    size_t length = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) <= 0) return std::nullopt;
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size()) <= 0) return std::nullopt;
    out.resize(length);
    return out;
}

// The key and algorithm of a security template; 6985 when no key was set.
const CardKey* templateKey(const CardSimulator::State& s, const SecurityTemplate& t, uint16_t& error) {
    // Checks in order: a template with no key gives 6985, then a reference not among the card's
    // keys gives 6A88. On success error is left untouched.
    if (!t.key) {
        error = 0x6985;
        return nullptr;
    }
    auto it = s.keys.find(*t.key);
    if (it == s.keys.end()) {
        error = 0x6A88;
        return nullptr;
    }
    return &it->second;
}

// Falls back to the key's default when the template names no algorithm, or names one absent from
// the profile's table.
Algorithm templateAlgorithm(const CardProfile& profile, const SecurityTemplate& t, const CardKey& key) {
    if (t.algorithm) {
        auto it = profile.algorithms.find(*t.algorithm);
        if (it != profile.algorithms.end()) return it->second;
    }
    return key.defaultAlgorithm;
}

// Signature with a given key and operation: checks the PIN, signs, and uses up a
// single-use verification.
Response signWithCardKey(CardSimulator::State& s, const CardKey& key, Algorithm algorithm, const Bytes& input) {
    // The PIN check comes before the key-type checks, so an unverified PIN gives 6982 even when
    // the algorithm doesn't fit the key.
    if (!accessAllowed(s, key.pin)) return statusOnly(0x6982);
    std::optional<Bytes> signature;
    switch (algorithm) {
        case Algorithm::RsaPkcs1:
            if (!isRsa(key)) return statusOnly(0x6985);
            signature = rsaSign(key.key.get(), RSA_PKCS1_PADDING, input);
            break;
        case Algorithm::RsaRaw:
            if (!isRsa(key)) return statusOnly(0x6985);
            signature = rsaSign(key.key.get(), RSA_NO_PADDING, input);
            break;
        case Algorithm::EcdsaPlain:
            if (!isEc(key)) return statusOnly(0x6985);
            signature = ecdsaSign(key.key.get(), input);
            break;
        // A decipher algorithm can't produce a signature with any key.
        case Algorithm::RsaPkcs1Decrypt:
            return statusOnly(0x6985);
    }
    // Any OpenSSL failure is 6A80, for example raw RSA input that isn't the modulus length. A
    // failed signature keeps the verification.
    if (!signature) return statusOnly(0x6A80);
    // Reached only after a successful signature. A key whose PIN has no entry in s.pins loses
    // nothing.
    auto pin = s.pins.find(key.pin);
    if (pin != s.pins.end() && pin->second.def.singleUse) s.verified.erase(key.pin);
    return Response{*signature, 0x9000};
}

// Signature (PSO CDS and INTERNAL AUTHENTICATE) with the key of a security template.
Response signWithTemplate(CardSimulator::State& s, const CardProfile& profile, const SecurityTemplate& t,
                          const Bytes& input) {
    uint16_t error = 0;
    const CardKey* key = templateKey(s, t, error);
    if (key == nullptr) return statusOnly(error);
    return signWithCardKey(s, *key, templateAlgorithm(profile, t, *key), input);
}

}  // namespace

// Signs with a key named directly, without the security environment, under the same PIN and
// single-use rules.
Response signWithKey(CardSimulator::State& s, uint8_t keyReference, Algorithm algorithm, const Bytes& input) {
    auto it = s.keys.find(keyReference);
    if (it == s.keys.end()) return statusOnly(0x6A88);
    return signWithCardKey(s, it->second, algorithm, input);
}

Response handleManageSecurityEnvironment(CardSimulator::State& s, const CardProfile& profile, const Command& c) {
    // Empties all four templates, whatever P2 is.
    if (c.p1 == 0xF3) {  // RESTORE: the one environment, emptied
        s.signature = s.decipher = s.encipher = s.authentication = {};
        return statusOnly(0x9000);
    }
    SecurityTemplate* t = nullptr;
    // P1/P2 selects the template: 41 B6 signature, 41 B8 decipher, 81 B8 encipher, 41 A4
    // authentication.
    if (c.p1 == 0x41 && c.p2 == 0xB6) t = &s.signature;
    else if (c.p1 == 0x41 && c.p2 == 0xB8) t = &s.decipher;
    else if (c.p1 == 0x81 && c.p2 == 0xB8) t = &s.encipher;
    else if (c.p1 == 0x41 && c.p2 == 0xA4) t = &s.authentication;
    else return statusOnly(0x6A86);

    // Built from scratch, so a SET replaces the whole template and any tag left out clears that
    // part. Every check runs before the assignment, so a refused SET leaves the old template.
    SecurityTemplate next;
    auto keyRef = findTlv(c.data, 0x84);
    // Tag 84 wins over 83. The last byte of the value is the reference, so 84 02 00 81 names key
    // 81.
    if (!keyRef) keyRef = findTlv(c.data, 0x83);
    if (keyRef) {
        if (keyRef->empty()) return statusOnly(0x6A80);
        next.key = keyRef->back();
        if (!s.keys.count(*next.key)) return statusOnly(0x6A88);
    }
    if (auto alg = findTlv(c.data, 0x80)) {
        if (alg->size() != 1 || !profile.algorithms.count(alg->front())) return statusOnly(0x6A80);
        next.algorithm = alg->front();
    }
    // Data holding neither tag is refused, but empty data empties the template.
    if (!c.data.empty() && !keyRef && !next.algorithm) return statusOnly(0x6A80);
    *t = next;
    return statusOnly(0x9000);
}

Response handlePerformSecurityOperation(CardSimulator::State& s, const CardProfile& profile, const Command& c) {
    // For example P1 9E and P2 9A give 0x9E9A, COMPUTE DIGITAL SIGNATURE. 80 86 is DECIPHER and 86
    // 80 is ENCIPHER.
    const uint16_t p1p2 = uint16_t(c.p1 << 8 | c.p2);
    if (p1p2 == 0x9E9A) {
        if (c.data.empty()) return statusOnly(0x6700);
        return signWithTemplate(s, profile, s.signature, c.data);
    }
    if (p1p2 == 0x8086) {
        uint16_t error = 0;
        const CardKey* key = templateKey(s, s.decipher, error);
        if (key == nullptr) return statusOnly(error);
        if (!isRsa(*key)) return statusOnly(0x6985);
        if (!accessAllowed(s, key->pin)) return statusOnly(0x6982);
        // The first byte must be the padding indicator 00, and at least one cryptogram byte must
        // follow it.
        if (c.data.size() < 2 || c.data[0] != 0x00) return statusOnly(0x6A80);  // padding indicator 00
        const Bytes cryptogram(c.data.begin() + 1, c.data.end());
        const Algorithm alg = templateAlgorithm(profile, s.decipher, *key);
        // Only RsaRaw means no padding. Every other algorithm, including the default
        // RsaPkcs1Decrypt, removes PKCS#1 padding.
        const int padding = alg == Algorithm::RsaRaw ? RSA_NO_PADDING : RSA_PKCS1_PADDING;
        auto plain = rsaDecrypt(key->key.get(), padding, cryptogram);
        if (!plain) return statusOnly(0x6A80);
        // Unlike signing, deciphering leaves a single-use verification in place.
        return Response{*plain, 0x9000};
    }
    if (p1p2 == 0x8680) {
        uint16_t error = 0;
        // Enciphering uses only the public operation and asks for no verified PIN.
        const CardKey* key = templateKey(s, s.encipher, error);
        if (key == nullptr) return statusOnly(error);
        if (!isRsa(*key)) return statusOnly(0x6985);
        if (c.data.empty()) return statusOnly(0x6700);
        auto cryptogram = rsaEncrypt(key->key.get(), c.data);
        if (!cryptogram) return statusOnly(0x6A80);
        // The result gets the padding indicator 00 in front, the same layout DECIPHER takes as
        // input.
        Bytes out{0x00};
        out.insert(out.end(), cryptogram->begin(), cryptogram->end());
        return Response{out, 0x9000};
    }
    return statusOnly(0x6A86);
}

Response handleInternalAuthenticate(CardSimulator::State& s, const CardProfile& profile, const Command& c) {
    if (c.p1 != 0x00 || c.p2 != 0x00) return statusOnly(0x6A86);
    if (c.data.empty()) return statusOnly(0x6700);
    // Signs the challenge with the authentication template's key, under the same PIN and
    // single-use rules as a signature.
    return signWithTemplate(s, profile, s.authentication, c.data);
}

Response handleGetChallenge(const Command& c) {
    if (c.p1 != 0x00 || c.p2 != 0x00) return statusOnly(0x6A86);
    // Le is required, and its value c.ne is the number of random bytes returned. A data field is
    // refused.
    if (!c.hasLe || !c.data.empty()) return statusOnly(0x6700);
    Bytes challenge(c.ne);
    // If the random generator fails, the answer is 6F00 and no bytes are returned.
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) return statusOnly(0x6F00);
    return Response{challenge, 0x9000};
}

}  // namespace cardsim
