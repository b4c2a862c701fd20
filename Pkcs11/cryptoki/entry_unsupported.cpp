// Entry points the module does not support. They run the frame (without the library
// lock) and answer CKR_FUNCTION_NOT_SUPPORTED, or CKR_FUNCTION_NOT_PARALLEL for the
// legacy parallel-function calls. C_SeedRandom (under the library lock) checks its session
// and seed and answers that no token takes a seed. All of
// them answer CKR_CRYPTOKI_NOT_INITIALIZED while the library does not exist.
#include "cryptoki/call_frame.h"
#include "cryptoki/session_close.h"
#include "cryptoki/session_lookup.h"
#include "slots/pkcs11_token.h"

namespace {

CK_RV answer(const char* name, CK_RV rv) {
    const FrameOptions options{name, false};
    return runInFrame(options, [rv](PKCS11Library&) { return rv; });
}

// The legacy calls trace quietly: their start and return lines carry no indentation
// kind and the missing library is reported at level 4.
CK_RV answerQuietly(const char* name, CK_RV rv) {
    const FrameOptions options{name, false, 4, 0, 0};
    return runInFrame(options, [rv](PKCS11Library&) { return rv; });
}

}  // namespace

#define NOT_SUPPORTED(name, params)                       \
    CK_EXPORT CK_RV name params {                         \
        return answer(#name, CKR_FUNCTION_NOT_SUPPORTED); \
    }

extern "C" {

NOT_SUPPORTED(C_InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))
NOT_SUPPORTED(C_InitPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG))
NOT_SUPPORTED(C_SetPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG))
NOT_SUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_SetOperationState,
              (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_CopyObject,
              (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR))
NOT_SUPPORTED(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                            CK_OBJECT_HANDLE_PTR))

CK_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return answerQuietly("C_GetFunctionStatus", CKR_FUNCTION_NOT_PARALLEL);
}

CK_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return answerQuietly("C_CancelFunction", CKR_FUNCTION_NOT_PARALLEL);
}

// The card's generator takes no seed: a token with a generator answers that seeding is
// not supported, one without (the root store) that it has none. The session and the
// seed are checked first.
CK_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    static const FrameOptions options{"C_SeedRandom"};
    static const char* const F = options.name;
    return runInFrame(options, [&](PKCS11Library& library) -> CK_RV {
        static const SessionLookup lookup{F};
        PKCS11Session* session = nullptr;
        PKCS11Slot* slot = nullptr;
        const CK_RV rv = findSessionSlot(library, hSession, lookup, &session, &slot);
        if (rv != CKR_OK)
            return rv;
        if (pSeed == nullptr && ulSeedLen != 0)
            return refuseCall(F, "pSeed invalid.", CKR_ARGUMENTS_BAD);
        const PKCS11Token* token = sessionToken(slot, *session);
        if (token == nullptr)
            return refuseCall(F, TOKEN_REMOVED, CKR_DEVICE_REMOVED);
        if (token->tokenInfo().flags & CKF_RNG)
            return refuseCall(F, "the token's generator takes no seed.", CKR_RANDOM_SEED_NOT_SUPPORTED);
        return refuseCall(F, "the token has no random generator.", CKR_RANDOM_NO_RNG);
    });
}

}  // extern "C"
