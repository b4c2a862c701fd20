// The look-ups that the entry points working on a session repeat: the open session
// under an application's handle, its slot, the slot's reader online with the card
// connected, and the slot's token. Every failed step writes the entry point's level-0
// line ("<function>: <reason>\n") and gives the entry point's result for it.
//
// A session is found only while the token it was opened on is its slot's token
// (cryptoki/session_close.h): a session whose token went answers
// CKR_SESSION_HANDLE_INVALID. An entry point that brings the token in line with the card
// itself (reachSessionToken, pollSessionToken) and so finds the session's token gone
// answers CKR_DEVICE_REMOVED; the session is closed with its token then.
#pragma once

#include "cryptoki/cryptoki.h"

class PKCS11Library;
class PKCS11Session;
class PKCS11Slot;
class PKCS11Token;
class SlotUse;

// The texts and results of one entry point for the session look-up.
struct SessionLookup {
    const char* function;                              // the entry point's name, e.g. "C_Login"
    const char* unknownSession = "No Session found.";  // -> CKR_SESSION_HANDLE_INVALID
    const char* closedSession = "Session closed.";     // -> CKR_SESSION_CLOSED
    const char* unknownSlot = "No Slot found.";        // -> slotMissing
    CK_RV slotMissing = CKR_DEVICE_REMOVED;
};

// Trace reasons of a session whose token went: found so at the look-up, or by this call.
extern const char* const SESSION_TOKEN_GONE;  // -> CKR_SESSION_HANDLE_INVALID
extern const char* const TOKEN_REMOVED;       // -> CKR_DEVICE_REMOVED

// A failed check: writes "<function>: <reason>\n" at level 0 and gives `rv`.
CK_RV refuseCall(const char* function, const char* reason, CK_RV rv);

// The open session under `handle`, still on the token it was opened on.
CK_RV findOpenSession(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                      PKCS11Session** session);
// The open session under `handle` and the slot it belongs to.
CK_RV findSessionSlot(PKCS11Library& library, CK_SESSION_HANDLE handle, const SessionLookup& lookup,
                      PKCS11Session** session, PKCS11Slot** slot);

// What an entry point answers when the reader of its slot cannot be used or the card
// there is no token.
struct CardReach {
    const char* notOnline;  // the slot was not acquired or online(1) gave 0
    CK_RV notOnlineRv;
    const char* notConnected;  // connect answered neither 0 nor "in use, not reset"
    CK_RV notConnectedRv;
    const char* noToken = "No Token found.";  // the slot has no token after the connect
    CK_RV noTokenRv = CKR_TOKEN_NOT_PRESENT;
};

// Brings the slot of `use` online (the use owes the offline from then on), connects the
// card with an empty card number, which brings the slot's token in line with it, and
// gives that token. A card that another application holds beyond the reader time-out
// gives CKR_FUNCTION_FAILED (the token stays).
CK_RV reachToken(SlotUse& use, const char* function, const CardReach& reach, PKCS11Token** token);

// reachToken for a session: CKR_DEVICE_REMOVED when, after the connect, the slot's token
// is no longer the one the session was opened on (whatever the connect answered);
// otherwise as reachToken.
CK_RV reachSessionToken(SlotUse& use, const PKCS11Session& session, const char* function,
                        const CardReach& reach, PKCS11Token** token);

// For the entry points that can answer from the token without the card: when the slot of
// `use` can be brought online, the card is connected, which brings the slot's token in
// line with it. CKR_DEVICE_REMOVED when the session's token is gone then; `missing` and
// CKR_TOKEN_NOT_PRESENT when the slot was not acquired; otherwise the session's token,
// also when the reader could not be used (nothing shows that the card went).
// `cardReached` (if given) tells whether the reader is online for the rest of the call
// with the session's card connected, so that its objects can read from it at once.
CK_RV pollSessionToken(SlotUse& use, const PKCS11Session& session, const char* function, const char* missing,
                       PKCS11Token** token, bool* cardReached = nullptr);

// The slot's current token; `missing` (e.g. "No Token found.") and
// CKR_TOKEN_NOT_PRESENT when there is none.
CK_RV slotToken(PKCS11Slot& slot, const char* function, const char* missing, PKCS11Token** token);
