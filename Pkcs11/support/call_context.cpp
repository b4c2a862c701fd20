#include "call_context.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/sync.h"

namespace {

constexpr size_t CONTEXT_TABLE_SIZE = 20;

// Read without a lock on every call; written under the mutex at registration.
struct ContextEntry {
    std::atomic<uint64_t> key{0};
    std::atomic<uint32_t> flags{0};
};

std::mutex g_tableMutex;
std::array<ContextEntry, CONTEXT_TABLE_SIZE> g_table{};

// The calling thread's context in one block, so each call looks it up once. The
// initial-exec model avoids the dynamic TLS lookup of a dlopen'ed module; the block is
// a few bytes of the static TLS reserve.
struct ThreadContext {
    uint32_t currentFlags = 0;
    bool foreignCaller = false;
    // How deep this thread holds the API lock, so that setCallContext(0) leaves it
    // exactly as often as setCallContext(key) entered it.
    uint32_t apiLockDepth = 0;
    uint64_t callNumber = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadContext t_context;

// A plain pointer: it lives from process attach to process detach, independent of the
// order in which static destructors run.
platform::CriticalSection* g_apiLock = nullptr;

std::atomic<uint64_t> g_calls{0};

}  // namespace

void createApiLock(bool enabled) {
    if (enabled && g_apiLock == nullptr) g_apiLock = new platform::CriticalSection();
}

void destroyApiLock() {
    delete g_apiLock;
    g_apiLock = nullptr;
}

void setCallContext(uint64_t key) {
    ThreadContext& context = t_context;
    if (key == 0) {
        context.currentFlags = 0;
        context.foreignCaller = false;
        context.callNumber = 0;
        if (g_apiLock != nullptr && context.apiLockDepth > 0) {
            --context.apiLockDepth;
            g_apiLock->leave();
        }
        return;
    }
    if (g_apiLock != nullptr) {
        g_apiLock->enter();
        ++context.apiLockDepth;
    }
    context.foreignCaller = false;
    context.callNumber = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    for (const ContextEntry& e : g_table) {
        if (e.key.load(std::memory_order_acquire) == key) {
            context.currentFlags = e.flags.load(std::memory_order_relaxed);
            break;
        }
    }
}

void setForeignCallContext(uint64_t key) {
    if (key == 0) return setCallContext(0);
    setCallContext(key);
    t_context.foreignCaller = true;
}

bool registerCallContext(uint64_t key, uint32_t flags) {
    if (key == 0) return false;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    ContextEntry* freeEntry = nullptr;
    for (ContextEntry& e : g_table) {
        const uint64_t k = e.key.load(std::memory_order_relaxed);
        if (k == key) {
            e.flags.store(flags, std::memory_order_relaxed);
            return true;
        }
        if (k == 0 && freeEntry == nullptr) freeEntry = &e;
    }
    if (freeEntry == nullptr) return false;
    freeEntry->flags.store(flags, std::memory_order_relaxed);
    freeEntry->key.store(key, std::memory_order_release);
    return true;
}

uint32_t currentCallFlags() { return t_context.currentFlags; }

bool isForeignCaller() { return t_context.foreignCaller; }

uint64_t currentCallNumber() { return t_context.callNumber; }
