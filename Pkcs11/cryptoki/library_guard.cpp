#include "cryptoki/library_guard.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "cryptoki/module_state.h"

namespace {

// Shared/exclusive state; waiting changes are preferred to new uses.
struct GuardState {
    std::mutex mutex;
    std::condition_variable usesMayEnter;
    std::condition_variable changeMayEnter;
    uint32_t uses = 0;
    uint32_t changesWaiting = 0;
    bool changing = false;
};

// Created at first use and freed at unload, not a static object: the module's unload
// may run static destructors before process detach deletes the library.
GuardState& state() {
    static GuardState* const instance = new GuardState();
    return *instance;
}

// How many uses this thread holds (nested calls count).
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_useDepth = 0;

}  // namespace

LibraryUse::LibraryUse() {
    if (t_useDepth == 0) {
        GuardState& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        s.usesMayEnter.wait(lock, [&] { return !s.changing && s.changesWaiting == 0; });
        ++s.uses;
    }
    ++t_useDepth;
    m_library = currentLibrary();
}

LibraryUse::~LibraryUse() {
    if (--t_useDepth > 0) return;
    GuardState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.uses == 0 && s.changesWaiting > 0) s.changeMayEnter.notify_one();
}

LibraryChange::LibraryChange() {
    GuardState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.changesWaiting;
    s.changeMayEnter.wait(lock, [&] { return !s.changing && s.uses == 0; });
    --s.changesWaiting;
    s.changing = true;
}

LibraryChange::~LibraryChange() {
    GuardState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.changing = false;
    if (s.changesWaiting > 0) {
        s.changeMayEnter.notify_one();
    } else {
        s.usesMayEnter.notify_all();
    }
}

void destroyLibraryGuard() { delete &state(); }
