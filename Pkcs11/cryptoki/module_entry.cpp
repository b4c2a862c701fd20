// Module entry of the shared library: process attach when the library is loaded,
// process detach when it is unloaded (or the process ends). Linux has no per-thread
// attach and detach notifications for shared libraries, so those two are not traced.
#include "cryptoki/module_state.h"

namespace {

__attribute__((constructor)) void onProcessAttach() {
    try {
        moduleProcessAttach(reinterpret_cast<const void*>(&onProcessAttach));
    } catch (...) {
        // Loading never fails because of the trace or the settings.
    }
}

__attribute__((destructor)) void onProcessDetach() {
    try {
        moduleProcessDetach();
    } catch (...) {
    }
}

}  // namespace
