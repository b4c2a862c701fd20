#include "objects/certificate_attributes.h"

#include <string>
#include <vector>

#include "objects/certificate.h"
#include "support/crypto_context.h"
#include "support/trace.h"

bool setDerivedAttributes(PKCS11Object& object, const CCertificate& certificate, SerialForm form) {
    CBuffer value;
    if (certificate.getRepresentation(CCertificate::getSerialRep, value) != CARD_OK) return false;
    const size_t skip = form == SerialForm::Bytes ? 2 : 0;  // past 02 and the length byte
    if (!object.set(CKA_SERIAL_NUMBER, value.data() + skip, static_cast<CK_ULONG>(value.size() - skip))) {
        return false;
    }
    if (certificate.getRepresentation(CCertificate::getIssuerRep, value) != CARD_OK ||
        !object.set(CKA_ISSUER, value.data(), static_cast<CK_ULONG>(value.size()))) {
        return false;
    }
    if (certificate.getRepresentation(CCertificate::getSubjectRep, value) != CARD_OK ||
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

void traceRequestedValue(const PKCS11Object* object, const CK_ATTRIBUTE* entry, const char* tooLong, int level) {
    static const char* const M = "get";
    if (entry == nullptr) {
        logTrace(object, M, "No Attribute.\n", level, 0);
        return;
    }
    if (!objectTraceWanted(level)) return;
    std::string hex;
    if (traceableValue(entry, &hex)) logTracef(object, M, level, 0, "Value: %s.\n", hex.c_str());
    else logTrace(object, M, tooLong, level, 0);
}
