// Object creation and destruction: C_CreateObject and C_DestroyObject. Certificates,
// public keys and secret keys an application creates are session objects of the token;
// a data object is written into a free place on the card. Only session objects and the
// card's Flexbox data object can be destroyed.
#include <memory>

#include "cryptoki/call_frame.h"
#include "cryptoki/object_access.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/certificate.h"
#include "objects/pkcs11_certificate.h"
#include "objects/pkcs11_scard_flexbox.h"
#include "objects/pkcs11_secret_key.h"
#include "objects/pkcs11_session_public_key.h"
#include "slots/pkcs11_slot.h"

namespace {

// Every create helper also uses this trace name, so their refusals read as coming from
// C_CreateObject.
const char* const CREATE = "C_CreateObject";

// A write to the card that cannot reach it fails.
const CardReach DATA_WRITE_REACH{"could not write the data object.", CKR_FUNCTION_FAILED,
                                 "could not write the data object.", CKR_FUNCTION_FAILED,
                                 "could not write the data object.", CKR_FUNCTION_FAILED};
// Clearing the Flexbox in C_DestroyObject works the same way: each failure to reach the card gives
// this one message with CKR_FUNCTION_FAILED.
const CardReach FLEXBOX_CLEAR_REACH{"could not clear the Flexbox.", CKR_FUNCTION_FAILED,
                                    "could not clear the Flexbox.", CKR_FUNCTION_FAILED,
                                    "could not clear the Flexbox.", CKR_FUNCTION_FAILED};

// What created public keys may do unless their template says otherwise.
const KeyUsage CREATED_KEY_USAGE{false, true, false, false};

// Adds the object to the token; its handle, or 0 when the token takes no more objects.
uint32_t addToToken(PKCS11Token& token, std::unique_ptr<PKCS11Object> object) {
    // Each create helper reads a result of 0 as failure and turns it into a refusal.
    return token.addObject(std::move(object));
}

// Exactly one DER certificate: a header whose length covers all the bytes, and contents
// that parse.
bool oneDerCertificate(const uint8_t* der, CK_ULONG length) {
    // The length the DER header announces must equal the buffer length exactly. A value with bytes
    // after the certificate fails, and so does one shorter than announced. Example: a header
    // announcing 1200 bytes in a 1210-byte value is refused.
    if (CCertificate::lengthFromHeader(der, length) != length)
        return false;
    // The second test is a parse by CCertificate; an empty result means the bytes did not parse.
    return !CCertificate(der, length).empty();
}

// A session certificate and, beside it, the public key it holds.
CK_RV createCertificate(PKCS11Token& token, const CK_ATTRIBUTE* entries, CK_ULONG count,
                        CK_OBJECT_HANDLE* handle) {
    CK_ULONG type = 0;
    const CK_ATTRIBUTE* typeEntry = templateEntry(entries, count, CKA_CERTIFICATE_TYPE);
    if (typeEntry == nullptr)
        return refuseCall(CREATE, "CKA_CERTIFICATE_TYPE not found.", CKR_TEMPLATE_INCONSISTENT);
    // A type that does not read as a CK_ULONG and a type other than CKC_X_509 get the same message
    // and the same code.
    if (!ulongValue(typeEntry, &type) || type != CKC_X_509)
        return refuseCall(CREATE, "Certificate Type no X509 Certificate.", CKR_TEMPLATE_INCONSISTENT);
    const CK_ATTRIBUTE* value = templateEntry(entries, count, CKA_VALUE);
    // A CKA_VALUE that is present but has a null pointer or length 0 counts as missing.
    if (value == nullptr || value->pValue == nullptr || value->ulValueLen == 0)
        return refuseCall(CREATE, "CKA_VALUE of the certificate missing.", CKR_TEMPLATE_INCONSISTENT);
    // Only a value that fails the DER check gives CKR_ATTRIBUTE_VALUE_INVALID. A missing value
    // gives CKR_TEMPLATE_INCONSISTENT.
    if (!oneDerCertificate(static_cast<const uint8_t*>(value->pValue), value->ulValueLen))
        return refuseCall(CREATE, "CKA_VALUE is no DER certificate.", CKR_ATTRIBUTE_VALUE_INVALID);
    auto certificate = std::make_unique<PKCS11Certificate>(entries, count);
    // The raw pointer is taken before the move, because the public key below is built from the
    // certificate after the token owns it.
    PKCS11Object* created = certificate.get();
    const uint32_t certificateHandle = addToToken(token, std::move(certificate));
    if (certificateHandle == 0)
        return refuseCall(CREATE, "could not create CKO_CERTIFICATE.", CKR_FUNCTION_FAILED);
    *handle = certificateHandle;
    // The handle is set before the key is added. If the key cannot be added, the call fails, but
    // the certificate remains on the token and *handle already names it.
    if (addToToken(token, std::make_unique<PKCS11SessionPublicKey>(CKK_RSA, CREATED_KEY_USAGE, *created)) ==
        0)
        return refuseCall(CREATE, "could not create the certificate's public key.", CKR_FUNCTION_FAILED);
    return CKR_OK;
}

// Only RSA is accepted. A missing CKA_KEY_TYPE has its own message. A key type that is not
// CKK_RSA, or does not read as a CK_ULONG, gets the general creation message.
CK_RV createPublicKey(PKCS11Token& token, const CK_ATTRIBUTE* entries, CK_ULONG count,
                      CK_OBJECT_HANDLE* handle) {
    const CK_ATTRIBUTE* typeEntry = templateEntry(entries, count, CKA_KEY_TYPE);
    if (typeEntry == nullptr)
        return refuseCall(CREATE, "CKA_KEY_TYPE not found.", CKR_TEMPLATE_INCONSISTENT);
    CK_ULONG type = 0;
    if (!ulongValue(typeEntry, &type) || type != CKK_RSA)
        return refuseCall(CREATE, "could not create CKO_PUBLIC_KEY.", CKR_TEMPLATE_INCONSISTENT);
    const uint32_t created = addToToken(
        token, std::make_unique<PKCS11SessionPublicKey>(CKK_RSA, CREATED_KEY_USAGE, entries, count));
    if (created == 0)
        return refuseCall(CREATE, "could not create CKO_PUBLIC_KEY.", CKR_FUNCTION_FAILED);
    *handle = created;
    return CKR_OK;
}

// Both CKA_KEY_TYPE and CKA_VALUE must be in the template, and a missing one of either is refused
// with one message and code. The key type's value is not read here; the key is built from the
// whole template and the raw CKA_VALUE bytes.
CK_RV createSecretKey(PKCS11Token& token, const CK_ATTRIBUTE* entries, CK_ULONG count,
                      CK_OBJECT_HANDLE* handle) {
    const CK_ATTRIBUTE* value = templateEntry(entries, count, CKA_VALUE);
    if (templateEntry(entries, count, CKA_KEY_TYPE) == nullptr || value == nullptr)
        return refuseCall(CREATE, "CKA_KEY_TYPE not found.", CKR_TEMPLATE_INCONSISTENT);
    uint32_t created = 0;
    // bad_alloc leaves the function. Any other exception from building or adding the key is
    // treated like a handle of 0 and refused with CKR_TEMPLATE_INCONSISTENT.
    try {
        created = addToToken(
            token, std::make_unique<PKCS11SecretKey>(
                       entries, count, static_cast<const uint8_t*>(value->pValue), value->ulValueLen));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        created = 0;
    }
    if (created == 0)
        return refuseCall(CREATE, "could not create CKO_SECRET_KEY.", CKR_TEMPLATE_INCONSISTENT);
    *handle = created;
    return CKR_OK;
}

// A data object written into the first free place of the card of the session's token.
CK_RV createDataObject(SlotUse& use, const PKCS11Session& session, PKCS11Token& token,
                       const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* handle) {
    // Both CKA_LABEL and CKA_VALUE must be present. The steps are: find a free place on the token,
    // reach the card of the session's token, set every template entry on the place, then commit
    // the value.
    const CK_ATTRIBUTE* label = templateEntry(entries, count, CKA_LABEL);
    const CK_ATTRIBUTE* value = templateEntry(entries, count, CKA_VALUE);
    if (label == nullptr || value == nullptr)
        return refuseCall(CREATE, "CKA_LABEL and CKA_VALUE needed.", CKR_TEMPLATE_INCONSISTENT);
    if (!plainTraceOff()) {
        logTextf(4, 0, "%s: CKA_LABEL is %.*s.\n", CREATE, static_cast<int>(label->ulValueLen),
                 label->pValue != nullptr ? static_cast<const char*>(label->pValue) : "");
        logTextf(4, 0, "%s: CKA_VALUE is %d bytes long.\n", CREATE, static_cast<int>(value->ulValueLen));
    }
    // A walk of its own: searches in progress keep their positions.
    TokenObjectCursor cursor;
    PKCS11Token::reset(cursor);
    TokenObjectEntry place{0, nullptr};
    // The first object whose class reads as CKO_FREE_DATA_PLACE is taken. Objects whose class
    // cannot be read are skipped and do not end the walk.
    for (TokenObjectEntry e = token.next(cursor); e.object != nullptr; e = token.next(cursor)) {
        CK_ULONG cls = 0;
        if (!objectClass(*e.object, &cls))
            continue;
        if (!plainTraceOff())
            logTextf(4, 0, "%s: found 0x%x, wanted 0x%x.\n", CREATE, static_cast<unsigned>(cls),
                     static_cast<unsigned>(CKO_FREE_DATA_PLACE));
        if (cls == CKO_FREE_DATA_PLACE) {
            place = e;
            break;
        }
    }
    // The place must also be a PKCS11SCardInfobox. When no free place was found, place.object is
    // null and the cast fails too, so both cases give CKR_DEVICE_MEMORY.
    if (dynamic_cast<PKCS11SCardInfobox*>(place.object) == nullptr)
        return refuseCall(CREATE, "no free place for a data object.", CKR_DEVICE_MEMORY);
    // The card is reached before the place takes the new values: they are written to the
    // card of the session's token or not at all. The place is looked up again, on that
    // same token.
    PKCS11Token* reached = nullptr;
    const CK_RV rv = reachSessionToken(use, session, CREATE, DATA_WRITE_REACH, &reached);
    if (rv != CKR_OK)
        return rv;
    // A handle that no longer names an Infobox on the reached token is refused as a write failure,
    // not as a lack of free space.
    auto* infobox = dynamic_cast<PKCS11SCardInfobox*>(reached->findObject(place.handle));
    if (infobox == nullptr)
        return refuseCall(CREATE, "could not write the data object.", CKR_FUNCTION_FAILED);
    // Every template entry, including CKA_CLASS, is set on the Infobox before the commit. A return
    // of 0 from set is reported as out of memory, and the value is then not committed.
    for (CK_ULONG i = 0; i < count; ++i)
        if (infobox->set(entries[i]) == 0)
            return refuseCall(CREATE, "out of memory.", CKR_HOST_MEMORY);
    // The handle is handed out only after a successful commit. It is the free place's own handle,
    // so no new handle is made.
    if (infobox->commitValue(value) == 0)
        return refuseCall(CREATE, "could not write the data object.", CKR_FUNCTION_FAILED);
    *handle = place.handle;
    return CKR_OK;
}

}  // namespace

extern "C" {

// Checks the arguments and template, finds the session's slot and acquires its token, then chooses
// a creator by CKA_CLASS. The data object path also reaches the card of the session's token; the
// other three add objects to the acquired token.
CK_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                               CK_OBJECT_HANDLE_PTR phObject) {
    static const FrameOptions options{CREATE};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        // Both pointers are checked before anything is traced or looked up, because the trace
        // below reads pTemplate.
        if (pTemplate == nullptr || phObject == nullptr)
            return refuseCall(F, "pTemplate of phObject is NULL.", CKR_ARGUMENTS_BAD);
        if (!plainTraceOff()) {
            logTextf(4, 0, "%s: ulCount is %d.\n", F, static_cast<int>(ulCount));
            for (CK_ULONG i = 0; i < ulCount; ++i)
                logTextf(4, 0, "%s: Template[%d].type is 0x%x.\n", F, static_cast<int>(i),
                         static_cast<unsigned>(pTemplate[i].type));
        }
        // The template is checked before the session lookup, so a bad template is refused even
        // when the session handle is invalid.
        CK_RV rv = checkTemplateValues(F, pTemplate, ulCount);
        if (rv != CKR_OK)
            return rv;
        static const SessionLookup lookup{F, "Session Handle invalid."};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;
        SlotUse use(*slot);
        PKCS11Token* token = nullptr;
        rv = acquiredToken(use, F, "Token not present.", &token);
        if (rv != CKR_OK)
            return rv;

        const CK_ATTRIBUTE* classEntry = templateEntry(pTemplate, ulCount, CKA_CLASS);
        if (classEntry == nullptr)
            return refuseCall(F, "CKA_CLASS not found in Template.", CKR_TEMPLATE_INCOMPLETE);
        CK_ULONG cls = 0;
        // A CKA_CLASS that is present but does not read as a CK_ULONG gives
        // CKR_ATTRIBUTE_VALUE_INVALID, not CKR_TEMPLATE_INCOMPLETE.
        if (!ulongValue(classEntry, &cls))
            return refuseCall(F, "CKA_CLASS is no CK_OBJECT_CLASS.", CKR_ATTRIBUTE_VALUE_INVALID);
        if (!plainTraceOff())
            logTextf(4, 0, "%s: Object Class to create: 0x%x.\n", F, static_cast<unsigned>(cls));
        switch (cls) {
            case CKO_CERTIFICATE:
                return createCertificate(*token, pTemplate, ulCount, phObject);
            case CKO_PUBLIC_KEY:
                return createPublicKey(*token, pTemplate, ulCount, phObject);
            case CKO_SECRET_KEY:
                return createSecretKey(*token, pTemplate, ulCount, phObject);
            case CKO_DATA:
                return createDataObject(use, *session, *token, pTemplate, ulCount, phObject);
            // Classes other than these four, private keys among them, are refused.
            default:
                return refuseCall(F, "Object Class not supported.", CKR_TEMPLATE_INCONSISTENT);
        }
    });
}

// Finds the object through acquiredObject, then decides by its CKA_TOKEN. A session object is
// destroyed on the token by its key. A card object is accepted only if it is the Flexbox, which is
// cleared on the card and not removed.
CK_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    static const FrameOptions options{"C_DestroyObject"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        static const SessionLookup lookup{F};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;
        SlotUse use(*slot);
        PKCS11Token* token = nullptr;
        PKCS11Object* object = nullptr;
        uint32_t key = 0;
        rv = acquiredObject(use, F, "No Token found.", hObject, &token, &object, &key);
        if (rv != CKR_OK)
            return rv;
        try {
            uint8_t onToken = 0;
            const CK_ATTRIBUTE* tokenEntry = object->get(CKA_TOKEN);
            // Only the first byte of CKA_TOKEN is read. An object without a readable CKA_TOKEN
            // cannot be destroyed.
            if (tokenEntry == nullptr || !firstByte(*tokenEntry, &onToken))
                return refuseCall(F, "CKA_TOKEN not found.", CKR_FUNCTION_FAILED);
            // Only a first byte equal to CK_FALSE counts as a session object; any other value goes
            // down the card path.
            if (onToken == CK_FALSE) {
                // A session object is removed by the key that acquiredObject returned, without
                // reaching the card.
                token->destroyObject(key);
                return CKR_OK;
            }
            // Of the card's objects only the Flexbox can be emptied.
            auto* flexbox = dynamic_cast<PKCS11SCardFlexbox*>(object);
            if (flexbox == nullptr)
                return refuseCall(F, "token object cannot be destroyed.", CKR_FUNCTION_FAILED);
            // Only the card of the session's token is written to; the token is the same
            // after the connect, and so is its Flexbox.
            rv = reachSessionToken(use, *session, F, FLEXBOX_CLEAR_REACH, &token);
            if (rv != CKR_OK)
                return rv;
            // A return of 0 from clear is refused as a failure to clear the Flexbox.
            if (flexbox->clear() == 0)
                return refuseCall(F, "could not clear the Flexbox.", CKR_FUNCTION_FAILED);
            return CKR_OK;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            return refuseCall(F, "exception while destroying the object.", CKR_FUNCTION_FAILED);
        }
    });
}

}  // extern "C"
