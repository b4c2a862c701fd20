// The object search: C_FindObjectsInit, C_FindObjects and C_FindObjectsFinal. A search
// belongs to its session and walks the token's objects with a cursor of its own; each
// C_FindObjects call goes on where the last one stopped.
#include <cstring>
#include <string>

#include "cryptoki/call_frame.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/object_access.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_close.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/pkcs11_object.h"
#include "slots/pkcs11_slot.h"

namespace {

// Traces one search attribute at level 4: its type, then for CKA_CLASS the value read as a
// CK_ULONG, for CKA_LABEL the bytes as text, and otherwise whatever traceableValue renders. A
// CKA_CLASS whose value does not read as a CK_ULONG is not treated as a label, so it takes the
// generic rendering.
void traceSearchAttribute(const char* function, const CK_ATTRIBUTE& entry) {
    logTextf(4, 0, "%s: Attribute: 0x%08x.\n", function, static_cast<unsigned>(entry.type));
    CK_ULONG value = 0;
    if (entry.type == CKA_CLASS && ulongValue(&entry, &value)) {
        logTextf(4, 0, "%s: Value: 0x%08x.\n", function, static_cast<unsigned>(value));
    } else if (entry.type == CKA_LABEL) {
        // The %.*s precision limits the print to ulValueLen bytes, so a label without a
        // terminating zero is not read past its length; a null pValue prints as empty.
        logTextf(4, 0, "%s: Label: %.*s.\n", function, static_cast<int>(entry.ulValueLen),
                 entry.pValue != nullptr ? static_cast<const char*>(entry.pValue) : "");
    } else {
        std::string hex;
        traceableValue(&entry, &hex);
        logTextf(4, 0, "%s: Value: %s.\n", function, hex.c_str());
    }
}

// Why an object does not match one search attribute, or null when it does.
const char* mismatch(const CK_ATTRIBUTE& wanted, const CK_ATTRIBUTE& have) {
    // Checks run in the order type, length, unknown value, bytes, and the first that fails gives
    // the reason traced for the skipped object. A wanted value of length 0 matches any attribute
    // of the same type that also has length 0, and no bytes are compared.
    if (wanted.type != have.type)
        return "Types not equal";
    if (wanted.ulValueLen != have.ulValueLen)
        return "ValueLength's not equal";
    // An attribute whose value is marked unknown never matches a non-empty wanted value, whatever
    // bytes it holds.
    if (wanted.ulValueLen != 0 && attributeValueUnknown(&have))
        return "Values not equal";
    // A null pointer on either side with a non-zero length counts as a mismatch and is never
    // passed to memcmp.
    if (wanted.ulValueLen != 0 && (wanted.pValue == nullptr || have.pValue == nullptr ||
                                   std::memcmp(wanted.pValue, have.pValue, wanted.ulValueLen) != 0))
        return "Values not equal";
    return nullptr;
}

// Yes and No decide one object only. ReaderUnusable and CardGone end the whole C_FindObjects call.
enum class Match { Yes, No, ReaderUnusable, CardGone };

// Whether the object under `key` has every attribute of the search template. With the card
// reached for this call (`cardReached`), an attribute the object does not give is missing;
// otherwise it is asked for once more with the card.
Match matches(PKCS11Slot& slot, PKCS11Token& token, uint32_t key, PKCS11Object& object, SessionFind& find,
              bool cardReached) {
    static const char* const F = "C_FindObjects";
    // Every template entry must match. The first entry that fails ends the test, so later
    // attributes are neither loaded nor compared.
    for (const auto& wanted : find.searchTemplate()) {
        CK_ATTRIBUTE* have = object.get(wanted->type);
        if (have == nullptr) {
            const AttributeLoad load = cardReached
                                           ? AttributeLoad::Missing
                                           : loadAttributeFromCard(slot, token, key, wanted->type, &have);
            // On Found, `have` has been pointed at the loaded attribute, and the comparison below
            // reads it.
            switch (load) {
                case AttributeLoad::Found:
                    break;
                case AttributeLoad::Missing:
                    if (!plainTraceOff())
                        logTextf(4, 0, "%s: Skip Object: %i, Reason: Attribute not found.\n", F,
                                 static_cast<int>(key));
                    return Match::No;
                case AttributeLoad::ReaderUnusable:
                    return Match::ReaderUnusable;
                case AttributeLoad::CardGone:
                    return Match::CardGone;
            }
        }
        // An unknown value is only traced here. mismatch still lets it match when both lengths are
        // 0.
        if (attributeValueUnknown(have) && !plainTraceOff())
            logTextf(4, 0, "%s: Attribute empty.\n", F);
        if (const char* reason = mismatch(*wanted, *have)) {
            if (!plainTraceOff())
                logTextf(4, 0, "%s: Skip Object: %i, Reason: %s.\n", F, static_cast<int>(key), reason);
            return Match::No;
        }
    }
    return Match::Yes;
}

// "C_FindObjects: returned: 0x%x, %d objects found.\n"
void findReturnLine(const FrameOptions& options, CK_RV rv, const void* found) {
    logTextf(4, options.returnKind, "%s: returned: 0x%x, %d objects found.\n", options.name,
             static_cast<unsigned>(rv), static_cast<int>(*static_cast<const CK_ULONG*>(found)));
}

}  // namespace

extern "C" {

// Starts a search in the session. The session and its slot must exist, no search may already run
// in it, the slot must hold a token, and the template must pass checkTemplateValues. Only then is
// the search started and each template entry handed to addTemplate.
CK_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    static const FrameOptions options{"C_FindObjectsInit"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        static const SessionLookup lookup{F, "No Session found.", "Session closed.", "No Slot found.",
                                          CKR_SLOT_ID_INVALID};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;
        SessionFind& find = session->find();
        // A second Init while a search is active is refused, and the running search keeps its
        // template and cursor.
        if (find.active())
            return refuseCall(F, "In Find Operation.", CKR_OPERATION_ACTIVE);
        PKCS11Token* token = nullptr;
        rv = slotToken(*slot, F, "No Token found.", &token);
        if (rv != CKR_OK)
            return rv;
        rv = checkTemplateValues(F, pTemplate, ulCount);
        if (rv != CKR_OK)
            return rv;

        token->dump();
        // The search is started before the null-template test, so a null pTemplate leaves an
        // active search with an empty template. matches then returns Yes for every object.
        find.start(token->tokenInfo());
        if (pTemplate == nullptr) {
            if (!plainTraceOff())
                logTextf(4, 0, "%s: pTemplate equals NULL.\n", F);
            return CKR_OK;
        }
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            if (!plainTraceOff())
                traceSearchAttribute(F, pTemplate[i]);
            // A failed add ends the search, so the session is not left searching with only part of
            // the template.
            if (!find.addTemplate(pTemplate[i])) {
                find.end();
                return refuseCall(F, "Out of memory.", CKR_HOST_MEMORY);
            }
        }
        return CKR_OK;
    });
}

// Hands out at most ulMaxObjectCount matching handles, starting at the session's cursor. The
// cursor moves past every object looked at, matching or not. Example: with a maximum of 2 and
// objects A (match), B (no match), C (match), D, the call returns A and C, and the next call
// starts at D.
CK_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                              CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    // `found` lives outside the lambda because the return hook set below reads it through
    // returnContext. For the same reason `options` is a per-call local here and not static.
    CK_ULONG found = 0;
    FrameOptions options{"C_FindObjects"};
    options.returnLine = findReturnLine;
    options.returnContext = &found;
    static const char* const F = "C_FindObjects";
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        // Both output pointers are checked first. The count is then set to 0, so every later
        // refusal reports 0 unless it sets the count itself.
        if (phObject == nullptr || pulObjectCount == nullptr)
            return refuseCall(F, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
        *pulObjectCount = 0;
        static const SessionLookup lookup{F, "No Session found.", "Session closed.", "No Slot found.",
                                          CKR_SLOT_ID_INVALID};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;
        SessionFind& find = session->find();
        // Without an earlier C_FindObjectsInit, or after C_FindObjectsFinal, the call is refused.
        if (!find.active())
            return refuseCall(F, "Operation not initialized.", CKR_OPERATION_NOT_INITIALIZED);

        // The search goes on only over the token it was started on: a card pulled or
        // swapped since ends it with the session.
        SlotUse use(*slot);
        PKCS11Token* token = nullptr;
        bool cardReached = false;
        // cardReached records whether this poll reached the card. matches then takes missing
        // attributes as absent and does not ask the card again.
        rv = pollSessionToken(use, *session, F, "No Token found.", &token, &cardReached);
        if (rv != CKR_OK)
            return rv;
        if (!plainTraceOff())
            logTextf(4, 0, "%s: session returns %d stored search attributes.\n", F,
                     static_cast<int>(find.searchTemplate().size()));

        // With ulMaxObjectCount 0 the loop never runs: the call returns CKR_OK with a count of 0
        // and the cursor does not move.
        while (found < ulMaxObjectCount) {
            const TokenObjectEntry entry = token->next(find.cursor());
            if (entry.object == nullptr)
                break;
            if (!plainTraceOff())
                logTextf(4, 0, "%s: token returned object 0x%x.\n", F, static_cast<unsigned>(entry.handle));
            switch (matches(*slot, *token, entry.handle, *entry.object, find, cardReached)) {
                case Match::Yes:
                    phObject[found++] = entry.handle;
                    if (!plainTraceOff())
                        logTextf(4, 0, "%s: Object found, handle: 0x%08x.\n", F,
                                 static_cast<unsigned>(entry.handle));
                    break;
                case Match::No:
                    break;
                // Handles already written stay in phObject, and the count reports them even though
                // the call fails.
                case Match::ReaderUnusable:
                    *pulObjectCount = found;
                    return refuseCall(F, "No Slot online.", CKR_DEVICE_ERROR);
                case Match::CardGone:
                    // The card went while its objects were looked at: nothing found on it
                    // is handed out, and the session goes with its token.
                    if (sessionToken(slot, *session) == nullptr)
                        return refuseCall(F, TOKEN_REMOVED, CKR_DEVICE_REMOVED);
                    *pulObjectCount = found;
                    return refuseCall(F, "No Token found.", CKR_TOKEN_NOT_PRESENT);
            }
        }
        *pulObjectCount = found;
        return CKR_OK;
    });
}

// Checks the session twice: first with frameSession, for the refusal traced under its own name,
// then with findOpenSession and the lookup's messages. The search must be active and the session's
// slot still known before the search is ended.
CK_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    static const FrameOptions options{"C_FindObjectsFinal"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        static const SessionLookup lookup{F, "No Session found.", "Session closed.", "No Slot found.",
                                          CKR_SLOT_ID_INVALID};
        // An unknown session is refused under the name this function has always traced
        // it with.
        if (frameSession(library, hSession) == nullptr)
            return refuseCall("C_Find ObjectsFinal", "No Session found.", CKR_SESSION_HANDLE_INVALID);
        PKCS11Session* session = nullptr;
        const CK_RV rv = findOpenSession(library, hSession, lookup, &session);
        if (rv != CKR_OK)
            return rv;
        if (!session->find().active())
            return refuseCall(F, "Operation not initialized.", CKR_OPERATION_NOT_INITIALIZED);
        // A search whose slot is no longer known is refused here and is still active afterwards.
        if (frameSlot(library, session->slotId()) == nullptr)
            return refuseCall(F, lookup.unknownSlot, CKR_SLOT_ID_INVALID);
        session->find().end();
        return CKR_OK;
    });
}

}  // extern "C"
