// The 68 Cryptoki entry points: the CK_C_xxx pointer typedefs, CK_FUNCTION_LIST
// and the exported declarations, all generated from one list so the three can
// never disagree on order or signature.
#pragma once

#include "cryptoki_mechanism_params.h"
#include "cryptoki_types.h"

// The project builds with hidden visibility; the module's exports are marked with
// CK_EXPORT to put them back into the dynamic symbol table.
#if defined(__GNUC__) || defined(__clang__)
#define CK_EXPORT __attribute__((visibility("default")))
#else
#define CK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Declares the table's type before its body so the pointer typedefs below, and through them
// C_GetFunctionList's parameter in the entry list, can name it; the struct stays incomplete until
// its definition further down. Giving the typedef the tag's own name lets C code write
// CK_FUNCTION_LIST without the struct keyword, as C++ code already may, so the same header serves
// both languages.
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
// A pointer to an incomplete type is allowed in both C and C++, so this typedef needs only the
// declaration above. CK_PTR takes the place of the star, as in the standard's headers, so this
// names a pointer to the function table.
typedef CK_FUNCTION_LIST CK_PTR CK_FUNCTION_LIST_PTR;
// C_GetFunctionList takes this pointer-to-pointer: the caller passes the address of its own
// CK_FUNCTION_LIST_PTR variable and the function stores the table's address there, which is how an
// application reaches every other entry point after loading only that one symbol. The typedef
// chain keeps the parameter spelled the same in the pointer typedef, the table member and the
// export generated below.
typedef CK_FUNCTION_LIST_PTR CK_PTR CK_FUNCTION_LIST_PTR_PTR;

// Every entry point in CK_FUNCTION_LIST order: X(name, (parameters)).
// Also usable by the module to fill its function table.
#define TESMAR_CRYPTOKI_FUNCTIONS(X)                                                                         \
    X(C_Initialize, (CK_VOID_PTR pInitArgs))                                                                 \
    X(C_Finalize, (CK_VOID_PTR pReserved))                                                                   \
    X(C_GetInfo, (CK_INFO_PTR pInfo))                                                                        \
    X(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList))                                          \
    X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount))               \
    X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo))                                            \
    X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo))                                          \
    X(C_GetMechanismList, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount))  \
    X(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo))          \
    X(C_InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel))     \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen))                      \
    X(C_SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,                     \
                 CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen))                                                \
    X(C_OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,         \
                      CK_SESSION_HANDLE_PTR phSession))                                                      \
    X(C_CloseSession, (CK_SESSION_HANDLE hSession))                                                          \
    X(C_CloseAllSessions, (CK_SLOT_ID slotID))                                                               \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo))                             \
    X(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,                         \
                            CK_ULONG_PTR pulOperationStateLen))                                              \
    X(C_SetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,                         \
                            CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,                   \
                            CK_OBJECT_HANDLE hAuthenticationKey))                                            \
    X(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)) \
    X(C_Logout, (CK_SESSION_HANDLE hSession))                                                                \
    X(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,             \
                       CK_OBJECT_HANDLE_PTR phObject))                                                       \
    X(C_CopyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,       \
                     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject))                                    \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject))                               \
    X(C_GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize))         \
    X(C_GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                            \
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                                   \
    X(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                            \
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                                   \
    X(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))         \
    X(C_FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,  \
                      CK_ULONG_PTR pulObjectCount))                                                          \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession))                                                      \
    X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))       \
    X(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                         \
                  CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen))                             \
    X(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                   \
                        CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                       \
    X(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                           \
                       CK_ULONG_PTR pulLastEncryptedPartLen))                                                \
    X(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))       \
    X(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,       \
                  CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))                                               \
    X(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, \
                        CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                         \
    X(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen))      \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism))                               \
    X(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,     \
                 CK_ULONG_PTR pulDigestLen))                                                                 \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                   \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey))                                      \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen))           \
    X(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))          \
    X(C_Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,    \
               CK_ULONG_PTR pulSignatureLen))                                                                \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                     \
    X(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))       \
    X(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))   \
    X(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                     \
                      CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                                 \
    X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))        \
    X(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
                 CK_ULONG ulSignatureLen))                                                                   \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                   \
    X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))          \
    X(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,         \
                        CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))                                         \
    X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,             \
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                 \
    X(C_DecryptDigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                        \
                              CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))      \
    X(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,               \
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                   \
    X(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                        \
                              CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))      \
    X(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,   \
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey))                                         \
    X(C_GenerateKeyPair, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                           \
                          CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,           \
                          CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,         \
                          CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey))              \
    X(C_WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,    \
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))            \
    X(C_UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                                 \
                    CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen,      \
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))      \
    X(C_DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,      \
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))      \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen))                     \
    X(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen))          \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession))                                                     \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession))                                                        \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved))

/* CK_C_Initialize ... CK_C_WaitForSlotEvent */
#define TESMAR_CK_POINTER_TYPEDEF(name, params) typedef CK_RV(*CK_##name) params;
// Expands each list entry into one function-pointer typedef by pasting CK_ onto the name and
// placing the parenthesised parameter list after it; for example X(C_Logout, (CK_SESSION_HANDLE
// hSession)) becomes typedef CK_RV(*CK_C_Logout) (CK_SESSION_HANDLE hSession);. The parameter
// names carried along are harmless in a typedef. These typedefs must come before the struct body,
// whose members are declared with them, and the macro is undefined right after so its name does
// not leak into including files.
TESMAR_CRYPTOKI_FUNCTIONS(TESMAR_CK_POINTER_TYPEDEF)
#undef TESMAR_CK_POINTER_TYPEDEF

#ifdef TESMAR_WINDOWS_ABI
#pragma pack(push, 1)
#endif

struct CK_FUNCTION_LIST {
    // The version comes first, ahead of every pointer, as the standard's layout puts it, so
    // callers can read it before touching any pointer. CK_VERSION is two CK_BYTEs, so under
    // TESMAR_WINDOWS_ABI, with packing 1, the C_Initialize pointer follows at offset 2, whereas
    // with default alignment on a 64-bit build it starts at offset 8 and each further pointer
    // follows 8 bytes on. The module and the application must be built with the same choice, or
    // every pointer is read from the wrong place.
    CK_VERSION version;
// Each member is named exactly like its entry point and typed with the matching CK_ typedef, for
// example CK_C_Login C_Login;. The member name does not clash with the exported function of the
// same name, because struct members live in their own scope in C and C++ alike.
#define TESMAR_CK_LIST_MEMBER(name, params) CK_##name name;
    // Members appear in list order, and that order is the binary layout applications index into.
    // Moving, inserting or dropping an entry in the list shifts every later pointer, so a program
    // built against the standard table would call the wrong function through it.
    TESMAR_CRYPTOKI_FUNCTIONS(TESMAR_CK_LIST_MEMBER)
#undef TESMAR_CK_LIST_MEMBER
};

#ifdef TESMAR_WINDOWS_ABI
#pragma pack(pop)
#endif

/* The module's exported entry points. */
#define TESMAR_CK_EXPORT_DECL(name, params) CK_EXPORT CK_RV name params;
// Declares every entry point marked CK_EXPORT inside the extern "C" block, so each symbol keeps
// its plain, unmangled C name and a loader looking it up by name, as dlsym or GetProcAddress do,
// finds C_GetFunctionList and the rest. For example X(C_Finalize, (CK_VOID_PTR pReserved)) becomes
// CK_EXPORT CK_RV C_Finalize (CK_VOID_PTR pReserved);. In C, a definition whose parameters differ
// from this declaration is rejected as conflicting, which ties the module's definitions to the
// same list.
TESMAR_CRYPTOKI_FUNCTIONS(TESMAR_CK_EXPORT_DECL)
#undef TESMAR_CK_EXPORT_DECL

#ifdef __cplusplus
}
#endif
