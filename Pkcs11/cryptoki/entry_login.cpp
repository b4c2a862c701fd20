// The login entry points: C_Login and C_Logout. The login is the token's: all sessions
// of the application on the token show it, and a logout through any of them ends it. A
// successful login keeps the slot's reader online until the logout or until the last
// session of the token is closed.
#include <strings.h>

#include <mutex>
#include <string>

#include "cryptoki/call_frame.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "cryptoki/token_login.h"
#include "slots/pkcs11_slot.h"
#include "support/konfigurator.h"

namespace {

// The machine value EmptyPIN_Incorrect, read at the first C_Login of the process: "Yes"
// makes an empty PIN passed by the application fail at once.
bool emptyPinIsIncorrect() {
    static std::once_flag once;
    static bool on = false;
    std::call_once(once, [] {
        try {
            std::string value;
            on = getConfiguration(getKonfigurator(), SECTION_MACHINE,
                                  {cfgKey("EmptyPIN_Incorrect"), cfgText(&value)}) == 0 &&
                 strcasecmp(value.c_str(), "Yes") == 0;
        } catch (...) {
            // An unreadable setting leaves the rule off.
            on = false;
        }
    });
    return on;
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                        CK_ULONG ulPinLen) {
    // An empty PIN (a PIN pointer with length 0) under the rule is refused before any
    // lock is taken; a null PIN still lets the token ask for it.
    if (pPin != nullptr && ulPinLen == 0 && emptyPinIsIncorrect()) {
        if (!plainTraceOff())
            logText("C_Login: empty PIN refused.\n", 0, 0);
        return CKR_PIN_INCORRECT;
    }
    static const FrameOptions options{"C_Login", true, 4};
    static const char* const F = options.name;
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_Login started: Session: %lu., User Type: 0x%lx\n",
                     static_cast<unsigned long>(hSession), static_cast<unsigned long>(userType));
        },
        [&](PKCS11Library& library) -> CK_RV {
            static const SessionLookup lookup{F};
            PKCS11Session* session = nullptr;
            PKCS11Slot* slot = nullptr;
            CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
            if (rv != CKR_OK)
                return rv;

            // The card knows no security officer; other user types are not PKCS#11's.
            // Refused before the card is touched.
            if (userType != CKU_USER && userType != CKU_CONTEXT_SPECIFIC)
                return refuseCall(
                    F, userType == CKU_SO ? "no security officer on this token." : "user type invalid.",
                    CKR_USER_TYPE_INVALID);

            SlotUse use(*slot);
            static const CardReach reach{"No Slot online.", CKR_DEVICE_ERROR, "connect failed.",
                                         CKR_DEVICE_ERROR};
            PKCS11Token* token = nullptr;
            // A login goes to the card of the session's token, never to a card put in
            // its place.
            rv = reachSessionToken(use, *session, F, reach, &token);
            if (rv != CKR_OK)
                return rv;
            // A context-specific login verifies again for the operation at hand; a
            // second user login is refused.
            const bool loggedIn = userLoggedIn(library, *token);
            if (userType == CKU_USER && loggedIn)
                return refuseCall(F, "user already logged in.", CKR_USER_ALREADY_LOGGED_IN);

            // A null PIN or a length of 0 lets the token ask on the PIN pad or in its
            // dialog.
            rv = token->login(pPin, pPin != nullptr ? ulPinLen : 0);
            if (rv != CKR_OK)
                return rv;
            setUserLoggedIn(library, *token, true);
            // The reader stays online for the logged-in token, once, whichever session
            // logged in.
            if (sessionKeepingReaderOnline(library, *token) == nullptr) {
                use.stayOnline();
                session->setKeepsReaderOnline(true);
            }
            return CKR_OK;
        });
}

CK_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    static const FrameOptions options{"C_Logout"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        static const SessionLookup lookup{F};
        PKCS11Session* session = nullptr;
        CK_RV rv = findOpenSession(library, hSession, lookup, &session);
        if (rv != CKR_OK)
            return rv;
        if (!session->isLoggedIn())
            return refuseCall(F, "no user logged in.", CKR_USER_NOT_LOGGED_IN);
        PKCS11Slot* slot = frameSlot(library, session->slotId());
        if (slot == nullptr)
            return refuseCall(F, lookup.unknownSlot, lookup.slotMissing);

        SlotUse use(*slot);
        PKCS11Token* token = nullptr;
        // The card is looked at first: a card put in place of the session's is not
        // logged out through it.
        rv = pollSessionToken(use, *session, F, "No Token found.", &token);
        if (rv != CKR_OK)
            return rv;
        setUserLoggedIn(library, *token, false);
        token->endLogin();
        // Balances the online the login kept, whichever session holds it.
        PKCS11Session* keeping = sessionKeepingReaderOnline(library, *token);
        if (keeping != nullptr && use.acquired()) {
            keeping->setKeepsReaderOnline(false);
            use.balanceKeptOnline();
        }
        return CKR_OK;
    });
}

}  // extern "C"
