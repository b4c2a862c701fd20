#include "objects/rsa_key_id.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "support/crypto_context.h"

namespace {

struct Free {
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

Owned<EVP_PKEY> rsaPublicKey(const CBuffer& modulus, const CBuffer& exponent) {
    OSSL_LIB_CTX* context = moduleCryptoContext();
    if (context == nullptr || modulus.empty() || exponent.empty()) return nullptr;
    Owned<BIGNUM> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    Owned<BIGNUM> e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(context, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return Owned<EVP_PKEY>(key);
}

}  // namespace

bool rsaPublicKeyDer(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* der) {
    der->clear();
    Owned<EVP_PKEY> key = rsaPublicKey(modulus, exponent);
    if (!key) return false;
    // "type-specific" is PKCS#1 RSAPublicKey, not the SubjectPublicKeyInfo around it.
    Owned<OSSL_ENCODER_CTX> encoder(OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_PUBLIC_KEY, "DER",
                                                                  "type-specific", nullptr));
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
        OSSL_ENCODER_to_data(encoder.get(), &bytes, &length) != 1) {
        return false;
    }
    der->assign(bytes, bytes + length);
    OPENSSL_free(bytes);
    return true;
}

bool rsaKeyIdentifier(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* id) {
    std::vector<uint8_t> der;
    id->clear();
    return rsaPublicKeyDer(modulus, exponent, &der) && moduleDigest("SHA1", der.data(), der.size(), id);
}
