// The five vendor exports, found by name. Their card work comes with the card and
// slot layers; until then they answer CKR_FUNCTION_NOT_SUPPORTED once the library
// exists.
#include "cryptoki/call_frame.h"

namespace {

// The cash-register functions run no frame of their own: they trace their start and
// then call the standard entry points, each with its own frame.
CK_RV cashRegisterCall(const char* startLine) noexcept {
    try {
        logText(startLine, 4, TRACE_ENTER);
        CK_RV rv = currentLibrary() == nullptr ? CKR_CRYPTOKI_NOT_INITIALIZED : CKR_FUNCTION_NOT_SUPPORTED;
        logText("", 4, TRACE_LEAVE);
        return rv;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_CardAttribute(CK_SESSION_HANDLE, const char*, CK_BYTE_PTR, CK_ULONG_PTR) {
    return pendingEntryPoint("C_CardAttribute");
}

CK_EXPORT CK_RV C_CardTransmit(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return pendingEntryPoint("C_CardTransmit");
}

CK_EXPORT CK_RV C_Register(CK_SESSION_HANDLE, CK_ULONG, CK_BYTE_PTR, CK_BYTE_PTR, CK_ULONG) {
    return pendingEntryPoint("C_Register");
}

CK_EXPORT CK_RV C_RKInfo(CK_BYTE_PTR, CK_BYTE_PTR, CK_ULONG_PTR, CK_BYTE_PTR, CK_ULONG_PTR, CK_BYTE_PTR, CK_ULONG_PTR) {
    return cashRegisterCall("C_RKInfo started.\n");
}

CK_EXPORT CK_RV C_RKSign(CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return cashRegisterCall("C_RKSign started.\n");
}

}  // extern "C"
