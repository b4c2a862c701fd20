// What the object entry points share: an object of the session's token under an
// application's handle, an attribute that may have to be read from the card first, and
// the CK_ULONG values of object attributes and of application templates.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

class PKCS11Object;
class PKCS11Slot;
class PKCS11Token;
class SlotUse;

// The object under an application's handle, or null (unknown or wider than any handle).
PKCS11Object* frameObject(PKCS11Token& token, CK_OBJECT_HANDLE handle, uint32_t* key = nullptr);

// The current token of the slot of `use`, which must have been acquired; `missing` and
// CKR_TOKEN_NOT_PRESENT otherwise.
CK_RV acquiredToken(SlotUse& use, const char* function, const char* missing, PKCS11Token** token);
// The object under an application's handle; "Object Handle invalid." and
// CKR_OBJECT_HANDLE_INVALID when there is none. `key` (if given) gets the table key.
CK_RV findObject(PKCS11Token& token, const char* function, CK_OBJECT_HANDLE handle, PKCS11Object** object,
                 uint32_t* key = nullptr);
// acquiredToken, then findObject on that token: the object an entry point works on.
CK_RV acquiredObject(SlotUse& use, const char* function, const char* missing, CK_OBJECT_HANDLE handle,
                     PKCS11Token** token, PKCS11Object** object, uint32_t* key);
// Every entry of an application's template can describe its value: no non-empty value
// without bytes, no length that stands for an unknown value. CKR_ATTRIBUTE_VALUE_INVALID
// (traced) otherwise.
CK_RV checkTemplateValues(const char* function, const CK_ATTRIBUTE* entries, CK_ULONG count);

enum class AttributeLoad {
    Found,           // the object has the attribute
    Missing,         // it has not, also with the card at hand
    ReaderUnusable,  // online(1) failed
    CardGone,        // connect failed, or the card in the reader is no longer the token's
};

// The attribute of the object under `key` that the object could not give from what it
// holds: online(1), connect with an empty card number, get again, offline(1). The
// object is looked up again after the connect; `*attribute` is null unless Found. A value
// the object still cannot read counts as missing.
AttributeLoad loadAttributeFromCard(PKCS11Slot& slot, PKCS11Token& token, uint32_t key,
                                    CK_ATTRIBUTE_TYPE type, CK_ATTRIBUTE** attribute);

// The attribute, or null when it is absent or its value could not be read.
CK_ATTRIBUTE* knownValue(CK_ATTRIBUTE* attribute);
// A CK_ULONG value: the attribute has a value of exactly sizeof(CK_ULONG) bytes.
bool ulongValue(const CK_ATTRIBUTE* attribute, CK_ULONG* value);
// The object's CKA_CLASS; false when it has none.
bool objectClass(PKCS11Object& object, CK_ULONG* value);
// The first byte of a value, as the flag attributes of an application carry it; false
// when there is no byte.
bool firstByte(const CK_ATTRIBUTE& attribute, uint8_t* value);
// The first entry of `type` in an application's template, or null.
const CK_ATTRIBUTE* templateEntry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
