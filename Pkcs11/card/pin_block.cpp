/*
 * Checks that a PIN fits the encoding and block length before anything is built, encodes format-2
 * blocks, and wipes PIN material. checkPinValue works out how many characters the block can hold
 * and checks the alphabet. appendFormat2Block runs that check first, so on failure `out` stays
 * unchanged. The wipe functions use OPENSSL_cleanse, which is not dropped as a dead store the way
 * a plain memset before freeing can be.
 */
#include "card/pin_block.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "card/pin_descriptor.h"

namespace {
// The control nibble of format 2 leaves one nibble for the number of digits, and the
// block has 7 bytes for them.
constexpr size_t FORMAT_2_MAX_DIGITS = 14;
// A PIN block travels in one short data field; a longer block length is a broken PIN
// descriptor.
constexpr size_t MAX_BLOCK_LENGTH = 255;

// Both checks hold for an empty string, so an empty PIN passes the alphabet test.
bool allDigits(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allPrintable(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}
}  // namespace

CardResult checkPinValue(uint32_t encoding, size_t blockLength, const std::string& value) {
    if (blockLength > MAX_BLOCK_LENGTH) return CARD_E_BAD_ARGUMENT;
    size_t capacity = SIZE_MAX;
    bool alphabet = false;
    switch (encoding) {
        case PinDescriptor::EncodingFormat2:
            capacity = FORMAT_2_MAX_DIGITS;
            // The control byte takes the first byte: a block of 8 bytes holds 2*(8-1)=14 digits,
            // one of 4 bytes 6. Below 2 bytes only the limit of 14 applies.
            if (blockLength >= 2) capacity = std::min(capacity, 2 * (blockLength - 1));
            alphabet = allDigits(value);
            break;
        case PinDescriptor::EncodingBcd:
            // A block length of 0 leaves the capacity unlimited; only the 255-byte limit on the
            // block length applies.
            if (blockLength != 0) capacity = 2 * blockLength;
            alphabet = allDigits(value);
            break;
        case PinDescriptor::EncodingAscii:
            if (blockLength != 0) capacity = blockLength;
            alphabet = allPrintable(value);
            break;
        default:
            return CARD_E_BAD_ARGUMENT;
    }
    // The alphabet is checked first, so a PIN that is both too long and has a letter gives
    // CARD_E_PIN_CHARACTERS.
    if (!alphabet) return CARD_E_PIN_CHARACTERS;
    if (value.size() > capacity) return CARD_E_PIN_LENGTH;
    return CARD_OK;
}

CardResult appendFormat2Block(const std::string& digits, size_t blockLength, std::vector<uint8_t>& out) {
    const CardResult checked = checkPinValue(PinDescriptor::EncodingFormat2, blockLength, digits);
    if (checked != CARD_OK) return checked;
    const size_t start = out.size();
    // Example: "12345" with block length 8 gives 25 12 34 5F FF FF FF FF. The control byte is
    // 0x20+5, the odd last digit gets F, and FF fills bytes 5 to 8.
    out.push_back(static_cast<uint8_t>(0x20 + digits.size()));
    for (size_t i = 0; i < digits.size(); i += 2) {
        const uint8_t high = static_cast<uint8_t>(digits[i] - '0');
        const uint8_t low = i + 1 < digits.size() ? static_cast<uint8_t>(digits[i + 1] - '0') : 0x0F;
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    while (out.size() - start < blockLength) out.push_back(0xFF);
    return CARD_OK;
}

void wipeBytes(std::vector<uint8_t>& bytes) {
    // Only the size is wiped, not any spare capacity, which is why the header asks for room to be
    // reserved before the PIN is appended.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipePin(std::string& value) {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    // Cleared after wiping, so the string is empty once its bytes are overwritten.
    value.clear();
}
