#include "cryptoki/session_close.h"

#include "card/pkcs11_scard.h"
#include "cryptoki/pkcs11_library.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/slot_use.h"
#include "cryptoki/token_login.h"
#include "objects/pkcs11_private_key.h"
#include "slots/pkcs11_slot.h"
#include "support/trace.h"

namespace {

// Lets the card of the session's key in use end the operation it was left in. The key
// is used only when its handle still names it on `token`, the session's own token.
void endKeyInUse(PKCS11Session& session, PKCS11Token& token) {
    PKCS11PrivateKey* key = session.keyInUse();
    if (key == nullptr)
        return;
    const uint32_t keyHandle = session.keyInUseHandle();
    session.clearKeyInUse();
    if (token.findObject(keyHandle) != key) {
        if (!plainTraceOff())
            logTextf(4, 0, "Key in use 0x%x is gone with its token.\n", keyHandle);
        return;
    }
    CPKCS11SCard* card = key->card();
    if (card != nullptr && card->inTransaction())
        card->EndTransaction();
}

// The online a login of the session kept for the reader is given back.
void giveBackKeptOnline(SlotUse& use, PKCS11Session& session) {
    if (!session.keepsReaderOnline() || !use.acquired())
        return;
    session.setKeepsReaderOnline(false);
    use.balanceKeptOnline();
}

// The last session the application had on `token` was closed; the token is still in its
// slot and the reader of `use` is still held (its offline comes after this). Whatever
// ends with the application's last session on a token belongs here.
void lastSessionOfTokenClosed(SlotUse&, PKCS11Token& token) {
    if (!plainTraceOff())
        logTextf(4, 0, "Last session of token %llu closed.\n",
                 static_cast<unsigned long long>(token.instanceNumber()));
    // No session of this application uses the card any more: its login ends, and with it
    // the PIN cache and the card's verified state.
    token.endLogin();
}

}  // namespace

PKCS11Token* sessionToken(PKCS11Slot* slot, const PKCS11Session& session) {
    if (slot == nullptr || session.tokenGone())
        return nullptr;
    PKCS11Token* token = slot->token();
    return token != nullptr && token->instanceNumber() == session.tokenInstance() ? token : nullptr;
}

void letGoOfToken(PKCS11Slot* slot, PKCS11Session& session) {
    if (session.tokenGone())
        return;
    session.setTokenGone();
    if (!plainTraceOff())
        logTextf(4, 0, "Session %u closed: its token %llu is gone.\n", session.handle(),
                 static_cast<unsigned long long>(session.tokenInstance()));
    // Only the session's own state is touched: the keys it points to went with their
    // token, and the slot may hold a new card's token by now.
    session.find().end();
    session.signing().endSign(session);
    session.signing().endVerify();
    session.clearKeyInUse();
    if (slot != nullptr) {
        SlotUse use(*slot);
        giveBackKeptOnline(use, session);
    }
    session.setKeepsReaderOnline(false);
}

void closeSession(PKCS11Library& library, PKCS11Session& session) {
    const uint32_t handle = session.handle();
    PKCS11Slot* slot = library.get(session.slotId());
    PKCS11Token* token = sessionToken(slot, session);
    if (token == nullptr) {
        letGoOfToken(slot, session);
        session.set(PKCS11Session::Closed);
        library.remove(&session, handle).reset();
        return;
    }
    SlotUse use(*slot);
    if (use.acquired())
        endKeyInUse(session, *token);
    session.set(PKCS11Session::Closed);
    // The login is the token's: while another session of the token is open, the online
    // the login kept passes to it rather than being given back.
    PKCS11Session* heir = nullptr;
    if (session.keepsReaderOnline()) {
        library.forEachSession([&](PKCS11Session& other) {
            if (heir == nullptr && &other != &session && isSessionOf(other, *token))
                heir = &other;
        });
    }
    if (heir != nullptr) {
        session.setKeepsReaderOnline(false);
        heir->setKeepsReaderOnline(true);
    } else {
        giveBackKeptOnline(use, session);
    }
    // The session is deleted as it leaves the table.
    library.remove(&session, handle).reset();
    if (token->sessionCount() == 0)
        lastSessionOfTokenClosed(use, *token);
}

void closeSessionsOfGoneTokens(PKCS11Library& library) noexcept {
    try {
        if (!library.takeTokenDeletions())
            return;
        LibraryLock guard(library);
        library.forEachSession([&](PKCS11Session& session) {
            if (session.tokenGone())
                return;
            PKCS11Slot* slot = library.get(session.slotId());
            if (sessionToken(slot, session) == nullptr)
                letGoOfToken(slot, session);
        });
    } catch (...) {
        // A session missed here is let go of at its next look-up.
    }
}
