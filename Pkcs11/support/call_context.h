// Call context: who is calling into the shared card code. Each exported function sets
// the Cryptoki key at its start and clears it at its end; the lower layers ask for the
// current flags (for LIB_SILENT) and whether the caller is foreign. The current values
// belong to the calling thread, so the module's own threads see 0 / false.
#pragma once

#include <cstdint>

constexpr uint64_t CRYPTOKI_CONTEXT_KEY = 0xE35A172D;

// Key 0 clears the context and leaves the API lock; any other key enters the API lock
// (when it exists) and takes the flags registered for the key.
void setCallContext(uint64_t key);
// As setCallContext, for code that shares the card layer without coming through the
// Cryptoki entry points: isForeignCaller answers true until setCallContext(0).
void setForeignCallContext(uint64_t key);
// Registers (or updates) the flags of `key`; the table holds 20 keys.
bool registerCallContext(uint64_t key, uint32_t flags);
uint32_t currentCallFlags();
bool isForeignCaller();
// A number of the calling thread's current call, unique in the process; 0 outside any
// call. State the card layer learns within one call (where the card is) may be trusted
// for the rest of that call only: between calls another application may use the card.
uint64_t currentCallNumber();

// The process-wide API lock serialising all exported functions. It exists only when the
// machine value Synchron was "Yes" when the module was loaded.
void createApiLock(bool enabled);
void destroyApiLock();
