// Command APDU parsing, hex text and the masking of PIN data for the log.
#pragma once

#include <optional>
#include <string>

#include "cardsim/card_profile.h"

namespace cardsim {

// Parses cases 1, 2, 3 and 4 in short and extended form; std::nullopt when the length
// fields do not match the APDU's length.
std::optional<Command> parseCommand(const uint8_t* bytes, size_t length);

std::string toHex(const uint8_t* bytes, size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

// Hex of a command for the log. For the instructions in `pinInstructions` (and always
// for VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER, even and odd INS, any
// CLA) everything after the four header bytes is "**" per byte.
std::string commandForLog(const uint8_t* bytes, size_t length, const std::vector<uint8_t>& pinInstructions);

Response statusOnly(uint16_t sw);

}  // namespace cardsim
