/*
 * An NSS trust object for one certificate. The four trust levels are fixed at construction.
 * Issuer, serial number and SHA-1 hash of the certificate start without a value; they are copied
 * from the linked certificate object the first time get finds an attribute without a value.
 */
#include "objects/pkcs11_trust.h"

#include <string>
#include <vector>

#include "support/crypto_context.h"
#include "support/trace.h"

namespace {

constexpr int LEVEL = 4;

bool known(const CK_ATTRIBUTE* entry) { return entry != nullptr && !attributeValueUnknown(entry); }

}  // namespace

// certificate may be null; the three certificate attributes then never get a value.
PKCS11Trust::PKCS11Trust(const char* label, PKCS11Object* certificate, CK_ULONG serverAuth, CK_ULONG clientAuth,
                         CK_ULONG emailProtection, CK_ULONG codeSigning)
    : m_certificate(certificate) {
    setULong(CKA_CLASS, CKO_NSS_TRUST);
    setBool(CKA_TOKEN, true);
    setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setUnknown(CKA_SERIAL_NUMBER);
    setUnknown(CKA_ISSUER);
    setUnknown(CKA_CERT_SHA1_HASH);
    setText(CKA_LABEL, label);
    setULong(CKA_TRUST_SERVER_AUTH, serverAuth);
    setULong(CKA_TRUST_EMAIL_PROTECTION, emailProtection);
    setULong(CKA_TRUST_CODE_SIGNING, codeSigning);
    setULong(CKA_TRUST_CLIENT_AUTH, clientAuth);
}

CK_ATTRIBUTE* PKCS11Trust::get(CK_ATTRIBUTE_TYPE type) {
    static const char* const M = "get";
    logTracef(this, M, LEVEL, 0, "Type: 0x%08x.\n", static_cast<unsigned>(type));
    CK_ATTRIBUTE* entry = PKCS11Object::get(type);
    // Any attribute without a value triggers the fill, again at each get for as long as the fill
    // keeps failing.
    if (entry != nullptr && attributeValueUnknown(entry)) {
        fillFromCertificate();
        // Fetched again because set may replace the entry.
        entry = PKCS11Object::get(type);
    }
    if (entry == nullptr) {
        logTrace(this, M, "No Attribute.\n", LEVEL, 0);
    } else if (objectTraceWanted(LEVEL)) {
        std::string hex;
        if (traceableValue(entry, &hex)) logTracef(this, M, LEVEL, 0, "Value: %s.\n", hex.c_str());
        else logTrace(this, M, "Printing Buffer too small.\n", LEVEL, 0);
    }
    return entry;
}

void PKCS11Trust::fillFromCertificate() {
    if (m_certificate == nullptr) return;
    const CK_ATTRIBUTE* value = m_certificate->get(CKA_VALUE);
    const CK_ATTRIBUTE* issuer = m_certificate->get(CKA_ISSUER);
    const CK_ATTRIBUTE* serial = m_certificate->get(CKA_SERIAL_NUMBER);
    // All three certificate values must be known; otherwise nothing is set and the next get tries
    // again.
    if (!known(value) || !known(issuer) || !known(serial)) return;
    std::vector<uint8_t> hash;
    // The hash covers the whole encoded certificate in CKA_VALUE.
    if (!moduleDigest("SHA1", static_cast<const uint8_t*>(value->pValue), value->ulValueLen, &hash)) {
        logTrace(this, "fillFromCertificate", "SHA-1 not available.\n", 0, 0);
        return;
    }
    set(CKA_ISSUER, issuer->pValue, issuer->ulValueLen);
    set(CKA_SERIAL_NUMBER, serial->pValue, serial->ulValueLen);
    set(CKA_CERT_SHA1_HASH, hash.data(), static_cast<CK_ULONG>(hash.size()));
}
