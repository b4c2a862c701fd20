// The general-purpose entry points: C_Initialize, C_Finalize, C_GetInfo and
// C_GetFunctionList.
#include <openssl/crypto.h>

#include <cstring>

#include "cryptoki/call_frame.h"
#include "cryptoki/function_list.h"
#include "cryptoki/library_guard.h"
#include "cryptoki/slot_event_wait.h"
#include "support/trace_pointer.h"

namespace {

void padded(CK_UTF8CHAR* field, size_t size, const char* text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

CK_RV initialize(CK_VOID_PTR pInitArgs) {
    // Exclusive: two threads initialising at once cannot both build a library, and no
    // call is inside the library meanwhile.
    LibraryChange change;
    if (currentLibrary() != nullptr) {
        logText("C_Initialize: Library already initialized.\n", 0, 0);
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    if (pInitArgs != nullptr) {
        const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
        if (args->pReserved != nullptr) {
            logText("C_Initialize: pInitArgs->pReserved not NULL.\n", 0, 0);
            return CKR_ARGUMENTS_BAD;
        }
        const CK_FLAGS flags = args->flags;
        logTextf(4, 0, "C_Initialize: flags: 0x%x.\n", static_cast<unsigned>(flags));
        if (flags == CKF_LIBRARY_CANT_CREATE_OS_THREADS) {
            logText("C_Initialize: CKF_LIBRARY_CANT_CREATE_OS_THREADS set.\n", 0, 0);
            return CKR_NEED_TO_CREATE_THREADS;
        }
        if (flags == CKF_OS_LOCKING_OK && (args->CreateMutex != nullptr || args->DestroyMutex != nullptr ||
                                           args->LockMutex != nullptr || args->UnlockMutex != nullptr)) {
            // PKCS#11 lets a library that may use the operating system's locks choose
            // them over the functions offered; p11-kit initialises every module this way.
            logTextf(4, 0,
                     "C_Initialize: CreateMutex: 0x" TRACE_PTR ", DestroyMutex: 0x" TRACE_PTR
                     ", LockMutex: 0x" TRACE_PTR ", UnlockMutex: 0x" TRACE_PTR ".\n",
                     tracePointer(reinterpret_cast<const void*>(args->CreateMutex)),
                     tracePointer(reinterpret_cast<const void*>(args->DestroyMutex)),
                     tracePointer(reinterpret_cast<const void*>(args->LockMutex)),
                     tracePointer(reinterpret_cast<const void*>(args->UnlockMutex)));
        }
        // Every other combination is accepted; the module uses its own locks.
    }
    PKCS11Library* library = nullptr;
    try {
        library = new PKCS11Library();
    } catch (const Vex::CException& e) {
        logTextf(0, 0, "C_Initialize: library not created: %s in %s: %s", e.name().c_str(),
                 e.location().c_str(), e.reason().c_str());
        return CKR_FUNCTION_FAILED;
    } catch (const std::exception& e) {
        logTextf(0, 0, "C_Initialize: library not created: %s.\n", e.what());
        return CKR_FUNCTION_FAILED;
    }
    setCurrentLibrary(library);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    static const FrameOptions options{"C_Initialize", false};
    return runInBareFrame(
        options, [] { logText("C_Initialize: started.\n", 4, options.startKind); },
        [&] { return initialize(pInitArgs); });
}

CK_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    static const FrameOptions options{"C_Finalize", false};
    return runInBareFrame(
        options, [] { logText("C_Finalize: started.\n", 4, options.startKind); },
        [&]() -> CK_RV {
            if (pReserved != nullptr) {
                logTextf(0, 0, "C_Finalize: pReserved: 0x" TRACE_PTR ".\n", tracePointer(pReserved));
                return CKR_ARGUMENTS_BAD;
            }
            // A thread blocked in C_WaitForSlotEvent holds no use of the library; it is
            // woken and answers that the library is not initialised.
            endSlotEventWaits();
            // Waits until the calls inside the library have left it; later calls wait
            // until the library is gone and then find none.
            LibraryChange change;
            PKCS11Library* library = currentLibrary();
            if (library == nullptr) {
                logText("C_Finalize: Cryptoki not initialized.\n", 0, 0);
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            }
            destroyLibrary(library);
            return CKR_OK;
        });
}

CK_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    static const FrameOptions options{"C_GetInfo", false};
    return runInFrame(options, [&](PKCS11Library&) -> CK_RV {
        if (pInfo == nullptr) {
            logText("C_GetInfo: pInfo NULL.\n", 0, 0);
            return CKR_ARGUMENTS_BAD;
        }
        logText("C_GetInfo: pInfo valid.\n", 4, 0);
        const LibraryVersionBytes version = libraryVersionBytes();
        pInfo->cryptokiVersion.major = 2;
        pInfo->cryptokiVersion.minor = 10;
        padded(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "Kolmara");
        pInfo->flags = 0;
        padded(pInfo->libraryDescription, sizeof(pInfo->libraryDescription), "Kolmara Tesmar Client");
        pInfo->libraryVersion.major = version.major;
        pInfo->libraryVersion.minor = version.minor;
        return CKR_OK;
    });
}

CK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    static const FrameOptions options{"C_GetFunctionList", false};
    return runInBareFrame(
        options, [] { logText("C_GetFunctionList: started.\n", 4, options.startKind); },
        [&]() -> CK_RV {
            if (ppFunctionList == nullptr) {
                logText("C_GetFunctionList: ppFunctionList NULL.\n", 0, 0);
                return CKR_FUNCTION_FAILED;
            }
            logText("C_GetFunctionList: ppFunctionList valid.\n", 4, 0);
            *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&g_functionList);
            return CKR_OK;
        });
}

}  // extern "C"
