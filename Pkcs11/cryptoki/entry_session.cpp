// The session entry points: C_OpenSession, C_CloseSession, C_CloseAllSessions and
// C_GetSessionInfo.
#include <memory>
#include <new>
#include <vector>

#include "card/pkcs11_scard.h"
#include "cryptoki/call_frame.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/pkcs11_private_key.h"
#include "slots/pkcs11_slot.h"

namespace {

// Lets the card of the session's key in use end the operation it was left in. The key
// is used only when its handle still names it on the slot's token: a key whose token
// went with its card is gone, and so is its operation.
void endKeyInUse(PKCS11Session& session, PKCS11Token* token) {
    PKCS11PrivateKey* key = session.keyInUse();
    if (key == nullptr)
        return;
    const uint32_t keyHandle = session.keyInUseHandle();
    session.clearKeyInUse();
    if (token == nullptr || token->findObject(keyHandle) != key) {
        if (!plainTraceOff())
            logTextf(4, 0, "Key in use 0x%x is gone with its token.\n", keyHandle);
        return;
    }
    CPKCS11SCard* card = key->card();
    if (card != nullptr && card->inTransaction())
        card->EndTransaction();
}

// Closes a session of `slot`, whose token is `token`: lets the card of its key in use end
// its operation, balances the online that a login of the session kept, then internal
// state 6, out of the library, deleted.
void closeSession(PKCS11Library& library, PKCS11Slot& slot, PKCS11Token* token, PKCS11Session* session) {
    SlotUse use(slot);
    if (use.acquired())
        endKeyInUse(*session, token);
    if (session->keepsReaderOnline() && use.acquired()) {
        session->setKeepsReaderOnline(false);
        use.balanceKeptOnline();
    }
    session->set(PKCS11Session::Closed);
    // The session is deleted as it leaves the table.
    library.remove(session, session->handle()).reset();
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                              CK_SESSION_HANDLE_PTR phSession) {
    static const FrameOptions options{"C_OpenSession"};
    static const char* const F = options.name;
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_OpenSession: SlotID: %lu.\n",
                     static_cast<unsigned long>(slotID));
        },
        [&](PKCS11Library& library) -> CK_RV {
            if (!(flags & CKF_SERIAL_SESSION))
                return refuseCall(F, "Parallel Session requested.", CKR_SESSION_PARALLEL_NOT_SUPPORTED);
            if (phSession == nullptr)
                return refuseCall(F, "phSession invalid.", CKR_ARGUMENTS_BAD);
            if (!plainTraceOff()) {
                logTextf(4, 0, "C_OpenSession: Flags: 0x%lx.\n", static_cast<unsigned long>(flags));
                logTextf(4, 0, "C_OpenSession: Slot: %lu.\n", static_cast<unsigned long>(slotID));
            }
            PKCS11Slot* slot = frameSlot(library, slotID);
            if (slot == nullptr)
                return refuseCall(F, "Slot not found.", CKR_SLOT_ID_INVALID);

            slot->LogInfo();
            SlotUse use(*slot);
            static const CardReach reach{"Slot not online.", CKR_FUNCTION_FAILED, "could not connect.",
                                         CKR_FUNCTION_FAILED};
            PKCS11Token* token = nullptr;
            const CK_RV rv = reachToken(use, F, reach, &token);
            if (rv != CKR_OK)
                return rv;
            if ((flags & CKF_RW_SESSION) && (token->tokenInfo().flags & CKF_WRITE_PROTECTED))
                return refuseCall(F, "Writable Session requested, Read Only Token found.",
                                  CKR_TOKEN_WRITE_PROTECTED);

            if (!plainTraceOff())
                logTextf(4, 0, "C_OpenSession: Number of Sessions: %lu.\n",
                         static_cast<unsigned long>(library.sessionTableSize()));
            // Every session starts read-only public, whatever the flags asked for; the
            // login makes it read/write.
            std::unique_ptr<PKCS11Session> session;
            try {
                session = std::make_unique<PKCS11Session>(static_cast<uint32_t>(slotID));
            } catch (const std::bad_alloc&) {
                return refuseCall(F, "Session not created.", CKR_FUNCTION_FAILED);
            }
            const uint32_t handle = library.add(session);
            if (handle == 0)
                return refuseCall(F, "Session not added.", CKR_FUNCTION_FAILED);
            *phSession = handle;
            if (!plainTraceOff())
                logTextf(4, 0, "C_OpenSession: Returning Handle: %u.\n", handle);
            return CKR_OK;
        });
}

CK_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    static const FrameOptions options{"C_CloseSession"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        static const SessionLookup lookup{F, "Session handle invalid.", "Session already closed.",
                                          "Slot ID invalid.", CKR_SLOT_ID_INVALID};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;
        PKCS11Token* token = nullptr;
        // The session outlives a token that went with its card: it stays in the table
        // until the library ends.
        rv = slotToken(*slot, F, "Slot has not Token.", &token);
        if (rv != CKR_OK)
            return rv;
        closeSession(library, *slot, token, session);
        return CKR_OK;
    });
}

CK_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    static const FrameOptions options{"C_CloseAllSessions"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        if (!plainTraceOff())
            logTextf(4, 0, "C_CloseAllSessions: Number of Sessions: %lu.\n",
                     static_cast<unsigned long>(library.sessionTableSize()));
        PKCS11Slot* slot = frameSlot(library, slotID);
        if (slot == nullptr)
            return refuseCall(F, "Slot ID invalid.", CKR_SLOT_ID_INVALID);
        PKCS11Token* token = nullptr;
        const CK_RV rv = slotToken(*slot, F, "Slot has not Token.", &token);
        if (rv != CKR_OK)
            return rv;

        for (const uint32_t handle : library.sessionHandles()) {
            PKCS11Session* session = library.getSession(handle);
            if (session == nullptr || session->slotId() != slotID || session->isClosed())
                continue;
            closeSession(library, *slot, token, session);
            if (!plainTraceOff())
                logTextf(4, 0, "C_CloseAllSessions: Session closed: %u.\n", handle);
        }
        return CKR_OK;
    });
}

CK_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    // The library lock is taken here, so that the information is traced after its release.
    static const FrameOptions options{"C_GetSessionInfo", false};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        if (pInfo == nullptr)
            return refuseCall(F, "pInfo invalid.", CKR_ARGUMENTS_BAD);
        {
            LibraryLock guard(library);
            static const SessionLookup lookup{F, "No Session found.", "Session closed.", "No Slot found.",
                                              CKR_SLOT_ID_INVALID};
            PKCS11Session* session = nullptr;
            PKCS11Slot* slot = nullptr;
            const CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
            if (rv != CKR_OK)
                return rv;
            *pInfo = session->info();
        }
        if (!plainTraceOff())
            logTextf(4, 0, "C_GetSessionInfo: slotID=0x%lx, state=0x%lx, flags=0x%lx, ulDeviceError=0x%lx.\n",
                     static_cast<unsigned long>(pInfo->slotID), static_cast<unsigned long>(pInfo->state),
                     static_cast<unsigned long>(pInfo->flags),
                     static_cast<unsigned long>(pInfo->ulDeviceError));
        return CKR_OK;
    });
}

}  // extern "C"
