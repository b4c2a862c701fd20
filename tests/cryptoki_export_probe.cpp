// Stand-in module for the export test in cryptoki_layout_test.cpp. Built with
// hidden default visibility like the real module: the entry points defined
// through cryptoki.h must be exported, tesmar_probe_unmarked must not.
#include "cryptoki/cryptoki.h"

namespace {
CK_FUNCTION_LIST g_functionList{};
}  // namespace

CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
    return CKR_NO_EVENT;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    if (ppFunctionList == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    g_functionList.version.major = 2;
    g_functionList.version.minor = 10;
    g_functionList.C_GetFunctionList = C_GetFunctionList;
    g_functionList.C_WaitForSlotEvent = C_WaitForSlotEvent;
    *ppFunctionList = &g_functionList;
    return CKR_OK;
}

CK_RV C_CardTransmit(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_RKSign(CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV tesmar_probe_unmarked(void) {
    return CKR_OK;
}
