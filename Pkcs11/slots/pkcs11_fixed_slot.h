// PKCS11FixedSlot: the slot of the root store. It has no reader and always holds its
// PKCS11FixedCacheToken, which publishes the certificates of the local certificate cache.
#pragma once

#include <cstdint>

#include "slots/pkcs11_slot.h"

class PKCS11FixedSlot : public PKCS11Slot {
public:
    // Token present from the start; the firmware version is the module's own product
    // version (major and minor, low byte each). Builds the cache token, which scans the
    // cache folder once.
    PKCS11FixedSlot(const char* description, const char* manufacturer, uint8_t hardwareMajor, uint8_t hardwareMinor);
    size_t getSize() const override { return sizeof(*this); }

    // Always usable, always with its token.
    uint32_t online(int) override { return 1; }
    uint32_t offline(int) override { return 1; }
    uint32_t connect(const char*) override { return 0; }
    bool isInserted() override { return true; }
    // The token is fixed: nothing to bring in line.
    uint32_t getToken() override { return TOKEN_NOT_PRESENT; }
    void LogInfo() override;
};
