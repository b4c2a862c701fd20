/*
 * Turns the CK_ULONG-wide slot ids and handles that entry points receive into the 32-bit keys of
 * the library and token tables. Any value above 32 bits is refused, with a trace.
 */
#include "cryptoki/frame_lookup.h"

#include <limits>

#include "cryptoki/pkcs11_library.h"
#include "support/trace.h"

namespace {

// The 32-bit table key of a Cryptoki number; false when the number is wider.
template <typename Number>
bool tableKey(Number value, uint32_t* key) {
    // This check is compiled only for types wider than 32 bits. For example, 0x100000001 gives
    // false instead of key 1.
    if constexpr (sizeof(Number) > sizeof(uint32_t)) {
        if (value > std::numeric_limits<uint32_t>::max()) return false;
    }
    *key = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

PKCS11Slot* frameSlot(PKCS11Library& library, CK_SLOT_ID slotId) {
    uint32_t key = 0;
    if (!tableKey(slotId, &key)) {
        logTracef(&library, "get", 4, 0, "Parameter: 0x%llx, out of range.\n", static_cast<unsigned long long>(slotId));
        return nullptr;
    }
    return library.get(key);
}

PKCS11Session* frameSession(PKCS11Library& library, CK_SESSION_HANDLE handle) {
    uint32_t key = 0;
    if (!tableKey(handle, &key)) {
        logTracef(&library, "getSession", 4, 0, "Handle 0x%llx out of range.\n",
                  static_cast<unsigned long long>(handle));
        return nullptr;
    }
    return library.getSession(key);
}

bool frameObjectKey(CK_OBJECT_HANDLE handle, uint32_t* key) {
    if (tableKey(handle, key)) return true;
    // Object handles have no library to trace against, so the plain trace is used, and only when
    // it is on.
    if (!plainTraceOff()) logTextf(4, 0, "Object handle 0x%llx out of range.\n", static_cast<unsigned long long>(handle));
    return false;
}
