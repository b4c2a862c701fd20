// PKCS11SessionPublicKey: a public key an application creates in a session for software
// verification, from a creation template or from a certificate object.
#pragma once

#include "objects/pkcs11_public_key.h"

class PKCS11SessionPublicKey : public PKCS11PublicKey {
public:
    // Takes the label, key type, usage flags and RSA parts of the template (nothing
    // else), then computes CKA_ID from modulus and exponent.
    PKCS11SessionPublicKey(CK_KEY_TYPE type, const KeyUsage& usage, const CK_ATTRIBUTE* attributes, CK_ULONG count);
    // The RSA public values of the certificate object's CKA_VALUE.
    PKCS11SessionPublicKey(CK_KEY_TYPE type, const KeyUsage& usage, PKCS11Object& certificate);
    size_t getSize() const override { return sizeof(*this); }
};
