/*
 * Tests of CBuffer's hex conversions and its packing of digit strings. The table test starts every
 * case from a buffer holding ff ee, so the bytes left after a throw show how far fromHex got. An
 * odd length is rejected before any decoding and leaves the old content. An invalid character
 * leaves the pairs decoded before it, which is none when it lies in the first pair.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/buffer.h"
#include "support/vex_exception.h"

namespace {
std::string hexOf(const CBuffer& b) { return b.toHex(); }
}  // namespace

TEST(CBuffer, FromHexAcceptsOnlyLowerCaseHexPairs) {
    const struct {
        const char* text;
        // Position in the reason is the index of the bad character: "0A" fails at 1, "00a1g0" at
        // 4.
        const char* bytesHex;  // expected bytes (as lower-case hex) or nullptr when it throws
        const char* reason;    // expected reason when it throws
        const char* kept;      // bytes left in the buffer after the throw
    } cases[] = {
        {"0a", "0a", nullptr, nullptr},
        {"", "", nullptr, nullptr},
        {"00ff7e", "00ff7e", nullptr, nullptr},
        {"0A", nullptr, "Ungültiges Zeichen. Position: 1.\n", ""},
        {"zz00", nullptr, "Ungültiges Zeichen. Position: 0.\n", ""},
        {"00a1g0", nullptr, "Ungültiges Zeichen. Position: 4.\n", "00a1"},
        {"abc", nullptr, "Länge kein vielfaches von zwei.\n", "ffee"},
    };
    // The preset ff ee is overwritten on success, so the expected bytes never include it.
    for (const auto& c : cases) {
        CBuffer buffer;
        buffer.fromHex("ffee");
        if (c.bytesHex != nullptr) {
            buffer.fromHex(c.text);
            EXPECT_EQ(hexOf(buffer), c.bytesHex) << c.text;
            continue;
        }
        try {
            buffer.fromHex(c.text);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const Vex::CBadArgumentException& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.text;
            EXPECT_EQ(e.location(), "CBuffer::fromHex");
            EXPECT_EQ(hexOf(buffer), c.kept) << c.text;
        }
    }
}

TEST(CBuffer, FromHexOfNullThrows) {
    CBuffer buffer;
    try {
        buffer.fromHex(nullptr);
        FAIL();
    } catch (const Vex::CException& e) {
        EXPECT_EQ(e.name(), "Bad Argument Exception");
        EXPECT_EQ(e.reason(), "Pointer gleich NULL.\n");
    }
}

TEST(CBuffer, HexConversionsRoundTripInPlace) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x10, 0xA5};
    CBuffer buffer(bytes, sizeof(bytes));
    EXPECT_EQ(buffer.toHex(), "00ff10a5");
    buffer.toHexInPlace();
    ASSERT_EQ(buffer.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), "00ff10a5");
    buffer.fromHexInPlace();
    EXPECT_EQ(buffer, CBuffer(bytes, sizeof(bytes)));

    // Appending to the copy must leave the original at 4 bytes; a shared block would grow both.
    CBuffer copy = buffer;  // deep copy
    copy.append(0x01);
    EXPECT_EQ(buffer.size(), 4u);
}

// packDigits returns 1 on success and 0 for a null text or output; two digits go into each byte,
// so 16 digits give 8 bytes and 12 digits give 6.
TEST(CBuffer, PackDigitsGivesPackedBcdAndNeverReadsPastTheText) {
    uint8_t out[8];
    ASSERT_EQ(CBuffer::packDigits("1234567890123456", out), 1);
    const uint8_t full[] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56};
    EXPECT_EQ(0, std::memcmp(out, full, 8));

    // A 12-digit PUK in a heap block of exactly 13 bytes: AddressSanitizer reports any
    // read beyond the terminator.
    auto shortPuk = std::make_unique<char[]>(13);
    std::memcpy(shortPuk.get(), "987654321098", 13);
    ASSERT_EQ(CBuffer::packDigits(shortPuk.get(), out), 1);
    const uint8_t packed[] = {0x98, 0x76, 0x54, 0x32, 0x10, 0x98};
    EXPECT_EQ(0, std::memcmp(out, packed, 6));

    // Null input on either side is refused with 0 rather than an exception.
    EXPECT_EQ(CBuffer::packDigits(nullptr, out), 0);
    EXPECT_EQ(CBuffer::packDigits("12", nullptr), 0);
}
