// PKCS11SecretKey: a generic secret key of the module's software ciphers, created in a
// session from a template and the key bytes.
#pragma once

#include "objects/pkcs11_object.h"

constexpr const char* SECRET_KEY_LABEL = "Generic Secret Key";

class PKCS11SecretKey : public PKCS11Object {
public:
    PKCS11SecretKey(const CK_ATTRIBUTE* attributes, CK_ULONG count, const uint8_t* key, size_t length);
    size_t getSize() const override { return sizeof(*this); }
};
