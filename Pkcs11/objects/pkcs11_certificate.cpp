/*
 * Builds a session certificate object whose attributes start as fixed values or as unknown
 * placeholders. The label and DER value come from the creation template. On the first request for
 * a still-unknown attribute, the DER value is parsed and setDerivedAttributes fills in the derived
 * values.
 */
#include "objects/pkcs11_certificate.h"

#include "objects/certificate.h"
#include "objects/certificate_attributes.h"
#include "support/trace.h"

namespace {

// Values are ulValueLen bytes at pValue; a null pointer with a length is no value.
bool hasValue(const CK_ATTRIBUTE& a) { return a.pValue != nullptr && a.ulValueLen != ATTRIBUTE_UNKNOWN_LENGTH; }

}  // namespace

PKCS11Certificate::PKCS11Certificate(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    setULong(CKA_CLASS, CKO_CERTIFICATE);
    setBool(CKA_TOKEN, false);
    setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setUnknown(CKA_LABEL);
    setULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    setUnknown(CKA_VALUE);
    setUnknown(CKA_SUBJECT);
    setUnknown(CKA_ID);
    setUnknown(CKA_ISSUER);
    setUnknown(CKA_SERIAL_NUMBER);
    setUnknown(CKA_NSS_EMAIL);
    // Only CKA_LABEL and CKA_VALUE entries that carry a value overwrite their placeholders; a null
    // template is read as empty.
    for (CK_ULONG i = 0; attributes != nullptr && i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        if ((a.type == CKA_LABEL || a.type == CKA_VALUE) && hasValue(a)) set(a.type, a.pValue, a.ulValueLen);
    }
}

CK_ATTRIBUTE* PKCS11Certificate::get(CK_ATTRIBUTE_TYPE type) {
    logTracef(this, "get", 0, 0, "Type: 0x%08x.\n", static_cast<unsigned>(type));
    CK_ATTRIBUTE* entry = PKCS11Object::get(type);
    // An unknown entry triggers derive and a second lookup. When CKA_VALUE is missing or does not
    // parse, the entry is returned still unknown.
    if (entry != nullptr && attributeValueUnknown(entry)) {
        derive();
        entry = PKCS11Object::get(type);
    }
    traceRequestedValue(this, entry, "Printing Buffer too small.\n", 0);
    return entry;
}

void PKCS11Certificate::derive() {
    const CK_ATTRIBUTE* value = find(CKA_VALUE);
    if (value == nullptr || attributeValueUnknown(value)) return;
    CCertificate certificate(static_cast<const uint8_t*>(value->pValue), value->ulValueLen);
    if (!certificate.empty()) setDerivedAttributes(*this, certificate, SerialForm::Der);
}
