// PKCS11Certificate: a certificate an application creates in a session. It keeps the
// label and the DER value of the creation template and derives the other values from
// the DER value when they are first asked for.
#pragma once

#include "objects/pkcs11_object.h"

class PKCS11Certificate : public PKCS11Object {
public:
    // Takes CKA_LABEL and CKA_VALUE from the template; other attributes are ignored.
    PKCS11Certificate(const CK_ATTRIBUTE* attributes, CK_ULONG count);
    size_t getSize() const override { return sizeof(*this); }

    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override;

private:
    // Serial number (DER form), issuer, subject and identifier from CKA_VALUE.
    void derive();
};
