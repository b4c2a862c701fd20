/*
 * Builds a session generic secret key from the given bytes. Fixed defaults come first, and CKA_ID
 * is the SHA-1 digest of the key. The template may then override only the attributes that
 * takenFromTemplate lists, and CKA_NEVER_EXTRACTABLE is forced to false when the result is
 * extractable.
 */
#include "objects/pkcs11_secret_key.h"

#include <vector>

#include "support/crypto_context.h"

namespace {

// CKA_CLASS, CKA_ID, CKA_VALUE and CKA_VALUE_LEN are absent, so they always come from the key
// bytes.
bool takenFromTemplate(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_TOKEN: case CKA_PRIVATE: case CKA_MODIFIABLE: case CKA_LABEL: case CKA_KEY_TYPE: case CKA_DERIVE:
    case CKA_ENCRYPT: case CKA_DECRYPT: case CKA_VERIFY: case CKA_SIGN: case CKA_WRAP: case CKA_UNWRAP:
    case CKA_LOCAL: case CKA_SENSITIVE: case CKA_EXTRACTABLE: case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE:
        return true;
    default:
        return false;
    }
}

// Needs a value of at least one byte that is not CK_FALSE; a missing or empty value counts as
// false.
bool isTrue(const CK_ATTRIBUTE* entry) {
    return entry != nullptr && entry->pValue != nullptr && entry->ulValueLen >= 1 &&
           *static_cast<const CK_BBOOL*>(entry->pValue) != CK_FALSE;
}

}  // namespace

PKCS11SecretKey::PKCS11SecretKey(const CK_ATTRIBUTE* attributes, CK_ULONG count, const uint8_t* key,
                                 size_t length) {
    // A null key is taken as zero bytes, so CKA_VALUE is empty and CKA_VALUE_LEN is 0.
    if (key == nullptr) length = 0;
    setULong(CKA_CLASS, CKO_SECRET_KEY);
    setBool(CKA_TOKEN, false);
    setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setText(CKA_LABEL, SECRET_KEY_LABEL);
    setULong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
    for (CK_ATTRIBUTE_TYPE usage : {CKA_DERIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_VERIFY, CKA_SIGN, CKA_WRAP, CKA_UNWRAP}) {
        setBool(usage, false);
    }
    std::vector<uint8_t> id;
    // When no SHA-1 is available, CKA_ID stays without a value.
    if (moduleDigest("SHA1", key, length, &id)) {
        set(CKA_ID, id.data(), id.size());
    } else {
        setUnknown(CKA_ID);
    }
    setBool(CKA_LOCAL, false);
    set(CKA_VALUE, key, static_cast<CK_ULONG>(length));
    setULong(CKA_VALUE_LEN, static_cast<CK_ULONG>(length));
    setBool(CKA_SENSITIVE, false);
    setBool(CKA_EXTRACTABLE, true);
    setBool(CKA_ALWAYS_SENSITIVE, false);
    // The key was known outside the token before it came in.
    setBool(CKA_NEVER_EXTRACTABLE, false);
    for (CK_ULONG i = 0; attributes != nullptr && i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        // Entries marked with the unknown length are skipped, as is a null value with a nonzero
        // length; a null value of length 0 sets an empty value.
        if (!takenFromTemplate(a.type) || a.ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH) continue;
        if (a.pValue == nullptr && a.ulValueLen != 0) continue;
        set(a.type, a.pValue, a.ulValueLen);
    }
    // A key that can be taken out was never kept in: whatever the template said.
    if (isTrue(find(CKA_EXTRACTABLE)))
        setBool(CKA_NEVER_EXTRACTABLE, false);
}
