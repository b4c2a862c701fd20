/*
 * Traces an exception that reached a call frame, with a Vex exception's name, location and reason
 * or else the given text, and returns `rv` unchanged.
 */
#include "cryptoki/call_frame.h"

namespace frame_detail {

CK_RV exceptionReached(const char* name, const Vex::CException* vex, const char* what, CK_RV rv) noexcept {
    // A trace write that throws is swallowed here, so the function keeps its noexcept promise and
    // still returns `rv`.
    try {
        if (vex != nullptr) {
            logTextf(0, 0, "%s: %s in %s: %s", name, vex->name().c_str(), vex->location().c_str(),
                     vex->reason().c_str());
            if (vex->reason().empty() || vex->reason().back() != '\n') logText("\n", 0, 0);
        } else {
            logTextf(0, 0, "%s: %s.\n", name, what);
        }
    } catch (...) {
    }
    return rv;
}

}  // namespace frame_detail
