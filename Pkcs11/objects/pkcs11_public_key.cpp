/*
 * Gives a public key its fixed attribute set: class, flags, label, type and usage. Values that
 * come from the certificate or the card start out unknown.
 */
#include "objects/pkcs11_public_key.h"

PKCS11PublicKey::PKCS11PublicKey(const char* label, uint32_t kid, const CFID& file, const CAID& application,
                                 CPKCS11SCard* card, CK_KEY_TYPE type, const KeyUsage& usage, bool visible)
    : PKCS11Key(kid, file, application, card) {
    // A key that is not visible gets the vendor class CKO_HIDDEN_PUBLIC_KEY.
    setULong(CKA_CLASS, visible ? CKO_PUBLIC_KEY : CKO_HIDDEN_PUBLIC_KEY);
    setBool(CKA_TOKEN, true);
    setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setText(CKA_LABEL, label);
    setULong(CKA_KEY_TYPE, type);
    setBool(CKA_DERIVE, false);
    setBool(CKA_ENCRYPT, usage.encrypt);
    setBool(CKA_VERIFY, usage.verify);
    setBool(CKA_VERIFY_RECOVER, usage.verifyRecover);
    setBool(CKA_WRAP, usage.wrap);
    // RSA values start out unknown and are filled when first requested. EC has fixed P-256
    // parameters and a point that starts out unknown.
    if (type == CKK_RSA) {
        setUnknown(CKA_MODULUS);
        setUnknown(CKA_MODULUS_BITS);
        setUnknown(CKA_PUBLIC_EXPONENT);
    } else if (type == CKK_EC) {
        set(CKA_EC_PARAMS, P256_EC_PARAMS, sizeof(P256_EC_PARAMS));
        setUnknown(CKA_EC_POINT);
    }
    setUnknown(CKA_ID);
    setBool(CKA_LOCAL, false);
}
