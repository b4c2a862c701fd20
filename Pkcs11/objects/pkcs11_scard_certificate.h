// PKCS11SCardCertificate: a certificate in an elementary file on the card. Its value is
// read from the card when asked for (again on every value request unless the machine
// value CacheCertificates is "YES") and can be written back with the write PIN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "card/card_ids.h"
#include "card/pin_descriptor.h"
#include "objects/pkcs11_object.h"

class CPKCS11SCard;

class PKCS11SCardCertificate : public PKCS11Object {
public:
    // `card` is not owned. A write descriptor whose block length (word 10) is 0 means the
    // certificate cannot be written. An invisible certificate has the hidden class.
    PKCS11SCardCertificate(const char* label, bool visible, bool modifiable, const PinDescriptor& writePin,
                           const CFID& file, const CAID& application, CPKCS11SCard* card, size_t maxSize);
    size_t getSize() const override { return sizeof(*this); }

    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override;
    // Replaces the value and the derived attributes by those of `der` (its DER length
    // taken from the header, never beyond `length`); with `write` also writes it to the
    // card. 1 on success, 0 for too long or unparsable bytes or a failed write.
    virtual int setCertificate(const uint8_t* der, size_t length, bool write);
    // Writes a new CKA_VALUE that was stored with set() to the card: 1 or 0.
    virtual int commitValue(const CK_ATTRIBUTE* attribute);

    // Reads the certificate from the card and sets the value and the derived attributes.
    bool readCertificate();
    size_t maxSize() const { return m_maxSize; }

private:
    bool readFromFile(CBuffer& bytes);
    // Value, serial number (bytes alone), issuer, subject, identifier, e-mail address.
    bool takeCertificate(const uint8_t* der, size_t length);
    int writeCertificate();

    PinDescriptor m_writePin;
    CFID m_file;
    CAID m_application;
    CPKCS11SCard* m_card;
    size_t m_maxSize;
};
