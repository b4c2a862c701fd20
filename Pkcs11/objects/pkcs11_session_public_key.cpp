/*
 * Builds a session RSA public key for software verification in one of two ways. From a template,
 * it takes selected attributes and computes CKA_ID from the modulus and exponent; from a
 * certificate object, it decodes the RSA values out of that object's CKA_VALUE. Both constructors
 * hand the base no card, an empty file and application identifier, and SESSION_KID.
 */
#include "objects/pkcs11_session_public_key.h"

#include <vector>

#include "objects/certificate.h"
#include "objects/rsa_key_id.h"
#include "support/trace.h"

namespace {

constexpr uint32_t SESSION_KID = 0xFFFFFFFFu;

// CKA_TOKEN and CKA_ID are absent, so a template cannot turn the key into a token object or set
// its identifier.
bool takenFromTemplate(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_LABEL: case CKA_KEY_TYPE: case CKA_ENCRYPT: case CKA_VERIFY: case CKA_VERIFY_RECOVER: case CKA_WRAP:
    case CKA_MODULUS: case CKA_MODULUS_BITS: case CKA_PUBLIC_EXPONENT:
        return true;
    default:
        return false;
    }
}

// A missing entry, or one without a value, gives an empty buffer.
CBuffer valueOf(const CK_ATTRIBUTE* entry) {
    if (entry == nullptr || attributeValueUnknown(entry) || entry->pValue == nullptr) return {};
    return CBuffer(static_cast<const uint8_t*>(entry->pValue), entry->ulValueLen);
}

}  // namespace

PKCS11SessionPublicKey::PKCS11SessionPublicKey(CK_KEY_TYPE type, const KeyUsage& usage,
                                               const CK_ATTRIBUTE* attributes, CK_ULONG count)
    : PKCS11PublicKey(nullptr, SESSION_KID, CFID(), CAID(), nullptr, type, usage, true) {
    // Created by an application: a session object, which C_DestroyObject may remove.
    setBool(CKA_TOKEN, false);
    for (CK_ULONG i = 0; attributes != nullptr && i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        if (!takenFromTemplate(a.type) || a.ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH) continue;
        if (a.pValue == nullptr && a.ulValueLen != 0) continue;
        set(a.type, a.pValue, a.ulValueLen);
    }
    std::vector<uint8_t> id;
    // When no identifier can be computed, for example with no modulus in the template, CKA_ID
    // stays as the base constructor set it.
    if (rsaKeyIdentifier(valueOf(find(CKA_MODULUS)), valueOf(find(CKA_PUBLIC_EXPONENT)), &id)) {
        set(CKA_ID, id.data(), id.size());
    }
}

PKCS11SessionPublicKey::PKCS11SessionPublicKey(CK_KEY_TYPE type, const KeyUsage& usage, PKCS11Object& certificate)
    : PKCS11PublicKey(nullptr, SESSION_KID, CFID(), CAID(), nullptr, type, usage, true) {
    // Created by an application: a session object, which C_DestroyObject may remove.
    setBool(CKA_TOKEN, false);
    const CBuffer value = valueOf(certificate.get(CKA_VALUE));
    CCertificate decoded(value.data(), value.size());
    CBuffer exponent;
    // The checks run in order, each only after the one before it succeeded; any failure is only
    // logged, and the object is still built without the RSA values.
    if (value.empty() || decoded.empty() || decoded.getPublicExponent(exponent) != CARD_OK ||
        !setRsaFromCertificate(decoded, exponent)) {
        logTrace(this, "PKCS11SessionPublicKey", "Error on decoding certificate.\n", 0, 0);
    }
}
