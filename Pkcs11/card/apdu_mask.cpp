#include "card/apdu_mask.h"

#include "support/buffer.h"

namespace {
constexpr size_t HEADER = 4;

bool isPinInstruction(uint8_t ins) {
    switch (ins) {
        case 0x20: case 0x21:  // VERIFY
        case 0x24: case 0x25:  // CHANGE REFERENCE DATA
        case 0x2C: case 0x2D:  // RESET RETRY COUNTER
            return true;
        default:
            return false;
    }
}
}  // namespace

bool commandCarriesPin(const uint8_t* command, size_t length) {
    // Without a byte beyond the header there is no data field to hide.
    return command != nullptr && length > HEADER && isPinInstruction(command[1]);
}

std::string traceableCommandHex(const uint8_t* command, size_t length) {
    if (command == nullptr) return std::string();
    if (!commandCarriesPin(command, length)) return CBuffer(command, length).toHex();
    // Keep the header and Lc: one byte, or 00 plus two bytes in the extended form.
    size_t kept = HEADER + 1;
    if (command[HEADER] == 0x00 && length >= HEADER + 3) kept = HEADER + 3;
    return CBuffer(command, kept).toHex() + "########";
}

bool answerIsSecret(const uint8_t* command, size_t length) {
    return command != nullptr && length >= HEADER && command[1] == 0x2A && command[2] == 0x80 && command[3] == 0x86;
}

std::string traceableAnswerHex(const uint8_t* command, size_t commandLength, const uint8_t* answer,
                               size_t answerLength) {
    if (answer == nullptr) return std::string();
    if (!answerIsSecret(command, commandLength)) return CBuffer(answer, answerLength).toHex();
    constexpr size_t STATUS_WORD = 2;
    if (answerLength < STATUS_WORD) return "########";
    return "########" + CBuffer(answer + answerLength - STATUS_WORD, STATUS_WORD).toHex();
}
