// The login of the user is the token's, not one session's: once the user is logged in
// on a token, every session the application has on that token shows it (the user
// states), and a logout, from any of them, ends it for all. These helpers keep the
// sessions of a token in step.
#pragma once

class PKCS11Library;
class PKCS11Session;
class PKCS11Token;

// Whether `session` is an open session of `token` (opened on it, not closed, and its
// token did not go).
bool isSessionOf(const PKCS11Session& session, const PKCS11Token& token);

// Whether the user is logged in on `token`: some open session of it shows the login.
bool userLoggedIn(PKCS11Library& library, const PKCS11Token& token);

// Every open session of `token` moves to the state that follows from its read/write
// choice and `loggedIn`.
void setUserLoggedIn(PKCS11Library& library, const PKCS11Token& token, bool loggedIn);

// The open session of `token` whose login keeps the slot's reader online, or null.
PKCS11Session* sessionKeepingReaderOnline(PKCS11Library& library, const PKCS11Token& token);
