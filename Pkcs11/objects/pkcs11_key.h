// PKCS11Key: what public and private keys share. The key's reference on the card, the
// file of its public key and the application to select, the card (not owned; null for
// session keys), and the public values once known. Public values come from the key's
// certificate or, for RSA keys, from the card (read on the first request of a value).
#pragma once

#include <cstdint>

#include "card/card_ids.h"
#include "objects/pkcs11_object.h"
#include "support/buffer.h"

class CPKCS11SCard;
class CCertificate;

// DER OID of the curve P-256, the value of CKA_EC_PARAMS.
extern const uint8_t P256_EC_PARAMS[10];

class PKCS11Key : public PKCS11Object {
public:
    PKCS11Key(uint32_t kid, const CFID& file, const CAID& application, CPKCS11SCard* card)
        : m_kid(kid), m_file(file), m_application(application), m_card(card) {}
    size_t getSize() const override { return sizeof(*this); }

    // A value entry present without value makes the key read its public value first.
    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override;

    // RSA: modulus read from the key's file on the card unless already known; EC: only
    // succeeds when the point came from the certificate. False for other key types.
    bool readPublicKey();
    // The public value from the key's certificate (DER): the EC point (kept as X and Y;
    // CKA_EC_POINT is the DER OCTET STRING of the uncompressed point, or X and Y alone
    // when answerForms().derEcPoint is off), or the RSA modulus, exponent 00 01 00 01 and
    // the identifier. False when it cannot be decoded.
    bool setPointFromCert(const uint8_t* der, size_t length);

    uint32_t kid() const { return m_kid; }
    const CFID& file() const { return m_file; }
    const CAID& application() const { return m_application; }
    CPKCS11SCard* card() const { return m_card; }
    const CBuffer& modulus() const { return m_modulus; }
    const CBuffer& exponent() const { return m_exponent; }
    const CBuffer& ecPoint() const { return m_ecPoint; }

protected:
    CK_KEY_TYPE keyType() const;
    // Sets CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT and CKA_ID (SHA-1 of the DER
    // RSAPublicKey) and keeps the parts. False when the identifier cannot be built.
    bool setRsaPublicValues(const CBuffer& modulus, const CBuffer& exponent);
    // The certificate's modulus with `exponent`.
    bool setRsaFromCertificate(const CCertificate& certificate, const CBuffer& exponent);

private:
    bool readRsaModulus();

    uint32_t m_kid;
    CFID m_file;
    CAID m_application;
    CPKCS11SCard* m_card;
    CBuffer m_modulus, m_exponent, m_ecPoint;
};
