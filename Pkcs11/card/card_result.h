// Results of the card layer: a 32-bit unsigned value in the PC/SC style, 0 on success.
// Readers, cards, tokens and objects return these; the front end maps them to CKR codes.
#pragma once

#include <cstdint>

using CardResult = uint32_t;

constexpr CardResult CARD_OK = 0;
// Status word other than 9000: CARD_SW_BASE | SW.
constexpr CardResult CARD_SW_BASE = 0x80010000u;
// Transport failure: CARD_IO_BASE | low 16 bits of the PC/SC or CT-API error.
constexpr CardResult CARD_IO_BASE = 0x80030000u;
constexpr CardResult CARD_E_BAD_ARGUMENT = 0x80000001u;  // also unknown file handle, unsupported request
constexpr CardResult CARD_E_NO_DATA = 0x80000002u;       // empty data, output buffer too small
constexpr CardResult CARD_E_CANCELLED = 0x80000006u;     // cancelled or aborted
constexpr CardResult CARD_E_NO_DIALOG = 0x80000010u;     // no window can be shown: nobody was asked for a PIN
constexpr CardResult CARD_W_RESET_SKIPPED = 0x80000009u;  // card in use, not reset; counts as success
constexpr CardResult CARD_WRONG_PIN_BASE = 0x80020000u;   // | tries left (0..15)
constexpr CardResult CARD_E_NEW_PIN_MISMATCH = 0x80020100u;
constexpr CardResult CARD_E_END_OF_FILE = 0x80040001u;
constexpr CardResult CARD_E_FILE_TYPE = 0x80040002u;  // unsupported file type, no usable FCI/FCP
// A PIN, new PIN or PUK the card layer refuses before any command is sent, so that no
// try is spent on it. The front end answers them as CKR_PIN_LEN_RANGE and CKR_PIN_INVALID.
constexpr CardResult CARD_E_PIN_LENGTH = 0x80050001u;      // more characters than the PIN block holds
constexpr CardResult CARD_E_PIN_CHARACTERS = 0x80050002u;  // a character outside the PIN's alphabet

// Low 16 bits of SCARD_F_COMM_ERROR: the transport code given to an answer that is too
// short to hold a status word. Such an answer is a broken exchange, not a card status.
constexpr uint32_t CARD_MALFORMED_ANSWER_CODE = 0x0013u;

inline CardResult cardSwError(int32_t sw) {
    return CARD_SW_BASE | (static_cast<uint32_t>(sw) & 0xFFFFu);
}
inline CardResult cardIoError(uint32_t transport) {
    return CARD_IO_BASE | (transport & 0xFFFFu);
}
// Whether `result` is the transport form that CICC_base::perform returns (0x8001xxxx).
inline bool isPerformFailure(CardResult result) {
    return (result & 0xFFFF0000u) == CARD_SW_BASE;
}
