// Entry points whose work is not built yet. They run the full frame (library lock
// included) and answer CKR_FUNCTION_NOT_SUPPORTED until their families are in place.
#include "cryptoki/call_frame.h"

// The name does double duty: it labels the frame and goes into the logged line. The library
// reference that runInFrame hands to the body is not used.
CK_RV pendingEntryPoint(const char* name) {
    const FrameOptions options{name};
    // The captured pointer comes from the string literal produced by `#name`, so it stays valid
    // for every call.
    return runInFrame(options, [name](PKCS11Library&) -> CK_RV {
        logTextf(0, 0, "%s: not available in this build.\n", name);
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The macro defines an exported function with exactly the given parameter list, left unnamed and
// ignored. `#name` turns the function name into text, so PENDING(C_Digest, ...) logs "C_Digest:
// not available in this build." and returns CKR_FUNCTION_NOT_SUPPORTED.
#define PENDING(name, params) \
    CK_EXPORT CK_RV name params { return pendingEntryPoint(#name); }

extern "C" {

// Each parameter list is pasted in verbatim, so it has to match the function's standard Cryptoki
// prototype.
PENDING(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
PENDING(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
PENDING(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
PENDING(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
PENDING(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
PENDING(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
PENDING(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                    CK_ULONG_PTR))
PENDING(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                      CK_ULONG, CK_OBJECT_HANDLE_PTR))
PENDING(C_GenerateRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))

}  // extern "C"
