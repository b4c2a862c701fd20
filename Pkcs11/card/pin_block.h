// PIN blocks as the cards take them, the check that keeps a PIN the card could not read
// from being sent at all, and the wiping of PIN and PUK bytes.
//
// Format 2 (ISO 9564): 0x20 + number of digits, the digits packed two to a byte (an odd
// last digit followed by the nibble F), then FF up to the block length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card/card_result.h"

// Whether `value` can be sent as a PIN of `encoding` (word 5 of the PIN descriptor) in a
// block of `blockLength` bytes (0: no block length given):
//   format 2: digits 0-9, at most 14 and at most two per byte behind the control byte;
//   BCD: digits 0-9, two per byte; ASCII: printable characters, one per byte.
// CARD_OK, CARD_E_PIN_LENGTH, CARD_E_PIN_CHARACTERS, or CARD_E_BAD_ARGUMENT for an
// unknown encoding or a block length above 255.
CardResult checkPinValue(uint32_t encoding, size_t blockLength, const std::string& value);

// Appends the format-2 block of `digits` to `out`, filled with FF to `blockLength`
// bytes. Checks the PIN first (checkPinValue) and appends nothing when it cannot be
// encoded. Reserve room for the whole data field in `out` before the first append, so
// that growing leaves no copy of a PIN behind.
CardResult appendFormat2Block(const std::string& digits, size_t blockLength, std::vector<uint8_t>& out);

// Overwrite PIN or PUK material before the memory is given back.
void wipeBytes(std::vector<uint8_t>& bytes);
void wipePin(std::string& value);  // also empties the string

// Wipes a byte vector when the scope ends, whichever way it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    ~WipeOnExit() { wipeBytes(m_bytes); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<uint8_t>& m_bytes;
};

// Wipes a PIN string when the scope ends, whichever way it ends.
class WipePinOnExit {
public:
    explicit WipePinOnExit(std::string& value) : m_value(value) {}
    ~WipePinOnExit() { wipePin(m_value); }
    WipePinOnExit(const WipePinOnExit&) = delete;
    WipePinOnExit& operator=(const WipePinOnExit&) = delete;

private:
    std::string& m_value;
};
