// What the three certificate object classes share: their attribute set and the
// attributes they derive from a parsed certificate.
#pragma once

#include <functional>

#include "cryptoki/cryptoki.h"
#include "objects/pkcs11_object.h"

class CCertificate;

// NSS's attribute for the certificate holder's e-mail address.
constexpr CK_ATTRIBUTE_TYPE CKA_NSS_EMAIL = 0xCE534352UL;

// The classic form of CKA_SERIAL_NUMBER of a certificate class: the content bytes of the
// serial number's DER INTEGER alone (card certificates), or the whole DER INTEGER (file and
// session certificates). With the standard forms (answerForms().derSerialNumber) every
// class answers the DER INTEGER.
enum class SerialForm { Bytes, Der };

// The attribute set of a certificate object in its order: class, token, private (false),
// modifiable, label (null: unknown), certificate type X.509, and value, subject, id,
// issuer, serial number unknown; with `email` also CKA_NSS_EMAIL unknown.
void setCertificateAttributeSet(PKCS11Object& object, CK_OBJECT_CLASS objectClass, bool token, bool modifiable,
                                const char* label, bool email);

// Sets, in this order, CKA_SERIAL_NUMBER (see SerialForm), CKA_ISSUER and CKA_SUBJECT (the
// DER Name, or one-line text when answerForms().derNames is off) and CKA_ID (SHA-1 of the
// subject public key bits). Stops at the first value that cannot be built (what was set
// stays) and gives false then.
bool setDerivedAttributes(PKCS11Object& object, const CCertificate& certificate, SerialForm classicSerial);

// The middle of a value request: an `entry` present without value makes `read` fetch the
// certificate (traced as "reading Certificate."); gives the entry looked up again, or null
// when the read failed.
CK_ATTRIBUTE* readUnknownValue(PKCS11Object& object, CK_ATTRIBUTE* entry, CK_ATTRIBUTE_TYPE type,
                               const std::function<bool()>& read, int level);

// The trace of a value request's end: "Value: %s.\n" in hex, `tooLong` when the value is
// too long to print, "No Attribute.\n" for none.
void traceRequestedValue(const PKCS11Object* object, const CK_ATTRIBUTE* entry, const char* tooLong, int level);

// The class of a certificate the token hides from standard searches.
constexpr CK_OBJECT_CLASS CKO_HIDDEN_CERTIFICATE = 0x80000001UL;
