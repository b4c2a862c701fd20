#include "cryptoki/session_lookup.h"

#include <winscard.h>

#include "card/card_result.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_close.h"
#include "cryptoki/slot_use.h"
#include "slots/pkcs11_slot.h"
#include "support/trace.h"

CK_RV refuseCall(const char* function, const char* reason, CK_RV rv) {
    if (!plainTraceOff())
        logTextf(0, 0, "%s: %s\n", function, reason);
    return rv;
}

const char* const SESSION_TOKEN_GONE = "Session closed: its token is gone.";
const char* const TOKEN_REMOVED = "Token removed.";

namespace {

// The open session under `handle` and its slot (null when the slot is missing, which
// the callers answer themselves).
CK_RV openSession(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                  PKCS11Session** session, PKCS11Slot** slot) {
    *slot = nullptr;
    *session = frameSession(library, handle);
    if (*session == nullptr)
        return refuseCall(lookup.function, lookup.unknownSession, CKR_SESSION_HANDLE_INVALID);
    if ((*session)->isClosed())
        return refuseCall(lookup.function, lookup.closedSession, CKR_SESSION_CLOSED);
    *slot = frameSlot(library, (*session)->slotId());
    if (*slot == nullptr)
        return CKR_OK;
    if (sessionToken(*slot, **session) == nullptr) {
        // Its token went in an earlier call; normally that call closed the session.
        letGoOfToken(*slot, **session);
        return refuseCall(lookup.function, SESSION_TOKEN_GONE, CKR_SESSION_HANDLE_INVALID);
    }
    return CKR_OK;
}

}  // namespace

CK_RV findOpenSession(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                      PKCS11Session** session) {
    PKCS11Slot* slot = nullptr;
    return openSession(library, handle, lookup, session, &slot);
}

CK_RV findSessionSlot(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                      PKCS11Session** session, PKCS11Slot** slot) {
    const CK_RV rv = openSession(library, handle, lookup, session, slot);
    if (rv != CKR_OK) {
        *slot = nullptr;
        return rv;
    }
    if (*slot == nullptr)
        return refuseCall(lookup.function, lookup.unknownSlot, lookup.slotMissing);
    return CKR_OK;
}

CK_RV reachToken(SlotUse& use, const char* function, const CardReach& reach, PKCS11Token** token) {
    *token = nullptr;
    if (!use.acquired() || !use.goOnline())
        return refuseCall(function, reach.notOnline, reach.notOnlineRv);
    const uint32_t connected = use.slot().connect("");
    // Another application held the card for longer than the reader time-out: the card
    // and its token are there, this call gives up.
    if (connected == static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION))
        return refuseCall(function, "card in use by another application.", CKR_FUNCTION_FAILED);
    if (connected != CARD_OK && connected != CARD_W_RESET_SKIPPED) {
        // An empty reader has no token to connect to: that is the missing token, not a
        // failed connect.
        if (use.slot().token() == nullptr && !use.slot().isInserted())
            return refuseCall(function, reach.noToken, reach.noTokenRv);
        return refuseCall(function, reach.notConnected, reach.notConnectedRv);
    }
    *token = use.slot().token();
    if (*token == nullptr)
        return refuseCall(function, reach.noToken, reach.noTokenRv);
    return CKR_OK;
}

CK_RV reachSessionToken(SlotUse& use, const PKCS11Session& session, const char* function,
                        const CardReach& reach, PKCS11Token** token) {
    const CK_RV rv = reachToken(use, function, reach, token);
    if (sessionToken(&use.slot(), session) == nullptr) {
        *token = nullptr;
        return refuseCall(function, TOKEN_REMOVED, CKR_DEVICE_REMOVED);
    }
    return rv;
}

CK_RV pollSessionToken(SlotUse& use, const PKCS11Session& session, const char* function, const char* missing,
                       PKCS11Token** token, bool* cardReached) {
    *token = nullptr;
    if (cardReached != nullptr)
        *cardReached = false;
    if (!use.acquired())
        return refuseCall(function, missing, CKR_TOKEN_NOT_PRESENT);
    // Whatever the connect answers, the slot's token afterwards tells whether the
    // session's card is still there.
    uint32_t connected = TOKEN_NOT_PRESENT;
    if (use.goOnline())
        connected = use.slot().connect("");
    *token = sessionToken(&use.slot(), session);
    if (cardReached != nullptr)
        *cardReached = *token != nullptr && (connected == CARD_OK || connected == CARD_W_RESET_SKIPPED);
    if (*token == nullptr)
        return refuseCall(function, TOKEN_REMOVED, CKR_DEVICE_REMOVED);
    return CKR_OK;
}

CK_RV slotToken(PKCS11Slot& slot, const char* function, const char* missing, PKCS11Token** token) {
    *token = slot.token();
    if (*token == nullptr)
        return refuseCall(function, missing, CKR_TOKEN_NOT_PRESENT);
    return CKR_OK;
}
