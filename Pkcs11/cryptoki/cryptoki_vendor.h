// The module's own exports beside the Cryptoki entry points: card attribute
// read-out, raw APDU transmission, registration and the RK key helpers. They use
// the Cryptoki types and return CK_RV codes like the standard entry points; the
// CK_C_xxx typedefs are for callers that resolve them with dlsym.
#pragma once

#include "cryptoki_functions.h"
#include "cryptoki_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor attributes of C_SetAttributeValue: an Infobox PIN action on a data object, and
   (after CKA_SECONDARY_AUTH) the PIN change asked for in the dialog, not on a PIN pad. */
#define CKA_INFOBOX_PIN_ACTION 0x80000001UL
#define CKA_USE_SOFTWARE_PIN 0x80000002UL
/* Class of a free place for a data object on the card. */
#define CKO_FREE_DATA_PLACE 0x80000000UL

#define TESMAR_VENDOR_FUNCTIONS(X)                                                                           \
    X(C_CardAttribute,                                                                                       \
      (CK_SESSION_HANDLE hSession, const char* name, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen))             \
    X(C_CardTransmit, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCommand, CK_ULONG ulCommandLen,              \
                       CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen))                                            \
    X(C_Register, (CK_SESSION_HANDLE hSession, CK_ULONG ulStep, CK_BYTE_PTR pIn, CK_BYTE_PTR pOut,           \
                   CK_ULONG ulOutLen))                                                                       \
    X(C_RKInfo, (CK_BYTE_PTR pProviderId, CK_BYTE_PTR pSerial, CK_ULONG_PTR pulSerialLen,                    \
                 CK_BYTE_PTR pSigCert, CK_ULONG_PTR pulSigCertLen, CK_BYTE_PTR pCaCert,                      \
                 CK_ULONG_PTR pulCaCertLen))                                                                 \
    X(C_RKSign, (CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))

#define TESMAR_CK_POINTER_TYPEDEF(name, params) typedef CK_RV(*CK_##name) params;
TESMAR_VENDOR_FUNCTIONS(TESMAR_CK_POINTER_TYPEDEF)
#undef TESMAR_CK_POINTER_TYPEDEF

#define TESMAR_CK_EXPORT_DECL(name, params) CK_EXPORT CK_RV name params;
TESMAR_VENDOR_FUNCTIONS(TESMAR_CK_EXPORT_DECL)
#undef TESMAR_CK_EXPORT_DECL

#ifdef __cplusplus
}
#endif
