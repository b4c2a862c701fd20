/*
 * Serves a card key object's attributes, filling in public key values on the first request for an
 * unknown one. RSA values come either from reading the modulus file on the card or from a
 * certificate's modulus, in both cases with the F4_EXPONENT bytes as exponent. setRsaPublicValues
 * then sets the modulus, its size, the exponent and a CKA_ID from rsaKeyIdentifier. For EC keys,
 * the point is taken only from a certificate by setPointFromCert; readPublicKey merely reports
 * whether it is already there.
 */
#include "objects/pkcs11_key.h"

#include <vector>

#include "card/pkcs11_scard.h"
#include "objects/certificate.h"
#include "objects/certificate_attributes.h"
#include "objects/rsa_key_id.h"
#include "support/answer_forms.h"
#include "support/trace.h"

const uint8_t P256_EC_PARAMS[10] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

namespace {

const uint8_t F4_EXPONENT[4] = {0x00, 0x01, 0x00, 0x01};

}  // namespace

CK_ATTRIBUTE* PKCS11Key::get(CK_ATTRIBUTE_TYPE type) {
    logTracef(this, "get", 0, 0, "Type: 0x%08x.\n", static_cast<unsigned>(type));
    CK_ATTRIBUTE* entry = PKCS11Object::get(type);
    // An unknown entry triggers readPublicKey. If that fails, or leaves the entry unknown, nullptr
    // is returned rather than a placeholder.
    if (entry != nullptr && attributeValueUnknown(entry)) {
        logTrace(this, "get", "read Public Key.\n", 0, 0);
        entry = readPublicKey() ? PKCS11Object::get(type) : nullptr;
        if (entry != nullptr && attributeValueUnknown(entry)) entry = nullptr;
    }
    traceRequestedValue(this, entry, "Printing Buffer too small.\n", 0);
    return entry;
}

CK_KEY_TYPE PKCS11Key::keyType() const {
    const CK_ATTRIBUTE* entry = find(CKA_KEY_TYPE);
    // A missing entry, or one of the wrong size, reads as CKK_VENDOR_DEFINED, which readPublicKey
    // treats as unreadable.
    if (entry == nullptr || entry->pValue == nullptr || entry->ulValueLen != sizeof(CK_KEY_TYPE)) {
        return CKK_VENDOR_DEFINED;
    }
    return *static_cast<const CK_KEY_TYPE*>(entry->pValue);
}

bool PKCS11Key::readPublicKey() {
    switch (keyType()) {
    case CKK_RSA:
        if (!m_modulus.empty() && !m_exponent.empty()) {
            logTrace(this, "readPublicKey", "public RSA key already read.\n", 4, 0);
            return true;
        }
        return readRsaModulus();
    case CKK_EC:
        // EC points are never read from the card here; an empty m_ecPoint fails until
        // setPointFromCert has run.
        if (m_ecPoint.empty()) return false;
        logTrace(this, "readPublicKey", "public ECDSA key already read.\n", 4, 0);
        return true;
    default:
        return false;
    }
}

bool PKCS11Key::readRsaModulus() {
    if (m_card == nullptr) return false;
    // When the card is not logged in, the key's application is selected first; when it is logged
    // in, the directory is not changed.
    if (m_card->isLoggedin() == 0 && m_card->changeDirectory(m_application) != CARD_OK) return false;
    uint32_t length = 0;
    if (m_card->getKeyLength(m_application, m_kid, length) != CARD_OK) return false;
    const int32_t handle = m_card->open(m_file);
    // From here on, the handle is closed on every path.
    if (handle < 0) return false;
    CBuffer modulus;
    // Exactly `length` bytes must come back; a short read fails.
    bool ok = m_card->getKeyLength(m_application, m_kid, length) == CARD_OK && length > 0 &&
              m_card->read(handle, modulus, static_cast<int32_t>(length)) == static_cast<int32_t>(length);
    ok = ok && setRsaPublicValues(modulus, CBuffer(F4_EXPONENT, sizeof(F4_EXPONENT)));
    m_card->close(handle);
    return ok && !m_modulus.empty() && !m_exponent.empty();
}

bool PKCS11Key::setRsaPublicValues(const CBuffer& modulus, const CBuffer& exponent) {
    std::vector<uint8_t> id;
    // The identifier is computed before any member changes, so a failure leaves earlier values in
    // place.
    if (modulus.empty() || !rsaKeyIdentifier(modulus, exponent, &id)) return false;
    m_modulus = modulus;
    m_exponent = exponent;
    set(CKA_MODULUS, modulus.data(), modulus.size());
    // The bit count comes from the byte count; for example, a 256-byte modulus gives 2048.
    setULong(CKA_MODULUS_BITS, static_cast<CK_ULONG>(8 * modulus.size()));
    set(CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size());
    set(CKA_ID, id.data(), id.size());
    return true;
}

bool PKCS11Key::setRsaFromCertificate(const CCertificate& certificate, const CBuffer& exponent) {
    CBuffer modulus;
    if (certificate.empty() || certificate.getModulus(modulus) != CARD_OK) return false;
    return setRsaPublicValues(modulus, exponent);
}

bool PKCS11Key::setPointFromCert(const uint8_t* der, size_t length) {
    // A null pointer is given length 0, so the parser is never pointed at missing bytes.
    CCertificate certificate(der, der == nullptr ? 0 : length);
    if (der == nullptr || length == 0 || certificate.empty()) {
        logTrace(this, "setPointFromCert", "invalid / empty certificate.\n", 0, 0);
        return false;
    }
    if (keyType() == CKK_RSA) return setRsaFromCertificate(certificate, CBuffer(F4_EXPONENT, sizeof(F4_EXPONENT)));
    CBuffer bits;
    // The public key bits must be an uncompressed point, with first byte 04. m_ecPoint keeps X and
    // Y without that byte, and CKA_EC_POINT gets the same when answerForms asks for no DER
    // wrapping.
    if (certificate.getRepresentation(CCertificate::getPublicKeyBits, bits) != CARD_OK || bits.size() < 2 ||
        bits[0] != 0x04) {
        return false;
    }
    m_ecPoint.assign(bits.data() + 1, bits.size() - 1);
    if (!answerForms().derEcPoint) {
        set(CKA_EC_POINT, m_ecPoint.data(), m_ecPoint.size());
        return true;
    }
    // The DER OCTET STRING of the uncompressed point: 04, length, 04 X Y.
    CBuffer octetString;
    octetString.append(0x04);
    // Short form below 128: for example, a 65-byte point gives 04 41 04 X Y. Sizes from 128 to 255
    // use the 0x81 form: for example, 133 bytes gives 04 81 85 followed by the point.
    if (bits.size() < 0x80) {
        octetString.append(static_cast<uint8_t>(bits.size()));
    } else if (bits.size() <= 0xFF) {
        octetString.append(0x81);
        octetString.append(static_cast<uint8_t>(bits.size()));
    } else {
        return false;  // no curve of this module has a point that long
    }
    octetString.append(bits.data(), bits.size());
    set(CKA_EC_POINT, octetString.data(), octetString.size());
    return true;
}
