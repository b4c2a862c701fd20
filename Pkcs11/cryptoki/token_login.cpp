/*
 * Helpers that keep the user's login the same across all sessions of one token. Each walks every
 * session of the library and filters with isSessionOf.
 */
#include "cryptoki/token_login.h"

#include "cryptoki/pkcs11_library.h"
#include "cryptoki/pkcs11_session.h"
#include "slots/pkcs11_token.h"

bool isSessionOf(const PKCS11Session& session, const PKCS11Token& token) {
    // The instance numbers must match, so a session opened on another instance of the token does
    // not count, even if it is still open.
    return !session.isClosed() && !session.tokenGone() && session.tokenInstance() == token.instanceNumber();
}

bool userLoggedIn(PKCS11Library& library, const PKCS11Token& token) {
    bool loggedIn = false;
    library.forEachSession([&](PKCS11Session& session) {
        if (isSessionOf(session, token) && session.isLoggedIn())
            loggedIn = true;
    });
    return loggedIn;
}

void setUserLoggedIn(PKCS11Library& library, const PKCS11Token& token, bool loggedIn) {
    library.forEachSession([&](PKCS11Session& session) {
        if (isSessionOf(session, token))
            session.followLogin(loggedIn);
    });
}

PKCS11Session* sessionKeepingReaderOnline(PKCS11Library& library, const PKCS11Token& token) {
    PKCS11Session* keeping = nullptr;
    // The keeping == nullptr test keeps the first match, so the session found comes first in the
    // library's order.
    library.forEachSession([&](PKCS11Session& session) {
        if (keeping == nullptr && isSessionOf(session, token) && session.keepsReaderOnline())
            keeping = &session;
    });
    return keeping;
}
