// The session entry points: C_OpenSession, C_CloseSession, C_CloseAllSessions and
// C_GetSessionInfo.
#include <memory>
#include <new>
#include <vector>

#include "cryptoki/call_frame.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_close.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "cryptoki/token_login.h"
#include "slots/pkcs11_slot.h"

extern "C" {

// The application pointer and notify callback are accepted but never read. Checks run in a fixed
// order, so flags of 0 with a null phSession answer CKR_SESSION_PARALLEL_NOT_SUPPORTED, not
// CKR_ARGUMENTS_BAD.
CK_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                              CK_SESSION_HANDLE_PTR phSession) {
    static const FrameOptions options{"C_OpenSession"};
    static const char* const F = options.name;
    // The first lambda only traces the requested slot id. The second holds the work, and its
    // result is what the call returns.
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_OpenSession: SlotID: %lu.\n",
                     static_cast<unsigned long>(slotID));
        },
        [&](PKCS11Library& library) -> CK_RV {
            // Cryptoki requires CKF_SERIAL_SESSION on every open, so a caller that leaves it out
            // is refused regardless of any other flag.
            if (!(flags & CKF_SERIAL_SESSION))
                return refuseCall(F, "Parallel Session requested.", CKR_SESSION_PARALLEL_NOT_SUPPORTED);
            if (phSession == nullptr)
                return refuseCall(F, "phSession invalid.", CKR_ARGUMENTS_BAD);
            if (!plainTraceOff()) {
                logTextf(4, 0, "C_OpenSession: Flags: 0x%lx.\n", static_cast<unsigned long>(flags));
                logTextf(4, 0, "C_OpenSession: Slot: %lu.\n", static_cast<unsigned long>(slotID));
            }
            // An unknown slot id yields null here, which is reported as CKR_SLOT_ID_INVALID.
            PKCS11Slot* slot = frameSlot(library, slotID);
            if (slot == nullptr)
                return refuseCall(F, "Slot not found.", CKR_SLOT_ID_INVALID);

            slot->LogInfo();
            // The SlotUse holds the slot for the rest of the body. reachToken goes through it to
            // bring the slot online and connect. An offline slot and a failed connection both
            // answer CKR_FUNCTION_FAILED.
            SlotUse use(*slot);
            static const CardReach reach{"Slot not online.", CKR_FUNCTION_FAILED, "could not connect.",
                                         CKR_FUNCTION_FAILED};
            PKCS11Token* token = nullptr;
            const CK_RV rv = reachToken(use, F, reach, &token);
            if (rv != CKR_OK)
                return rv;
            // Only a read/write request is refused on a write-protected token. A read-only session
            // still opens there.
            if ((flags & CKF_RW_SESSION) && (token->tokenInfo().flags & CKF_WRITE_PROTECTED))
                return refuseCall(F, "Writable Session requested, Read Only Token found.",
                                  CKR_TOKEN_WRITE_PROTECTED);

            if (!plainTraceOff())
                logTextf(4, 0, "C_OpenSession: Number of Sessions: %lu.\n",
                         static_cast<unsigned long>(library.sessionTableSize()));
            // The session is read/write when the application asked for it, and shows
            // the user logged in when the user is logged in on the token already.
            std::unique_ptr<PKCS11Session> session;
            // An allocation failure is turned into CKR_FUNCTION_FAILED so that no exception
            // escapes through the C interface.
            try {
                session = std::make_unique<PKCS11Session>(static_cast<uint32_t>(slotID));
            } catch (const std::bad_alloc&) {
                return refuseCall(F, "Session not created.", CKR_FUNCTION_FAILED);
            }
            session->setReadWrite((flags & CKF_RW_SESSION) != 0);
            session->followLogin(userLoggedIn(library, *token));
            // A handle of 0 means the library table refused the session. Since 0 is the invalid
            // handle value in Cryptoki, it is never written to phSession.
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
        // Closing needs no card: a session whose card was pulled or swapped is closed
        // like any other.
        PKCS11Session* session = frameSession(library, hSession);
        if (session == nullptr)
            return refuseCall(F, "Session handle invalid.", CKR_SESSION_HANDLE_INVALID);
        // A closed session can still be found by its handle. It is answered with
        // CKR_SESSION_CLOSED rather than CKR_SESSION_HANDLE_INVALID.
        if (session->isClosed())
            return refuseCall(F, "Session already closed.", CKR_SESSION_CLOSED);
        closeSession(library, *session);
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
        // The slot id is checked before any session is touched. An unknown id therefore closes
        // nothing.
        if (frameSlot(library, slotID) == nullptr)
            return refuseCall(F, "Slot ID invalid.", CKR_SLOT_ID_INVALID);
        // Also without a token in the slot: the sessions of a token that went are closed.
        for (const uint32_t handle : library.sessionHandles()) {
            // The handles are filtered one by one. Entries that no longer resolve, that belong to
            // another slot, or that are already closed are skipped. A second call for the same
            // slot therefore closes nothing and still returns CKR_OK.
            PKCS11Session* session = library.getSession(handle);
            if (session == nullptr || session->slotId() != slotID || session->isClosed())
                continue;
            closeSession(library, *session);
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
    // The pInfo check needs no lock, so it runs before the lock is taken.
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        if (pInfo == nullptr)
            return refuseCall(F, "pInfo invalid.", CKR_ARGUMENTS_BAD);
        {
            // The guard lives only until the closing brace of this block. The session, slot and
            // token are all used under it, while the trace below reads only the caller's copy in
            // pInfo.
            LibraryLock guard(library);
            static const SessionLookup lookup{F, "No Session found.", "Session closed.", "No Slot found.",
                                              CKR_SLOT_ID_INVALID};
            PKCS11Session* session = nullptr;
            PKCS11Slot* slot = nullptr;
            // Unknown handles, closed sessions and sessions whose slot is gone each get their own
            // message. A missing slot answers CKR_SLOT_ID_INVALID.
            CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
            if (rv != CKR_OK)
                return rv;
            // The session information is the card's as well (the login): a session
            // whose card was pulled or swapped is not reported as if it were there.
            SlotUse use(*slot);
            PKCS11Token* token = nullptr;
            rv = pollSessionToken(use, *session, F, "No Token found.", &token);
            if (rv != CKR_OK)
                return rv;
            *pInfo = session->info();
        }
        // By this point the lock is released. The trace prints the fields already copied into
        // pInfo, so it touches no session state.
        if (!plainTraceOff())
            logTextf(4, 0, "C_GetSessionInfo: slotID=0x%lx, state=0x%lx, flags=0x%lx, ulDeviceError=0x%lx.\n",
                     static_cast<unsigned long>(pInfo->slotID), static_cast<unsigned long>(pInfo->state),
                     static_cast<unsigned long>(pInfo->flags),
                     static_cast<unsigned long>(pInfo->ulDeviceError));
        return CKR_OK;
    });
}

}  // extern "C"
