// What the three certificate object classes share: their attribute set and the
// attributes they derive from a parsed certificate.
#pragma once

#include "cryptoki/cryptoki.h"
#include "objects/pkcs11_object.h"

class CCertificate;

// NSS's attribute for the certificate holder's e-mail address.
constexpr CK_ATTRIBUTE_TYPE CKA_NSS_EMAIL = 0xCE534352UL;

// CKA_SERIAL_NUMBER as the bytes of the serial number alone (card certificates), or in
// the DER form 02, length byte, serial bytes (file and session certificates).
enum class SerialForm { Bytes, Der };

// Sets, in this order, CKA_SERIAL_NUMBER, CKA_ISSUER and CKA_SUBJECT (one-line text) and
// CKA_ID (SHA-1 of the subject public key bits). Stops at the first value that cannot be
// built (what was set stays) and gives false then.
bool setDerivedAttributes(PKCS11Object& object, const CCertificate& certificate, SerialForm form);

// The trace of a value request's end: "Value: %s.\n" in hex, `tooLong` when the value is
// too long to print, "No Attribute.\n" for none.
void traceRequestedValue(const PKCS11Object* object, const CK_ATTRIBUTE* entry, const char* tooLong, int level);
