// Lookups of the slot ids and handles an application passes to an entry point.
// CK_SLOT_ID, CK_SESSION_HANDLE and CK_OBJECT_HANDLE are as wide as CK_ULONG (64 bits in
// the Linux layout), while the library's and the tokens' tables are keyed by 32-bit
// numbers. A value that does not fit names nothing: it is answered as an unknown slot,
// session or object, and is never narrowed onto another entry. Entry points look slots,
// sessions and objects up only through these helpers.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

class PKCS11Library;
class PKCS11Session;
class PKCS11Slot;

// The slot under `slotId`, or none (unknown or out of range).
PKCS11Slot* frameSlot(PKCS11Library& library, CK_SLOT_ID slotId);
// The session under `handle`, or none (0, unknown or out of range).
PKCS11Session* frameSession(PKCS11Library& library, CK_SESSION_HANDLE handle);
// The token's table key for an object handle; false when the handle is out of range,
// which the caller answers as an unknown object.
bool frameObjectKey(CK_OBJECT_HANDLE handle, uint32_t* key);
