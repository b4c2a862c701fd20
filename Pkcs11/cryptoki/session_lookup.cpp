#include "cryptoki/session_lookup.h"

#include <winscard.h>

#include "card/card_result.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/slot_use.h"
#include "slots/pkcs11_slot.h"
#include "support/trace.h"

CK_RV refuseCall(const char* function, const char* reason, CK_RV rv) {
    if (!plainTraceOff())
        logTextf(0, 0, "%s: %s\n", function, reason);
    return rv;
}

CK_RV findOpenSession(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                      PKCS11Session** session) {
    *session = frameSession(library, handle);
    if (*session == nullptr)
        return refuseCall(lookup.function, lookup.unknownSession, CKR_SESSION_HANDLE_INVALID);
    if ((*session)->isClosed())
        return refuseCall(lookup.function, lookup.closedSession, CKR_SESSION_CLOSED);
    return CKR_OK;
}

CK_RV findSessionSlot(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                      PKCS11Session** session, PKCS11Slot** slot) {
    *slot = nullptr;
    const CK_RV rv = findOpenSession(library, handle, lookup, session);
    if (rv != CKR_OK)
        return rv;
    *slot = frameSlot(library, (*session)->slotId());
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
    if (connected != CARD_OK && connected != CARD_W_RESET_SKIPPED)
        return refuseCall(function, reach.notConnected, reach.notConnectedRv);
    *token = use.slot().token();
    if (*token == nullptr)
        return refuseCall(function, reach.noToken, reach.noTokenRv);
    return CKR_OK;
}

CK_RV slotToken(PKCS11Slot& slot, const char* function, const char* missing, PKCS11Token** token) {
    *token = slot.token();
    if (*token == nullptr)
        return refuseCall(function, missing, CKR_TOKEN_NOT_PRESENT);
    return CKR_OK;
}
