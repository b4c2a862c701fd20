// The end of sessions. A session belongs to the token it was opened on
// (PKCS11Session::tokenInstance). It ends in one of two ways:
//
// - The application closes it (C_CloseSession, C_CloseAllSessions): closeSession. This
//   always succeeds, whether the session's token is still in its slot or not.
// - Its token goes (card pulled or swapped, token dropped by any poll of the slot): the
//   session lets go of everything it held without touching the slot's token, which may
//   be a new card's (letGoOfToken). Its search and operations end, its key in use is
//   forgotten, the reader online its login kept is given back. It stays in the session
//   table only so that its handle is not given to a new session before the application
//   hears of it: every later call on it answers CKR_SESSION_HANDLE_INVALID, and closing it
//   removes it (CKR_OK). The call that itself finds the session's token gone while it
//   works answers CKR_DEVICE_REMOVED (cryptoki/session_lookup.h).
//
// The sessions of a token that went are let go of at the end of the call that dropped it
// (closeSessionsOfGoneTokens, run by the call frame), and, should one be missed, at the
// next look-up of the session.
#pragma once

class PKCS11Library;
class PKCS11Session;
class PKCS11Slot;
class PKCS11Token;

// The token of `slot` when it is the one `session` was opened on; null when the slot has
// no token, another token, or the slot is null, and when the session already let go.
PKCS11Token* sessionToken(PKCS11Slot* slot, const PKCS11Session& session);

// The session's token went: see above. `slot` is the session's slot (may be null).
void letGoOfToken(PKCS11Slot* slot, PKCS11Session& session);

// Closes the session and deletes it: on its own token, the card of its key in use ends
// the operation it was left in, the online its login kept is given back, and the token
// stops counting it; a session whose token went is only taken out of the table.
void closeSession(PKCS11Library& library, PKCS11Session& session);

// Lets every session whose token went let go of it (letGoOfToken). Cheap when no token
// was deleted since the last time; never throws.
void closeSessionsOfGoneTokens(PKCS11Library& library) noexcept;
