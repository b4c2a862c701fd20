// PKCS11Flag: a data object holding one named byte (the "CP" flag of some cards).
#pragma once

#include "objects/pkcs11_object.h"

class PKCS11Flag : public PKCS11Object {
public:
    // Attributes in order: CKA_CLASS CKO_DATA, CKA_TOKEN, CKA_PRIVATE and CKA_MODIFIABLE
    // false, CKA_LABEL the name (unknown for a null name), CKA_VALUE the byte.
    PKCS11Flag(const char* name, uint8_t value);
    size_t getSize() const override { return sizeof(*this); }
};
