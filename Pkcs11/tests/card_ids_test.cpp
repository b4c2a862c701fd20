// File identifiers and the open-file descriptor.
#include <gtest/gtest.h>

#include "card/card_ids.h"
#include "card/file_info.h"
#include "card_test_links.h"
#include "support/vex_exception.h"

namespace {

// For one identifier type: buffers of 0, 1 and 3 bytes each throw CBadArgumentException carrying
// the given location and reason; a null pointer throws with the generic reason; a pointer yields
// two bytes; a copy keeps the value; a default-built one is empty.
template <typename Id>
void expectTwoByteRule(const char* location, const char* reason) {
    for (const char* hex : {"", "3f", "3f0001"}) {
        CBuffer value;
        value.fromHex(hex);
        try {
            Id id(value);
            ADD_FAILURE() << location << " accepted '" << hex << "'";
        } catch (const Vex::CBadArgumentException& e) {
            EXPECT_EQ(e.location(), location);
            EXPECT_EQ(e.reason(), reason);
        }
    }
    try {
        Id id(static_cast<const uint8_t*>(nullptr));
        ADD_FAILURE() << location << " accepted a null pointer";
    } catch (const Vex::CBadArgumentException& e) {
        EXPECT_EQ(e.reason(), "Invalid Parameter.\n");
    }
    // The pointer constructor takes only the first two bytes, so the trailing 0xFF never shows in
    // the hex.
    const uint8_t raw[] = {0xDF, 0x01, 0xFF};
    EXPECT_EQ(Id(raw).toHex(), "df01");
    CBuffer two;
    two.fromHex("c000");
    Id id(two);
    Id copy(id);
    EXPECT_EQ(copy.toHex(), "c000");
    EXPECT_TRUE(Id().empty());
}

// CFID and CDFID follow one rule; they differ only in the location and reason text they throw.
TEST(CardIds, FileIdentifiersAreExactlyTwoBytes) {
    expectTwoByteRule<CFID>("CFID::CFID", "Es wurde kein gültiger FID übergeben.\n");
    expectTwoByteRule<CDFID>("CDFID::CDFID", "Es wurde kein gültiger DFID übergeben.\n");
}

// Unlike file identifiers, CAID refuses no length, and an empty buffer gives an empty identifier.
TEST(CardIds, ApplicationIdentifiersHaveAnyLength) {
    const Bytes aid = hexBytes("d27600006601");
    EXPECT_EQ(CAID(aid.data(), aid.size()).toHex(), "d27600006601");
    EXPECT_TRUE(CAID().empty());
    EXPECT_TRUE(CAID(CBuffer()).empty());
}

// Each setter returns the value it replaces: position 0 → 128 returns 0, then 128 → 256 returns
// 128; the flags follow the same pattern.
TEST(CardIds, FileInfoSettersReturnThePreviousValue) {
    const uint8_t fid[] = {0xC0, 0x00};
    CFileInfo info(CFID(fid), FILE_TRANSPARENT, 300);
    EXPECT_EQ(info.getFID().toHex(), "c000");
    EXPECT_EQ(info.getTyp(), FILE_TRANSPARENT);
    EXPECT_EQ(info.getFileSize(), 300);
    EXPECT_EQ(info.getPosition(), 0);
    EXPECT_EQ(info.getFlags(), 0u);
    EXPECT_EQ(info.setPosition(128), 0);
    EXPECT_EQ(info.setPosition(256), 128);
    EXPECT_EQ(info.setFlags(FILE_FLAG_EOF), 0u);
    EXPECT_EQ(info.setFlags(0), FILE_FLAG_EOF);
}

}  // namespace
