/*
 * Sets up the root-store slot: token present from the start, the cache token built at once, and
 * the firmware version taken from the module's product version.
 */
#include "slots/pkcs11_fixed_slot.h"

#include "platform/process.h"
#include "slots/pkcs11_fixed_cache_token.h"
#include "support/trace.h"

PKCS11FixedSlot::PKCS11FixedSlot(const char* description, const char* manufacturer, uint8_t hardwareMajor,
                                 uint8_t hardwareMinor)
    : PKCS11Slot(description, manufacturer, hardwareMajor, hardwareMinor) {
    CK_SLOT_INFO& info = mutableSlotInfo();
    info.flags = CKF_TOKEN_PRESENT;
    setToken(std::make_unique<PKCS11FixedCacheToken>());
    const platform::ProductVersion version = platform::productVersion();
    // Each part keeps only its low byte: a major of 258 gives 2.
    info.firmwareVersion = {static_cast<CK_BYTE>(version.major & 0xFF), static_cast<CK_BYTE>(version.minor & 0xFF)};
    logLifecycle(this, LIFE_CONSTRUCTED);
}

void PKCS11FixedSlot::LogInfo() { logTrace(this, "LogInfo", "PKCS11FixedSlot\n", 4, 0); }
