// The frame every exported Cryptoki function runs in: call context (and API lock),
// start line, initialised check with a use of the library, library lock, the body,
// return line. No exception ever leaves it.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "cryptoki/cryptoki.h"
#include "cryptoki/library_guard.h"
#include "cryptoki/module_state.h"
#include "cryptoki/pkcs11_library.h"
#include "cryptoki/session_close.h"
#include "support/call_context.h"
#include "support/trace.h"
#include "support/vex_exception.h"

struct FrameOptions {
    const char* name;               // the function's name, as traced
    bool takeLibraryLock = true;    // false for the general-purpose and unsupported functions
    int notInitializedLevel = 0;    // level of the "Cryptoki not initialized" line
    uint32_t startKind = TRACE_ENTER | TRACE_TIMED;
    uint32_t returnKind = TRACE_LEAVE | TRACE_TIMED;
    // Writes the return line instead of "<name>: returned: 0x%x.\n", for functions that
    // report more in it; `returnContext` is handed to it.
    void (*returnLine)(const FrameOptions& options, CK_RV rv, const void* context) = nullptr;
    const void* returnContext = nullptr;
};

namespace frame_detail {
// Traces an exception that reached the frame and maps it to a return value.
CK_RV exceptionReached(const char* name, const Vex::CException* vex, const char* what, CK_RV rv) noexcept;
}  // namespace frame_detail

// The frame without the initialised check: `body()` runs whether or not the library
// exists (C_Initialize, C_GetFunctionList).
template <typename Start, typename Body>
CK_RV runInBareFrame(const FrameOptions& options, Start&& writeStartLine, Body&& body) noexcept {
    CK_RV rv = CKR_GENERAL_ERROR;
    setCallContext(CRYPTOKI_CONTEXT_KEY);
    try {
        if (!plainTraceOff()) writeStartLine();
        rv = body();
    } catch (const Vex::CException& e) {
        rv = frame_detail::exceptionReached(options.name, &e, nullptr, CKR_GENERAL_ERROR);
    } catch (const std::bad_alloc&) {
        rv = frame_detail::exceptionReached(options.name, nullptr, "out of memory", CKR_HOST_MEMORY);
    } catch (const std::exception& e) {
        rv = frame_detail::exceptionReached(options.name, nullptr, e.what(), CKR_GENERAL_ERROR);
    } catch (...) {
        rv = frame_detail::exceptionReached(options.name, nullptr, "unknown exception", CKR_GENERAL_ERROR);
    }
    if (!plainTraceOff()) {
        try {
            if (options.returnLine != nullptr)
                options.returnLine(options, rv, options.returnContext);
            else
                logTextf(4, options.returnKind, "%s: returned: 0x%x.\n", options.name, static_cast<unsigned>(rv));
        } catch (...) {
        }
    }
    setCallContext(0);
    return rv;
}

// Runs `body(library)` in the frame; `writeStartLine()` writes the start line (level 4,
// kind options.startKind) so that functions can put their arguments in it.
template <typename Start, typename Body>
CK_RV runInFrame(const FrameOptions& options, Start&& writeStartLine, Body&& body) noexcept {
    return runInBareFrame(options, std::forward<Start>(writeStartLine), [&]() -> CK_RV {
        // The use keeps C_Finalize from deleting the library until the body, the
        // library lock's release included, is done.
        LibraryUse use;
        PKCS11Library* library = use.library();
        if (library == nullptr) {
            if (!plainTraceOff()) logTextf(options.notInitializedLevel, 0, "%s: Cryptoki not initialized.\n", options.name);
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        CK_RV rv = CKR_GENERAL_ERROR;
        if (!options.takeLibraryLock) {
            rv = body(*library);
        } else {
            LibraryLock guard(*library);
            rv = body(*library);
        }
        // A token this call dropped takes its sessions with it now, not at their next use.
        closeSessionsOfGoneTokens(*library);
        return rv;
    });
}

// The frame with the usual start line "<name>: started.\n".
template <typename Body>
CK_RV runInFrame(const FrameOptions& options, Body&& body) noexcept {
    return runInFrame(
        options, [&] { logTextf(4, options.startKind, "%s: started.\n", options.name); },
        std::forward<Body>(body));
}

// The frame of an entry point whose work is not built yet: CKR_FUNCTION_NOT_SUPPORTED.
CK_RV pendingEntryPoint(const char* name);
