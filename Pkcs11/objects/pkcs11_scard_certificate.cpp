/*
 * A certificate stored in a card file. For each CKA_VALUE request, get() drops the cached value
 * unless CacheCertificates is set. readUnknownValue then refills it through readCertificate, which
 * reads the DER inside a card transaction. takeCertificate sets the value and the attributes
 * derived from it. Writing goes through setCertificate or commitValue, which check the size before
 * calling writeCertificate. writeCertificate asks for the write PIN when the card is not logged
 * in, verifies it and writes the stored CKA_VALUE to the file.
 */
#include "objects/pkcs11_scard_certificate.h"

#include <string>

#include "card/card_reader_link.h"
#include "card/pin_block.h"
#include "card/card_transaction.h"
#include "card/pkcs11_scard.h"
#include "objects/certificate.h"
#include "objects/certificate_attributes.h"
#include "support/direct_settings.h"
#include "support/trace.h"

namespace {

constexpr int LEVEL = 4;

}  // namespace

PKCS11SCardCertificate::PKCS11SCardCertificate(const char* label, bool visible, bool modifiable,
                                               const PinDescriptor& writePin, const CFID& file,
                                               const CAID& application, CPKCS11SCard* card, size_t maxSize)
    : m_writePin(writePin), m_file(file), m_application(application), m_card(card), m_maxSize(maxSize) {
    setCertificateAttributeSet(*this, visible ? CKO_CERTIFICATE : CKO_HIDDEN_CERTIFICATE, true, modifiable, label, true);
}

CK_ATTRIBUTE* PKCS11SCardCertificate::get(CK_ATTRIBUTE_TYPE type) {
    static const char* const M = "get";
    logTracef(this, M, LEVEL, 0, "Type: 0x%08x.\n", static_cast<unsigned>(type));
    CK_ATTRIBUTE* entry = PKCS11Object::get(type);
    // The entry is fetched first and only then marked unknown, so the read below runs again for
    // this very request.
    if (entry != nullptr && type == CKA_VALUE && !isYes("CacheCertificates")) {
        logTrace(this, M, "clear cached certificate.\n", LEVEL, 0);
        setUnknown(CKA_VALUE);
    }
    // readCertificate is passed in as the way to fill an entry whose value is unknown.
    entry = readUnknownValue(*this, entry, type, [this] { return readCertificate(); }, LEVEL);
    traceRequestedValue(this, entry, "Logging Buffer too small.\n", LEVEL);
    return entry;
}

bool PKCS11SCardCertificate::readCertificate() {
    logTrace(this, "readCertificate", "start readCertificate.\n", LEVEL, 0);
    if (m_card == nullptr) return false;
    // The transaction spans the select, open, read and close in readFromFile.
    CardTransaction transaction(m_card);
    if (!transaction.ok()) return false;
    CBuffer bytes;
    // takeCertificate runs only when the whole file content was read.
    return readFromFile(bytes) && takeCertificate(bytes.data(), bytes.size());
}

bool PKCS11SCardCertificate::readFromFile(CBuffer& bytes) {
    // The file is opened inside the certificate's application, so that application is selected
    // first.
    if (m_card->changeDirectory(m_application) != CARD_OK) return false;
    const int32_t handle = m_card->open(m_file);
    if (handle < 0) return false;
    // The first 4 bytes are the SEQUENCE tag and a two-byte length.
    bool ok = m_card->read(handle, bytes, 4) == 4 && bytes.size() == 4;
    if (ok && (bytes[0] != 0x30 || bytes[1] != 0x82)) {
        // Only the two-byte long form: the short forms are too small for a certificate,
        // and 30 83 would announce 64 KB and more, beyond what a card file holds.
        logTrace(this, "readCertificate", "Certificate invalid.\n", 0, 0);
        ok = false;
    }
    if (ok) {
        // The length comes from the header, e.g. 30 82 04 A1 gives 4*256 + 0xA1 = 1185, so 1189
        // bytes in all.
        const int32_t rest = bytes[2] * 256 + bytes[3];
        CBuffer body;
        // Length 0 would mean "to the end of the file".
        if (rest > 0 && m_card->read(handle, body, rest) != rest) ok = false;
        // The body is appended after the header, so `bytes` holds the whole DER. This also happens
        // when the read falls short, but ok is then false.
        bytes.append(body.data(), body.size());
    }
    // The handle is closed on every path once the open has succeeded.
    m_card->close(handle);
    return ok;
}

bool PKCS11SCardCertificate::takeCertificate(const uint8_t* der, size_t length) {
    CCertificate certificate(CCertificate::FromHeader{}, der, length);
    if (certificate.empty()) return false;
    // The stored length is the DER length from the header, not `length`: a 1189-byte certificate
    // in a 2048-byte buffer is stored as 1189 bytes.
    if (!set(CKA_VALUE, der, static_cast<CK_ULONG>(certificate.getDerLength()))) return false;
    if (!setDerivedAttributes(*this, certificate, SerialForm::Bytes)) return false;
    CBuffer mail;
    // The e-mail address is optional; when it cannot be read the certificate still counts as
    // taken.
    if (certificate.getSubjectAltName(mail) == CARD_OK) set(CKA_NSS_EMAIL, mail.data(), static_cast<CK_ULONG>(mail.size()));
    return true;
}

int PKCS11SCardCertificate::setCertificate(const uint8_t* der, size_t length, bool write) {
    static const char* const M = "setCertificate";
    if (length > m_maxSize) {
        logTrace(this, M, "error writing Certificate: maxsize exceeded.\n", 0, 0);
        return 0;
    }
    // The attributes are replaced before any write, so when writing fails the object keeps the new
    // value.
    if (der == nullptr || !takeCertificate(der, length)) {
        logTrace(this, M, "invalid / empty certificate.\n", 0, 0);
        return 0;
    }
    if (!write) return 1;
    logTrace(this, M, "writing Certificate.\n", LEVEL, 0);
    return writeCertificate();
}

int PKCS11SCardCertificate::commitValue(const CK_ATTRIBUTE* attribute) {
    static const char* const M = "set";
    if (attribute == nullptr) return 0;
    if (objectTraceWanted(LEVEL)) {
        std::string hex;
        if (traceableValue(attribute, &hex)) logTracef(this, M, LEVEL, 0, "Value: %s.\n", hex.c_str());
        else logTrace(this, M, "Logging Buffer too small.\n", LEVEL, 0);
    }
    // The attribute only decides whether a write happens; writeCertificate writes the CKA_VALUE
    // already stored in the object.
    if (attribute->type != CKA_VALUE || attribute->pValue == nullptr || attributeValueUnknown(attribute)) return 0;
    if (attribute->ulValueLen > m_maxSize) {
        logTrace(this, M, "error writing Certificate: maxsize exceeded.\n", 0, 0);
        return 0;
    }
    logTrace(this, M, "writing Certificate.\n", LEVEL, 0);
    return writeCertificate();
}

int PKCS11SCardCertificate::writeCertificate() {
    static const char* const M = "writeCertificate";
    logTrace(this, M, "PKCS11SCardCertificate::writeCertificate.\n", LEVEL, 0);
    // A block length of 0 marks a certificate that cannot be written.
    if (m_writePin[PinDescriptor::BlockLength] == 0) {
        logTrace(this, M, "pin descriptor is invalid.\n", 0, 0);
        return 0;
    }
    const CK_ATTRIBUTE* value = find(CKA_VALUE);
    if (m_card == nullptr || value == nullptr || value->pValue == nullptr || attributeValueUnknown(value) ||
        value->ulValueLen > m_maxSize) {
        logTrace(this, M, "PKCS11SCardCertificate::writeCertificate end.\n", LEVEL, 0);
        return 0;
    }
    const CBuffer data(static_cast<const uint8_t*>(value->pValue), value->ulValueLen);
    std::string pin;
    bool ok = true;
    // A logged-in card needs no verification. Otherwise the PIN is asked for in software only when
    // the reader cannot verify securely; with a keypad, `pin` stays empty for performVerification.
    const bool loggedIn = m_card->isLoggedin() != 0;
    CCardReaderLink* reader = m_card->getReader();
    if (!loggedIn && reader != nullptr && !reader->isVerifySecure()) {
        ok = reader->getSoftwarePin(m_writePin, pin) == CARD_OK;
    }
    if (ok) {
        CardTransaction transaction(m_card);
        // The select, the verification and the write all run inside one transaction.
        if (!transaction.ok() || m_card->changeDirectory(m_application) != CARD_OK) {
            logTrace(this, M, "error change Directory.\n", 0, 0);
            ok = false;
        } else if (!loggedIn && m_card->performVerification(m_writePin, pin) != CARD_OK) {
            logTrace(this, M, "error pin verification.\n", 0, 0);
            ok = false;
        }
        // The PIN is wiped as soon as verification is done, before the write.
        wipePin(pin);
        if (ok) {
            const int32_t handle = m_card->open(m_file);
            if (handle >= 0) {
                logTrace(this, M, "really write.\n", LEVEL, 0);
                // Success needs every byte of the value to be written.
                ok = m_card->write(handle, data) == static_cast<int32_t>(data.size());
                m_card->close(handle);
            } else {
                ok = false;
            }
            if (!ok) logTrace(this, M, "error writing.\n", 0, 0);
        }
    }
    // This covers paths that never enter the transaction, such as a failed PIN dialog.
    wipePin(pin);
    if (!ok) logTrace(this, M, "PKCS11SCardCertificate::writeCertificate end.\n", LEVEL, 0);
    return ok ? 1 : 0;
}
