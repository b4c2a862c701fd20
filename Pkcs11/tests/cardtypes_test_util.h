// Helpers of the card-type tests: the trace written so far, machine values, PIN
// descriptors of the CardOS and ACOS-ID profiles, and byte fixtures.
#pragma once

#include <string>

#include "card/pin_descriptor.h"
#include "card_test_links.h"
#include "temp_hives.h"

// The process's trace file as written so far (cardtypes_test_main.cpp).
std::string traceSoFar();
// Replaces the machine client values (registry export lines); the trace stays on.
void setMachineValues(const std::string& clientValues);

// PIN descriptors as the card profiles fill them: signature PIN (kind 1) and card PIN
// (kind 2) of CardOS (references 81, 01) and ACOS-ID (8A, 03).
inline PinDescriptor pinDescriptor(uint32_t kind, uint8_t reference, uint32_t flags = 0x00000001,
                                   uint32_t length = 6) {
    PinDescriptor d;
    const uint32_t words[14] = {kind, 0xFFFFFF00u | reference, 0, 0, flags, 2, length, length, length, length, 8, 12,
                                0, 0};
    for (int i = 0; i < 14; ++i) d[i] = words[i];
    return d;
}
inline PinDescriptor cosSignaturePin() { return pinDescriptor(1, 0x81, 0x00010001); }
inline PinDescriptor cosCardPin() { return pinDescriptor(2, 0x01, 0x00000001, 4); }
inline PinDescriptor acosSignaturePin() { return pinDescriptor(1, 0x8A, 0x00010001); }
inline PinDescriptor acosCardPin() { return pinDescriptor(2, 0x03, 0x00000001, 4); }

inline CBuffer bufferOf(const char* hex) { return CBuffer(hexBytes(hex)); }

// DigestInfo headers (PKCS #1, NULL parameters).
constexpr const char* SHA1_PREFIX = "3021300906052b0e03021a05000414";
constexpr const char* SHA256_PREFIX = "3031300d060960864801650304020105000420";
