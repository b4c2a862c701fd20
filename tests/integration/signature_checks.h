// Test helper: OpenSSL checks of the signatures a token made, against the public key of
// a certificate (DER) read through the module.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace signature_checks {

using Bytes = std::vector<uint8_t>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The public key of a DER certificate; null when it does not parse.
inline PkeyPtr publicKeyOf(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* key = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
    X509_free(cert);
    return PkeyPtr(key, EVP_PKEY_free);
}

// What a PKCS #1 v1.5 type-1 signature carries; empty when it does not verify.
inline Bytes rsaPayload(EVP_PKEY* key, const Bytes& signature) {
    Bytes out(512);
    size_t length = out.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.data(), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? length : 0);
    return out;
}

// The DER ECDSA-Sig-Value of an r || s signature (as PKCS#11 gives it).
inline Bytes derOf(const Bytes& signature) {
    const size_t half = signature.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// Whether the r || s `signature` is an ECDSA signature over `hash`.
inline bool ecdsaValid(EVP_PKEY* key, const Bytes& hash, const Bytes& signature) {
    const Bytes der = derOf(signature);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der.data(), der.size(), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace signature_checks
