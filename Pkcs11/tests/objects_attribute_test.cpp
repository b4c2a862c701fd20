// The entry helpers: copies own their values, unknown values survive copying, and the
// text and byte readers accept exactly their forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objects/attribute_entry.h"

namespace {

// The entry is released with deleteAttribute when the test scope ends, so failing assertions leak
// nothing.
struct EntryOwner {
    CK_ATTRIBUTE* entry;
    explicit EntryOwner(CK_ATTRIBUTE* e) : entry(e) {}
    ~EntryOwner() { deleteAttribute(entry); }
};

// The entry points straight at the caller's text without copying; the length leaves out the
// terminating zero, and const_cast is only needed because pValue is non-const.
CK_ATTRIBUTE textEntry(const char* text) {
    CK_ATTRIBUTE a{};
    a.type = CKA_LABEL;
    a.pValue = const_cast<char*>(text);
    a.ulValueLen = static_cast<CK_ULONG>(std::strlen(text));
    return a;
}

}  // namespace

TEST(AttributeEntry, CopyOwnsItsBytesAndKeepsUnknownValuesUnknown) {
    char bytes[] = "abc";
    CK_ATTRIBUTE source = textEntry(bytes);
    EntryOwner copy(copyAttribute(&source));
    ASSERT_NE(copy.entry, nullptr);
    EXPECT_NE(copy.entry->pValue, source.pValue);
    // The source is changed after copying; the copy still reading "abc" shows it holds its own
    // bytes.
    bytes[0] = 'X';
    EXPECT_TRUE(attributeEqualsText(copy.entry, "abc"));

    CK_ATTRIBUTE unknown{};
    unknown.type = CKA_ISSUER;
    unknown.ulValueLen = ATTRIBUTE_UNKNOWN_LENGTH;
    // An entry of unknown length is copied as unknown, with a null value pointer, rather than as
    // an allocation of that length.
    EntryOwner unknownCopy(copyAttribute(&unknown));
    ASSERT_NE(unknownCopy.entry, nullptr);
    EXPECT_EQ(unknownCopy.entry->type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_ISSUER));
    EXPECT_EQ(unknownCopy.entry->pValue, nullptr);
    EXPECT_TRUE(attributeValueUnknown(unknownCopy.entry));

    // Setting a value makes it known; freeing leaves null and 0.
    ASSERT_TRUE(setAttributeValue(unknownCopy.entry, "xy", 2));
    EXPECT_FALSE(attributeValueUnknown(unknownCopy.entry));
    EXPECT_TRUE(attributeEqualsText(unknownCopy.entry, "xy"));
    freeAttributeValue(unknownCopy.entry);
    EXPECT_EQ(unknownCopy.entry->pValue, nullptr);
    EXPECT_EQ(unknownCopy.entry->ulValueLen, 0u);
    // A null value with an ordinary length is stored as empty, never as a dangling length.
    ASSERT_TRUE(setAttributeValue(unknownCopy.entry, nullptr, 7));
    EXPECT_EQ(unknownCopy.entry->ulValueLen, 0u);
}

TEST(AttributeEntry, TextComparisons) {
    const struct {
        const char* value;
        const char* text;
        bool equals;
        bool atLeast;
    } cases[] = {
        {"CardOS", "CardOS", true, true}, {"CardOS V5", "CardOS", false, true}, {"Card", "CardOS", false, false},
        {"cardos", "CardOS", false, false}, {"", "", true, true},             {"x", "", false, true},
    };
    for (const auto& c : cases) {
        const CK_ATTRIBUTE a = textEntry(c.value);
        // attributeAtLeastText checks for a case-sensitive prefix: "CardOS V5" starts with
        // "CardOS", "Card" is too short, "cardos" differs in case, and an empty text is a prefix
        // of any value.
        EXPECT_EQ(attributeEqualsText(&a, c.text), c.equals) << c.value << " / " << c.text;
        EXPECT_EQ(attributeAtLeastText(&a, c.text), c.atLeast) << c.value << " / " << c.text;
    }
    CK_ATTRIBUTE unknown{};
    unknown.ulValueLen = ATTRIBUTE_UNKNOWN_LENGTH;
    // An entry of unknown length matches no text in either comparison.
    EXPECT_FALSE(attributeEqualsText(&unknown, "x"));
    EXPECT_FALSE(attributeAtLeastText(&unknown, "x"));
}

TEST(AttributeEntry, AsByteReadsOnlyFourCharacterHex) {
    const struct {
        const char* value;
        uint8_t byte;
    } cases[] = {{"0x1f", 0x1F}, {"0XA0", 0xA0}, {"0xfF", 0xFF}, {"0x00", 0}, {"0x1", 0},   {"0x1ff", 0},
                 {"1x1f", 0},    {"0y1f", 0},    {"0x1g", 0},    {"0xg1", 0}, {"0x 1", 0}};
    for (const auto& c : cases) {
        const CK_ATTRIBUTE a = textEntry(c.value);
        // Only "0x" or "0X" followed by exactly two hex digits gives a byte; anything else gives
        // 0, so "0x00" and an invalid string cannot be told apart.
        EXPECT_EQ(attributeAsByte(&a), c.byte) << c.value;
    }
    CK_ATTRIBUTE unknown{};
    unknown.ulValueLen = 4;  // length without bytes
    // A length of 4 with a null value pointer gives 0 rather than reading through the pointer.
    EXPECT_EQ(attributeAsByte(&unknown), 0);
}
