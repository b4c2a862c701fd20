/*
 * Resolves the application's object handles and templates for the object entry points.
 * acquiredObject chains acquiredToken and findObject, so each refusal comes back as a traced
 * Cryptoki error and the out pointers start as null. loadAttributeFromCard brings the slot online,
 * reconnects, and looks the object up again by its key, because the connect may replace the token.
 * The remaining helpers read CK_ULONG and first-byte values only after checking the attribute's
 * length.
 */
#include "cryptoki/object_access.h"

#include <cstring>

#include "card/card_result.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/attribute_entry.h"
#include "objects/pkcs11_object.h"
#include "slots/pkcs11_slot.h"

PKCS11Object* frameObject(PKCS11Token& token, CK_OBJECT_HANDLE handle, uint32_t* key) {
    uint32_t narrow = 0;
    // A handle above 32 bits is unknown, and `key` is left untouched in that case.
    if (!frameObjectKey(handle, &narrow))
        return nullptr;
    if (key != nullptr)
        *key = narrow;
    return token.findObject(narrow);
}

CK_RV acquiredToken(SlotUse& use, const char* function, const char* missing, PKCS11Token** token) {
    *token = nullptr;
    if (!use.acquired())
        return refuseCall(function, missing, CKR_TOKEN_NOT_PRESENT);
    return slotToken(use.slot(), function, missing, token);
}

CK_RV findObject(PKCS11Token& token, const char* function, CK_OBJECT_HANDLE handle, PKCS11Object** object,
                 uint32_t* key) {
    *object = frameObject(token, handle, key);
    if (*object == nullptr)
        return refuseCall(function, "Object Handle invalid.", CKR_OBJECT_HANDLE_INVALID);
    return CKR_OK;
}

CK_RV acquiredObject(SlotUse& use, const char* function, const char* missing, CK_OBJECT_HANDLE handle,
                     PKCS11Token** token, PKCS11Object** object, uint32_t* key) {
    *object = nullptr;
    // acquiredToken sets *token to null when it refuses, so both outputs are null on that path.
    const CK_RV rv = acquiredToken(use, function, missing, token);
    if (rv != CKR_OK)
        return rv;
    return findObject(**token, function, handle, object, key);
}

CK_RV checkTemplateValues(const char* function, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    // A null template passes whatever the count. For example, {null, 0} passes and {null, 4} is
    // refused.
    for (CK_ULONG i = 0; entries != nullptr && i < count; ++i) {
        const CK_ATTRIBUTE& e = entries[i];
        if (e.ulValueLen >= ATTRIBUTE_UNKNOWN_LENGTH || (e.pValue == nullptr && e.ulValueLen != 0))
            return refuseCall(function, "Attribute without a usable value.", CKR_ATTRIBUTE_VALUE_INVALID);
    }
    return CKR_OK;
}

AttributeLoad loadAttributeFromCard(PKCS11Slot& slot, PKCS11Token& token, uint32_t key,
                                    CK_ATTRIBUTE_TYPE type, CK_ATTRIBUTE** attribute) {
    *attribute = nullptr;
    // online(1) answering 0 means the reader cannot be used; offline(1) is still called before
    // returning.
    if (slot.online(1) == 0) {
        slot.offline(1);
        return AttributeLoad::ReaderUnusable;
    }
    // The offline balances the online on every way out, exceptions included.
    struct Offline {
        PKCS11Slot& slot;
        ~Offline() {
            try {
                slot.offline(1);
            } catch (...) {
            }
        }
    } offline{slot};
    // CARD_W_RESET_SKIPPED is accepted the same way as CARD_OK.
    const uint32_t connected = slot.connect("");
    // A connect that finds another card replaces the token: the caller's token and its
    // objects are gone then.
    if ((connected != CARD_OK && connected != CARD_W_RESET_SKIPPED) || slot.token() != &token)
        return AttributeLoad::CardGone;
    // The object is found again by key, on the same token that the check above confirmed.
    PKCS11Object* object = token.findObject(key);
    if (object == nullptr)
        return AttributeLoad::CardGone;
    *attribute = knownValue(object->get(type));
    return *attribute != nullptr ? AttributeLoad::Found : AttributeLoad::Missing;
}

CK_ATTRIBUTE* knownValue(CK_ATTRIBUTE* attribute) {
    return attribute != nullptr && !attributeValueUnknown(attribute) ? attribute : nullptr;
}

bool ulongValue(const CK_ATTRIBUTE* attribute, CK_ULONG* value) {
    // The length must match exactly. For example, a 4-byte value is refused where CK_ULONG is 8
    // bytes; it is never widened.
    if (attribute == nullptr || attribute->pValue == nullptr || attribute->ulValueLen != sizeof(CK_ULONG))
        return false;
    // memcpy copies the bytes without requiring pValue to be aligned for CK_ULONG.
    std::memcpy(value, attribute->pValue, sizeof(CK_ULONG));
    return true;
}

bool objectClass(PKCS11Object& object, CK_ULONG* value) {
    return ulongValue(object.get(CKA_CLASS), value);
}

bool firstByte(const CK_ATTRIBUTE& attribute, uint8_t* value) {
    // Any non-empty value counts; a 4-byte value yields only its first byte.
    if (attribute.pValue == nullptr || attribute.ulValueLen == 0 ||
        attribute.ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH)
        return false;
    *value = *static_cast<const uint8_t*>(attribute.pValue);
    return true;
}

const CK_ATTRIBUTE* templateEntry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    // Entries of the same type after the first are ignored, and a null template finds nothing.
    for (CK_ULONG i = 0; entries != nullptr && i < count; ++i)
        if (entries[i].type == type)
            return &entries[i];
    return nullptr;
}
