// The bytes the module hands a terminal for PIN entry on its keypad: the PC/SC part 10
// PIN_VERIFY_STRUCTURE and PIN_MODIFY_STRUCTURE, the CT-BCS commands PERFORM
// VERIFICATION and MODIFY VERIFICATION DATA (for MCT_READER_DIRECT and CT-API terminals),
// the prompt texts the CT-BCS commands carry, and the reading of a terminal's answer.
// No PIN ever passes through here: the PIN blocks are templates the terminal fills.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

#include "card/card_result.h"
#include "card/pin_descriptor.h"

namespace pinpad {

constexpr uint8_t TIMEOUT_SECONDS = 0x3C;
constexpr uint8_t TIMEOUT_AFTER_KEY_SECONDS = 0x0A;
constexpr uint16_t LANGUAGE_GERMAN = 0x0407;
constexpr size_t VERIFY_STRUCTURE_HEADER = 19;
constexpr size_t MODIFY_STRUCTURE_HEADER = 24;

// Whether the terminal structures can describe the descriptor's PIN block: one to 15
// bytes (format 2: two to 16), since the block size is a 4-bit field.
bool blockLengthUsable(const PinDescriptor& pin);

// The least and the most digits one entry on the keypad may have.
struct EntryLimits {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    bool fixed() const { return minimum == maximum; }
};
// Longest PUK the PUK dialog takes; a keypad entry is held to the same.
constexpr uint32_t PUK_MAX_DIGITS = 16;
// The PIN's own limits.
EntryLimits pinLimits(const PinDescriptor& pin);
// The PUK's limits: at least the descriptor's PUK length (the PIN minimum when it has
// none), at most what the PIN block holds, PUK_MAX_DIGITS at the most.
EntryLimits pukLimits(const PinDescriptor& pin);
// The limits the terminal gets for the entries of a change. The structures carry one
// range for all entries, so with the PUK as old value it spans the PUK's and the new
// PIN's limits; otherwise it is the PIN's own.
EntryLimits changeLimits(const PinDescriptor& pin, bool usePuk);

// The PIN block the terminal fills: format 2 the byte 20 and FF up to the block length,
// other encodings block-length zero bytes.
std::vector<uint8_t> pinBlockTemplate(const PinDescriptor& pin);

// CLA and P1 of CHANGE REFERENCE DATA. `direct`: the command goes through
// MODIFY_PIN_DIRECT (ACOS-ID cards then reset only non-signature PINs with the PUK).
uint8_t changeClass(int32_t cardType);
uint8_t changeP1(int32_t cardType, const PinDescriptor& pin, bool usePuk, bool direct);

// PIN_VERIFY_STRUCTURE with the VERIFY command. Empty when blockLengthUsable is false.
std::vector<uint8_t> verifyStructure(const PinDescriptor& pin, int32_t cardType, uint8_t numberMessage);
// PIN_MODIFY_STRUCTURE with CHANGE REFERENCE DATA (old PIN or PUK, then new PIN), with
// the changeLimits. Empty when blockLengthUsable is false.
std::vector<uint8_t> modifyStructure(const PinDescriptor& pin, int32_t cardType, uint8_t numberMessage,
                                     bool usePuk, bool direct);

// Prompt the CT-BCS commands show on the terminal's display, by the reader's user
// message setting (1 short label, 2 whole sentence, else none). Empty: no prompt.
std::string ctbcsPrompt(int32_t userMessage, const PinDescriptor& pin);
// The whole CT-BCS command 20 18 01 00 Lc data (no Le). Empty when it cannot be built.
std::vector<uint8_t> performVerificationCommand(const PinDescriptor& pin, int32_t cardType, int32_t userMessage);
// The whole CT-BCS command 20 19 01 00 Lc data (no Le). Empty when it cannot be built.
std::vector<uint8_t> modifyVerificationDataCommand(const PinDescriptor& pin, int32_t cardType,
                                                   int32_t userMessage, bool usePuk);

// The result of a terminal's answer to a PIN command: `rc` the SCardControl result,
// then the answer's last two bytes.
CardResult terminalResult(LONG rc, const uint8_t* answer, size_t length);

}  // namespace pinpad
