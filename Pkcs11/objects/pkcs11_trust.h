// PKCS11Trust: an NSS trust record for one certificate object. Its serial number,
// issuer and SHA-1 hash start unknown and are taken from the certificate object when
// first asked for (which may read the certificate from the card).
#pragma once

#include "objects/nss_trust.h"
#include "objects/pkcs11_object.h"

class PKCS11Trust : public PKCS11Object {
public:
    // `certificate` is not owned; the token keeps it alive as long as the trust record,
    // or calls forgetCertificate() first.
    PKCS11Trust(const char* label, PKCS11Object* certificate, CK_ULONG serverAuth, CK_ULONG clientAuth,
                CK_ULONG emailProtection, CK_ULONG codeSigning);
    size_t getSize() const override { return sizeof(*this); }

    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override;

    // The certificate object is going away: the unknown values stay unknown.
    void forgetCertificate() { m_certificate = nullptr; }

private:
    // Issuer, serial number and SHA-1 hash from the certificate object, when it has
    // all of value, issuer and serial number.
    void fillFromCertificate();

    PKCS11Object* m_certificate;
};
