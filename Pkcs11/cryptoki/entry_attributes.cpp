// Attribute access: C_GetAttributeValue and C_SetAttributeValue. Reads hand out the
// object's values (read from the card when first asked for); writes store certificate
// and data-object values on the card and are the door to PIN change and unblock.
#include <cstring>
#include <string>

#include "cryptoki/call_frame.h"
#include "cryptoki/object_access.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_close.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/pkcs11_object.h"
#include "objects/pkcs11_private_key.h"
#include "objects/pkcs11_scard_certificate.h"
#include "objects/pkcs11_scard_infobox.h"
#include "slots/pkcs11_slot.h"

namespace {

// One line per template entry after a read. Values are shown only where this call wrote
// them (`filled`): what the caller's buffers held before is never copied to the trace.
void traceItems(const CK_ATTRIBUTE* entries, CK_ULONG count, bool filled) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& e = entries[i];
        const bool shown = filled && e.pValue != nullptr && e.ulValueLen != CK_UNAVAILABLE_INFORMATION;
        if (shown && e.ulValueLen > TRACE_VALUE_LIMIT) {
            logTextf(4, 0, "Item: %i: Type: 0x%08x, Printing Buffer too small.\n", static_cast<int>(i),
                     static_cast<unsigned>(e.type));
            continue;
        }
        std::string hex;
        if (shown)
            traceableValue(&e, &hex);
        logTextf(4, 0, "Item: %i: Type: 0x%08x, Value %s.\n", static_cast<int>(i),
                 static_cast<unsigned>(e.type), hex.c_str());
    }
}

// Hands `value` out into the caller's `entry` by the two-call convention: the length
// alone without a buffer, CKR_BUFFER_TOO_SMALL for a short one, else the bytes.
CK_RV handOut(const char* F, CK_ATTRIBUTE& entry, const CK_ATTRIBUTE* value) {
    if (value == nullptr || attributeValueUnknown(value)) {
        // Present without a value the card would give: no value to hand out.
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (entry.pValue == nullptr) {
        entry.ulValueLen = value->ulValueLen;
        if (!plainTraceOff())
            logTextf(4, 0, "%s: Length set.\n", F);
        return CKR_OK;
    }
    if (entry.ulValueLen < value->ulValueLen) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return refuseCall(F, "Buffer to small.", CKR_BUFFER_TOO_SMALL);
    }
    if (value->ulValueLen != 0)
        std::memcpy(entry.pValue, value->pValue, value->ulValueLen);
    entry.ulValueLen = value->ulValueLen;
    if (!plainTraceOff())
        logTextf(4, 0, "%s: copied.\n", F);
    return CKR_OK;
}

// Every CKA_PRIVATE entry of the template from the value the object holds (its lazy
// fill is not asked: it reads values, not privacy, from the card). CKR_OK, or the
// failure of the last entry that failed.
CK_RV handOutPrivate(const char* F, PKCS11Object& object, CK_ATTRIBUTE* entries, CK_ULONG count) {
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (entries[i].type != CKA_PRIVATE)
            continue;
        const CK_ATTRIBUTE* value = knownValue(object.PKCS11Object::get(CKA_PRIVATE));
        if (value == nullptr && !plainTraceOff())
            logTextf(0, 0, "%s: No Attribute: 0x%08x.\n", F, static_cast<unsigned>(CKA_PRIVATE));
        const CK_RV rv = handOut(F, entries[i], value);
        if (rv != CKR_OK)
            result = rv;
    }
    return result;
}

bool flagSet(PKCS11Object& object, CK_ATTRIBUTE_TYPE type, bool absent) {
    const CK_ATTRIBUTE* entry = knownValue(object.get(type));
    if (entry == nullptr || entry->ulValueLen == 0)
        return absent;
    return *static_cast<const CK_BBOOL*>(entry->pValue) != CK_FALSE;
}

// The value of a key that must not leave the module: CKA_VALUE of a secret key that is
// sensitive or not extractable. (The private keys stay on the card and have no value.)
bool sensitiveValue(PKCS11Object& object, CK_ATTRIBUTE_TYPE type) {
    CK_ULONG cls = 0;
    if (type != CKA_VALUE || !objectClass(object, &cls) || cls != CKO_SECRET_KEY)
        return false;
    return flagSet(object, CKA_SENSITIVE, false) || !flagSet(object, CKA_EXTRACTABLE, false);
}

const char* const SET = "C_SetAttributeValue";

// What one entry of a write works on.
struct WriteTarget {
    PKCS11Slot& slot;
    PKCS11Object& object;
    CK_ULONG objectClass;
    SessionInfoboxEntries& entries;
    CK_ATTRIBUTE* callerTemplate;
    CK_ULONG count;
};

// How a write goes on after one entry: with the next entry, or ended with its result.
struct EntryResult {
    CK_RV rv;
    bool endCall = false;
};

// A PIN change on a private key, or the update-PIN change of a data object. A
// CKA_USE_SOFTWARE_PIN entry right behind belongs to it (`*consumed`).
CK_RV changePin(WriteTarget& t, const CK_ATTRIBUTE& entry, const CK_ATTRIBUTE* next, bool* consumed) {
    uint8_t usePuk = 0;
    if (!firstByte(entry, &usePuk))
        return refuseCall(SET, "CKA_SECONDARY_AUTH without a value.", CKR_ATTRIBUTE_VALUE_INVALID);
    if (t.objectClass == CKO_DATA) {
        auto* infobox = dynamic_cast<PKCS11SCardInfobox*>(&t.object);
        if (infobox == nullptr)
            return refuseCall(SET, "no PIN behind this object.", CKR_TEMPLATE_INCONSISTENT);
        return infobox->changeUpdatePIN(t.slot.isAllowed(), t.slot.isSecure());
    }
    auto* key = dynamic_cast<PKCS11PrivateKey*>(&t.object);
    if (key == nullptr)
        return refuseCall(SET, "no PIN behind this object.", CKR_TEMPLATE_INCONSISTENT);
    uint8_t software = 0;
    if (next != nullptr && next->type == CKA_USE_SOFTWARE_PIN) {
        *consumed = true;
        firstByte(*next, &software);
        if (software != 0 && !plainTraceOff())
            logText("CKA_SECONDARY_AUTH use Software PIN\n", 4, 0);
    }
    return key->changePIN(t.slot.isAllowed(), t.slot.isSecure(), usePuk != 0, software != 0);
}

CK_RV unblockPin(WriteTarget& t) {
    if (t.objectClass == CKO_DATA) {
        auto* infobox = dynamic_cast<PKCS11SCardInfobox*>(&t.object);
        if (infobox == nullptr)
            return refuseCall(SET, "no PIN behind this object.", CKR_TEMPLATE_INCONSISTENT);
        return infobox->unblockUpdatePIN();
    }
    auto* key = dynamic_cast<PKCS11PrivateKey*>(&t.object);
    if (key == nullptr)
        return refuseCall(SET, "no PIN behind this object.", CKR_TEMPLATE_INCONSISTENT);
    return key->unblockPIN();
}

// A new value for a certificate on the card. The object writes the value it now holds;
// the entry only says what is written.
CK_RV writeCertificate(WriteTarget& t, const CK_ATTRIBUTE& entry) {
    auto* certificate = dynamic_cast<PKCS11SCardCertificate*>(&t.object);
    if (certificate == nullptr || t.object.set(entry) == 0 || certificate->commitValue(&entry) == 0)
        return refuseCall(SET, "CKR_FUNCTION_FAILED.", CKR_FUNCTION_FAILED);
    return CKR_OK;
}

// A new value for a data object: never longer than the value it replaces.
EntryResult writeData(WriteTarget& t, const CK_ATTRIBUTE& entry) {
    const CK_ATTRIBUTE* current = t.object.get(CKA_VALUE);
    if (current == nullptr || attributeValueUnknown(current))
        return {refuseCall(SET, "attrib is NULL.", CKR_FUNCTION_FAILED)};
    if (entry.ulValueLen > current->ulValueLen)
        return {refuseCall(SET, "CKR_ARGUMENTS_BAD, invalid length.", CKR_ARGUMENTS_BAD)};
    const CK_ATTRIBUTE* stored = t.entries.setTag(current, &entry, t.callerTemplate, t.count);
    if (stored != nullptr && stored->ulValueLen > current->ulValueLen)
        return {refuseCall(SET, "CKR_ARGUMENTS_BAD, invalid length (Template).", CKR_ARGUMENTS_BAD)};
    if (stored == nullptr && t.entries.errorCode() != CKR_OK)
        return {refuseCall(SET, "setTag returned with error.", t.entries.errorCode()), true};
    if (stored == nullptr)
        stored = &entry;
    auto* infobox = dynamic_cast<PKCS11SCardInfobox*>(&t.object);
    if (infobox == nullptr || t.object.set(CKA_VALUE, stored->pValue, stored->ulValueLen) == 0 ||
        infobox->commitValue(stored) == 0)
        return {refuseCall(SET, "CKR_FUNCTION_FAILED.", CKR_FUNCTION_FAILED)};
    return {CKR_OK};
}

// One entry of a write, by its type and the object's class.
EntryResult writeEntry(WriteTarget& t, const CK_ATTRIBUTE& entry, const CK_ATTRIBUTE* next, bool* consumed) {
    const bool isData = t.objectClass == CKO_DATA;
    switch (entry.type) {
        case CKA_SECONDARY_AUTH:
            if (t.object.get(CKA_SECONDARY_AUTH) == nullptr)
                return {refuseCall(SET, "object has no CKA_SECONDARY_AUTH.", CKR_TEMPLATE_INCONSISTENT)};
            return {changePin(t, entry, next, consumed)};
        case CKA_INFOBOX_PIN_ACTION: {
            auto* infobox = isData ? dynamic_cast<PKCS11SCardInfobox*>(&t.object) : nullptr;
            if (infobox == nullptr)
                return {refuseCall(SET, "not an Infobox.", CKR_TEMPLATE_INCONSISTENT)};
            return {infobox->storeEncryptedPIN()};
        }
        case CKA_AUTH_PIN_FLAGS:
            if (t.object.get(CKA_AUTH_PIN_FLAGS) == nullptr)
                return {refuseCall(SET, "object has no CKA_AUTH_PIN_FLAGS.", CKR_TEMPLATE_INCONSISTENT)};
            return {unblockPin(t)};
        case CKA_VALUE:
            if (t.objectClass == CKO_CERTIFICATE)
                return {writeCertificate(t, entry)};
            if (isData)
                return writeData(t, entry);
            break;
        default:
            break;
    }
    return {refuseCall(SET, "attribute cannot be set on this object.", CKR_TEMPLATE_INCONSISTENT)};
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
            traceItems(pTemplate, ulCount, false);
        if (rv != CKR_OK)
            return rv;

        // Values are handed out only while the session's card is in the reader.
        SlotUse use(*slot);
        PKCS11Token* token = nullptr;
        bool cardReached = false;
        rv = pollSessionToken(use, *session, F, "No Token found.", &token, &cardReached);
        if (rv != CKR_OK)
            return rv;
        PKCS11Object* object = nullptr;
        uint32_t key = 0;
        rv = findObject(*token, F, hObject, &object, &key);
        if (rv != CKR_OK)
            return rv;

        SessionInfoboxEntries& entries = session->find().entries();
        // CKA_PRIVATE first: the object's own value, never read from the card (an object
        // whose privacy depends on the Infobox entry has none). The Infobox entry handed
        // out for a later attribute may still fill it below.
        CK_RV result = handOutPrivate(F, *object, pTemplate, ulCount);
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            CK_ATTRIBUTE& entry = pTemplate[i];
            if (!plainTraceOff())
                logTextf(4, 0, "%s: Attribute: 0x%08x.\n", F, static_cast<unsigned>(entry.type));
            if (entry.type == CKA_PRIVATE)
                continue;
            // The object may have gone with a card that was changed while a value was read.
            if (object == nullptr)
                return refuseCall(F, "Object Handle invalid.", CKR_OBJECT_HANDLE_INVALID);
            if (sensitiveValue(*object, entry.type)) {
                if (!plainTraceOff())
                    logTextf(0, 0, "%s: Attribute sensitive: 0x%08x.\n", F,
                             static_cast<unsigned>(entry.type));
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_SENSITIVE;
                continue;
            }
            object->setLastCardError(0);
            // A value the object could not read counts as missing.
            CK_ATTRIBUTE* attribute = knownValue(object->get(entry.type));
            if (attribute == nullptr && object->lastCardError() != 0)
                return refuseCall(F, "PIN entry cancelled.", CKR_FUNCTION_CANCELED);
            // With the card reached for this call the object has asked it already; only
            // a call that could not reach it tries again with the card.
            if (attribute == nullptr && !cardReached) {
                switch (loadAttributeFromCard(*slot, *token, key, entry.type, &attribute)) {
                    case AttributeLoad::Found:
                    case AttributeLoad::Missing:
                        break;
                    case AttributeLoad::ReaderUnusable:
                        return refuseCall(F, "No Slot online.", CKR_DEVICE_ERROR);
                    case AttributeLoad::CardGone:
                        if (sessionToken(slot, *session) == nullptr)
                            return refuseCall(F, TOKEN_REMOVED, CKR_DEVICE_REMOVED);
                        return refuseCall(F, "No Token found.", CKR_TOKEN_NOT_PRESENT);
                }
                // The object may have been looked up anew with the card. A PIN that was not
                // given for a protected value mostly shows only now, with the card at hand.
                object = token->findObject(key);
                if (attribute == nullptr && object != nullptr && object->lastCardError() != 0)
                    return refuseCall(F, "PIN entry cancelled.", CKR_FUNCTION_CANCELED);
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
            const CK_RV handed = handOut(F, entry, value);
            if (handed != CKR_OK)
                result = handed;
        }
        if (!plainTraceOff())
            traceItems(pTemplate, ulCount, true);
        return result;
    });
}

CK_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    static const FrameOptions options{SET};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        if (pTemplate == nullptr)
            return refuseCall(F, "pTemplate invalid.", CKR_ARGUMENTS_BAD);
        CK_RV rv = checkTemplateValues(F, pTemplate, ulCount);
        if (rv != CKR_OK)
            return rv;
        static const SessionLookup lookup{F, "Session Handle invalid.", "Session closed.", "No Slot found.",
                                          CKR_SLOT_ID_INVALID};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;

        SlotUse use(*slot);
        static const CardReach reach{"No Slot online.",     CKR_DEVICE_ERROR,  "No Token found.",
                                     CKR_TOKEN_NOT_PRESENT, "No Token found.", CKR_FUNCTION_FAILED};
        PKCS11Token* token = nullptr;
        rv = reachSessionToken(use, *session, F, reach, &token);
        if (rv != CKR_OK)
            return rv;
        PKCS11Object* object = nullptr;
        rv = findObject(*token, F, hObject, &object);
        if (rv != CKR_OK)
            return rv;
        CK_ULONG cls = 0;
        // An object without a class matches no class-bound action.
        if (!objectClass(*object, &cls))
            cls = CK_UNAVAILABLE_INFORMATION;

        WriteTarget target{*slot, *object, cls, session->find().entries(), pTemplate, ulCount};
        // Every entry is handled; the call answers with the first entry that failed, so
        // that a later success (a data write after a refused PIN change) cannot report the
        // whole template as done.
        CK_RV result = CKR_OK;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            const CK_ATTRIBUTE& entry = pTemplate[i];
            if (!plainTraceOff())
                logTextf(4, 0, "%s: Attribute: 0x%08x.\n", F, static_cast<unsigned>(entry.type));
            if (entry.type == CKA_PRIVATE)
                continue;
            bool consumed = false;
            const EntryResult r =
                writeEntry(target, entry, i + 1 < ulCount ? &pTemplate[i + 1] : nullptr, &consumed);
            if (r.endCall)
                return result != CKR_OK ? result : r.rv;
            if (result == CKR_OK)
                result = r.rv;
            if (consumed)
                ++i;
        }
        return result;
    });
}

}  // extern "C"
