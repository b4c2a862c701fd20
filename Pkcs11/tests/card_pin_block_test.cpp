// What a PIN block can carry, per encoding, and the format-2 block itself.
#include <gtest/gtest.h>

#include "card/pin_block.h"
#include "card/pin_descriptor.h"
#include "card_test_links.h"

namespace {

constexpr uint32_t FORMAT_2 = PinDescriptor::EncodingFormat2;
constexpr uint32_t BCD = PinDescriptor::EncodingBcd;
constexpr uint32_t ASCII = PinDescriptor::EncodingAscii;

// checkPinValue only checks and names the first rule a value breaks. Format 2 takes digits only,
// at most 14 of them whatever the block length. A 4-byte block holds (4 − 1) × 2 = 6 digits behind
// its control byte, and a block length of 0 sets no limit. Characters are checked before length:
// the 16-character value ending in x is reported as CARD_E_PIN_CHARACTERS. ASCII refuses control
// bytes and bytes above 0x7F.
TEST(PinBlock, WhatABlockCanCarry) {
    const struct {
        uint32_t encoding;
        size_t blockLength;
        const char* value;
        CardResult result;
    } cases[] = {
        {FORMAT_2, 8, "1234", CARD_OK},
        {FORMAT_2, 8, "", CARD_OK},
        {FORMAT_2, 8, "12345678901234", CARD_OK},  // 14 digits: the most format 2 holds
        {FORMAT_2, 8, "123456789012345", CARD_E_PIN_LENGTH},
        {FORMAT_2, 16, "123456789012345", CARD_E_PIN_LENGTH},  // a longer block does not help
        {FORMAT_2, 4, "123456", CARD_OK},                   // two digits per byte behind the control byte
        {FORMAT_2, 4, "1234567", CARD_E_PIN_LENGTH},
        {FORMAT_2, 0, "12345678901234", CARD_OK},           // no block length given
        {FORMAT_2, 8, "12a4", CARD_E_PIN_CHARACTERS},
        {FORMAT_2, 8, "12 4", CARD_E_PIN_CHARACTERS},
        {FORMAT_2, 8, "123456789012345x", CARD_E_PIN_CHARACTERS},
        {BCD, 4, "12345678", CARD_OK},
        {BCD, 4, "123456789", CARD_E_PIN_LENGTH},
        {BCD, 4, "1f", CARD_E_PIN_CHARACTERS},
        {ASCII, 6, "abc!12", CARD_OK},
        {ASCII, 6, "abcdefg", CARD_E_PIN_LENGTH},
        {ASCII, 6, "ab\x01", CARD_E_PIN_CHARACTERS},
        {ASCII, 6, "ab\xc3\xa4", CARD_E_PIN_CHARACTERS},
        {ASCII, 0, "a long pass phrase", CARD_OK},
        {FORMAT_2, 256, "1234", CARD_E_BAD_ARGUMENT},  // no card takes such a block
        {7, 8, "1234", CARD_E_BAD_ARGUMENT},           // unknown encoding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkPinValue(c.encoding, c.blockLength, c.value), c.result)
            << c.encoding << " " << c.blockLength << " " << c.value;
    }
}

// Blocks are appended behind what `out` already holds. For "12345": control byte 0x25 (digit count
// 5), then 12 34 5F, where F fills the odd half byte, then FF up to 8 bytes: 25 12 34 5F FF FF FF
// FF.
TEST(PinBlock, FormatTwoBlocksAreFilledToTheBlockLengthAndRefusedOnesAddNothing) {
    std::vector<uint8_t> out{0xAA};
    EXPECT_EQ(appendFormat2Block("12345", 8, out), CARD_OK);
    EXPECT_EQ(hexOf(out), "aa2512345fffffffff");
    EXPECT_EQ(appendFormat2Block("1234", 8, out), CARD_OK);
    EXPECT_EQ(hexOf(out), "aa2512345fffffffff241234ffffffffff");
    // A refused value, whether for its characters or its length, adds no byte, so the size stays
    // as before.
    const size_t before = out.size();
    EXPECT_EQ(appendFormat2Block("12b4", 8, out), CARD_E_PIN_CHARACTERS);
    EXPECT_EQ(appendFormat2Block("123456789012345", 8, out), CARD_E_PIN_LENGTH);
    EXPECT_EQ(out.size(), before);
}

}  // namespace
