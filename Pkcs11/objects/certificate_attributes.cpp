/*
 * Builds the shared attribute set of the certificate object classes and fills the values that come
 * from a parsed CCertificate. It also holds two steps of a value request: reading the certificate
 * for an attribute that has no value yet, and tracing the answer. The set is made first with
 * unknown values; setDerivedAttributes or the read later fill in those values.
 */
#include "objects/certificate_attributes.h"

#include <cstring>
#include <string>
#include <vector>

#include "objects/certificate.h"
#include "support/answer_forms.h"
#include "support/crypto_context.h"
#include "support/trace.h"

void setCertificateAttributeSet(PKCS11Object& object, CK_OBJECT_CLASS objectClass, bool token, bool modifiable,
                                const char* label, bool email) {
    // Each boolean attribute points into this array, so its value is an addressable CK_BBOOL of
    // the right size.
    const CK_BBOOL bools[2] = {CK_FALSE, CK_TRUE};
    const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    object.set(CKA_CLASS, &objectClass, sizeof(objectClass));
    object.set(CKA_TOKEN, &bools[token ? 1 : 0], sizeof(CK_BBOOL));
    object.set(CKA_PRIVATE, &bools[0], sizeof(CK_BBOOL));
    object.set(CKA_MODIFIABLE, &bools[modifiable ? 1 : 0], sizeof(CK_BBOOL));
    if (label != nullptr) object.set(CKA_LABEL, label, static_cast<CK_ULONG>(std::strlen(label)));
    else object.set(CKA_LABEL, nullptr, ATTRIBUTE_UNKNOWN_LENGTH);
    object.set(CKA_CERTIFICATE_TYPE, &x509, sizeof(x509));
    for (CK_ATTRIBUTE_TYPE type : {CKA_VALUE, CKA_SUBJECT, CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER}) {
        object.set(type, nullptr, ATTRIBUTE_UNKNOWN_LENGTH);
    }
    if (email) object.set(CKA_NSS_EMAIL, nullptr, ATTRIBUTE_UNKNOWN_LENGTH);
}

namespace {

// The number of tag and length bytes in front of a DER value's contents.
size_t derHeaderLength(const CBuffer& der) {
    if (der.size() < 2)
        return der.size();
    // For example, 02 03 01 00 01 has short form length 3 and a 2-byte header. 02 81 80 … uses one
    // length byte and has a 3-byte header. The result is capped at the buffer's size.
    const size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7Fu);
    return header <= der.size() ? header : der.size();
}

}  // namespace

bool setDerivedAttributes(PKCS11Object& object, const CCertificate& certificate, SerialForm classicSerial) {
    const AnswerForms forms = answerForms();
    CBuffer value;
    if (certificate.getRepresentation(CCertificate::getSerialRep, value) != CARD_OK) return false;
    const size_t skip =
        !forms.derSerialNumber && classicSerial == SerialForm::Bytes ? derHeaderLength(value) : 0;
    if (!object.set(CKA_SERIAL_NUMBER, value.data() + skip, static_cast<CK_ULONG>(value.size() - skip))) {
        return false;
    }
    const int issuerKind = forms.derNames ? CCertificate::getIssuerDer : CCertificate::getIssuerRep;
    const int subjectKind = forms.derNames ? CCertificate::getSubjectDer : CCertificate::getSubjectRep;
    // The same buffer is reused for each value; getRepresentation clears it before filling it.
    if (certificate.getRepresentation(issuerKind, value) != CARD_OK ||
        !object.set(CKA_ISSUER, value.data(), static_cast<CK_ULONG>(value.size()))) {
        return false;
    }
    if (certificate.getRepresentation(subjectKind, value) != CARD_OK ||
        !object.set(CKA_SUBJECT, value.data(), static_cast<CK_ULONG>(value.size()))) {
        return false;
    }
    std::vector<uint8_t> id;
    if (certificate.getRepresentation(CCertificate::getPublicKeyBits, value) != CARD_OK ||
        !moduleDigest("SHA1", value.data(), value.size(), &id)) {
        return false;
    }
    return object.set(CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())) != 0;
}

CK_ATTRIBUTE* readUnknownValue(PKCS11Object& object, CK_ATTRIBUTE* entry, CK_ATTRIBUTE_TYPE type,
                               const std::function<bool()>& read, int level) {
    static const char* const M = "get";
    // A null entry, or one whose value is already known, is returned unchanged without any read.
    if (entry == nullptr || !attributeValueUnknown(entry)) return entry;
    logTrace(&object, M, "reading Certificate.\n", level, 0);
    if (!read()) {
        logTrace(&object, M, "reading Certificate ends unsuccessful.\n", level, 0);
        return nullptr;
    }
    // After the read the entry is looked up afresh instead of reusing the old pointer. The
    // qualified call uses PKCS11Object's own get, not an override.
    entry = object.PKCS11Object::get(type);
    logTrace(&object, M, "reading Certificate ends successful.\n", level, 0);
    return entry;
}

void traceRequestedValue(const PKCS11Object* object, const CK_ATTRIBUTE* entry, const char* tooLong, int level) {
    static const char* const M = "get";
    if (entry == nullptr) {
        logTrace(object, M, "No Attribute.\n", level, 0);
        return;
    }
    // Building the hex text is skipped when this level is not traced; the "No Attribute" line
    // above goes out without this check.
    if (!objectTraceWanted(level)) return;
    std::string hex;
    if (traceableValue(entry, &hex)) logTracef(object, M, level, 0, "Value: %s.\n", hex.c_str());
    else logTrace(object, M, tooLong, level, 0);
}
