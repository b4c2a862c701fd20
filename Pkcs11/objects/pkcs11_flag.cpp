/*
 * Builds a session data object labelled with the given name, holding one byte.
 */
#include "objects/pkcs11_flag.h"

PKCS11Flag::PKCS11Flag(const char* name, uint8_t value) {
    setULong(CKA_CLASS, CKO_DATA);
    setBool(CKA_TOKEN, false);
    setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setText(CKA_LABEL, name);
    set(CKA_VALUE, &value, 1);
}
