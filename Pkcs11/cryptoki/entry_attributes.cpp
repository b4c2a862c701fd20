// Attribute access: C_GetAttributeValue and C_SetAttributeValue. Reads hand out the
// object's values (read from the card when first asked for); writes store certificate
// and data-object values on the card and are the door to PIN change and unblock.
#include <cstring>
#include <string>

#include "cryptoki/call_frame.h"
#include "cryptoki/object_access.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/pkcs11_object.h"
#include "slots/pkcs11_slot.h"

namespace {

// One line per template entry after a read, with the value the caller now holds.
void traceItems(const CK_ATTRIBUTE* entries, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& e = entries[i];
        if (e.pValue != nullptr && e.ulValueLen != CK_UNAVAILABLE_INFORMATION &&
            e.ulValueLen > TRACE_VALUE_LIMIT) {
            logTextf(4, 0, "Item: %i: Type: 0x%08x, Printing Buffer too small.\n", static_cast<int>(i),
                     static_cast<unsigned>(e.type));
            continue;
        }
        std::string hex;
        if (e.pValue != nullptr && e.ulValueLen != CK_UNAVAILABLE_INFORMATION)
            traceableValue(&e, &hex);
        logTextf(4, 0, "Item: %i: Type: 0x%08x, Value %s.\n", static_cast<int>(i),
                 static_cast<unsigned>(e.type), hex.c_str());
    }
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    static const FrameOptions options{"C_GetAttributeValue"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        if (pTemplate == nullptr)
            return refuseCall(F, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
        static const SessionLookup lookup{F, "No Session found.", "Session closed.", "No Slot found.",
                                          CKR_SLOT_ID_INVALID};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv == CKR_SESSION_HANDLE_INVALID && !plainTraceOff())
            traceItems(pTemplate, ulCount);
        if (rv != CKR_OK)
            return rv;

        SlotUse use(*slot);
        PKCS11Token* token = nullptr;
        if (!use.acquired())
            return refuseCall(F, "No Token found.", CKR_TOKEN_NOT_PRESENT);
        rv = slotToken(*slot, F, "No Token found.", &token);
        if (rv != CKR_OK)
            return rv;
        uint32_t key = 0;
        PKCS11Object* object = frameObject(*token, hObject, &key);
        if (object == nullptr)
            return refuseCall(F, "Object Handle invalid.", CKR_OBJECT_HANDLE_INVALID);

        SessionInfoboxEntries& entries = session->find().entries();
        CK_RV result = CKR_OK;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            CK_ATTRIBUTE& entry = pTemplate[i];
            if (!plainTraceOff())
                logTextf(4, 0, "%s: Attribute: 0x%08x.\n", F, static_cast<unsigned>(entry.type));
            // CKA_PRIVATE is left as the caller gave it; an Infobox entry may fill it.
            if (entry.type == CKA_PRIVATE)
                continue;
            object->setLastCardError(0);
            CK_ATTRIBUTE* attribute = object->get(entry.type);
            if (attribute == nullptr && object->lastCardError() != 0)
                return refuseCall(F, "PIN entry cancelled.", CKR_FUNCTION_CANCELED);
            if (attribute == nullptr) {
                switch (loadAttributeFromCard(*slot, *token, key, entry.type, &attribute)) {
                    case AttributeLoad::Found:
                    case AttributeLoad::Missing:
                        break;
                    case AttributeLoad::ReaderUnusable:
                        return refuseCall(F, "No Slot online.", CKR_DEVICE_ERROR);
                    case AttributeLoad::CardGone:
                        return refuseCall(F, "No Token found.", CKR_TOKEN_NOT_PRESENT);
                }
                // The object may have been looked up anew with the card.
                object = token->findObject(key);
            }
            if (attribute == nullptr) {
                if (!plainTraceOff())
                    logTextf(0, 0, "%s: No Attribute: 0x%08x.\n", F, static_cast<unsigned>(entry.type));
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_TYPE_INVALID;
                continue;
            }
            const CK_ATTRIBUTE* value = entries.getTag(attribute, pTemplate, ulCount);
            if (value == nullptr) {
                refuseCall(F, "getTag returned with error.", 0);
                return entries.errorCode() != CKR_OK ? entries.errorCode() : CKR_FUNCTION_FAILED;
            }
            if (attributeValueUnknown(value)) {
                // Present without a value the card would give: no value to hand out.
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_TYPE_INVALID;
            } else if (entry.pValue == nullptr) {
                entry.ulValueLen = value->ulValueLen;
                if (!plainTraceOff())
                    logTextf(4, 0, "%s: Length set.\n", F);
            } else if (entry.ulValueLen < value->ulValueLen) {
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = refuseCall(F, "Buffer to small.", CKR_BUFFER_TOO_SMALL);
            } else {
                if (value->ulValueLen != 0)
                    std::memcpy(entry.pValue, value->pValue, value->ulValueLen);
                entry.ulValueLen = value->ulValueLen;
                if (!plainTraceOff())
                    logTextf(4, 0, "%s: copied.\n", F);
            }
        }
        if (!plainTraceOff())
            traceItems(pTemplate, ulCount);
        return result;
    });
}

}  // extern "C"
