// The attribute store: replace-on-set, the 32-slot limit, enumeration, unknown values,
// the trace of values, and the flag object.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "objects/pkcs11_flag.h"
#include "objects/pkcs11_object.h"
#include "objects_test_util.h"

namespace {

// Tests the attribute store of PKCS11Object and the PKCS11Flag built on it, using helpers that
// read a CK_ATTRIBUTE as a CK_ULONG, as text or as a list of types. Entries are filled by set(),
// found by get() and walked with first() and next(), which go through the slots in order and stop
// at the first empty one. Several checks read the shared objects trace through
// objectsTraceSoFar(). That text holds everything traced so far, so a line is searched for
// anywhere in it rather than at a fixed place.
CK_ULONG ulongOf(const CK_ATTRIBUTE* e) {
    CK_ULONG v = 0;
    EXPECT_EQ(e->ulValueLen, sizeof(v));
    // memcpy reads the bytes without needing pValue to be aligned for a CK_ULONG.
    std::memcpy(&v, e->pValue, sizeof(v));
    return v;
}

// Takes exactly ulValueLen bytes, so embedded zero bytes such as the flag value 0x01 or "\x30\x00"
// are kept and no terminator is needed.
std::string textOf(const CK_ATTRIBUTE* e) { return std::string(static_cast<const char*>(e->pValue), e->ulValueLen); }

std::vector<CK_ATTRIBUTE_TYPE> walk(PKCS11Object& object) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    // first() puts the cursor on slot zero. Its return value is dropped because next() hands out
    // that same entry first, so the walk yields every type in slot order.
    object.first();
    while (CK_ATTRIBUTE* e = object.next()) types.push_back(e->type);
    return types;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        // High nibble, then low nibble, in lower case: 0xA7 gives "a7", so n bytes give 2n digits.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

}  // namespace

TEST(ObjectStore, SetReplacesTheValueOfAnExistingType) {
    PKCS11Object object;
    ASSERT_EQ(object.set(CKA_LABEL, "first", 5), 1);
    ASSERT_EQ(object.set(CKA_ID, "\x01\x02", 2), 1);
    // Kept to show that replacing a value reuses the existing entry instead of appending a new
    // one.
    CK_ATTRIBUTE* before = object.get(CKA_LABEL);
    ASSERT_EQ(object.set(CKA_LABEL, "second value", 12), 1);
    CK_ATTRIBUTE* after = object.get(CKA_LABEL);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after, before);  // the same entry, a new value
    EXPECT_EQ(textOf(after), "second value");
    // Replacement also keeps the slot order, so CKA_LABEL stays ahead of CKA_ID.
    EXPECT_EQ(walk(object), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_ID}));
    // 0x00000003 is CKA_LABEL. The store traces that the type already existed when it replaced the
    // value.
    EXPECT_NE(objectsTraceSoFar().find(": Attribute: 0x00000003 exists.\n"), std::string::npos);
    // A set from an entry takes type, value and length.
    CK_ATTRIBUTE entry{};
    entry.type = CKA_ID;
    entry.pValue = const_cast<char*>("xyz");
    entry.ulValueLen = 3;
    ASSERT_EQ(object.set(entry), 1);
    EXPECT_EQ(textOf(object.get(CKA_ID)), "xyz");
}

TEST(ObjectStore, HoldsThirtyTwoAttributesAndDropsTheThirtyThird) {
    PKCS11Object object;
    // Types 0x100 to 0x11F fill all 32 slots, each with its own value 1000 + i so that any mix-up
    // of entries would show.
    for (CK_ULONG i = 0; i < 32; ++i) {
        const CK_ULONG value = 1000 + i;
        ASSERT_EQ(object.set(0x100 + i, &value, sizeof(value)), 1);
    }
    const CK_ULONG extra = 7;
    // The 33rd type still returns 1, but get() shows that it was not stored: the overflow is
    // silent.
    EXPECT_EQ(object.set(0x200, &extra, sizeof(extra)), 1);
    EXPECT_EQ(object.get(0x200), nullptr);
    for (CK_ULONG i = 0; i < 32; ++i) {
        const CK_ATTRIBUTE* e = object.get(0x100 + i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(ulongOf(e), 1000 + i);
    }
    const std::vector<CK_ATTRIBUTE_TYPE> types = walk(object);
    ASSERT_EQ(types.size(), 32u);
    EXPECT_EQ(types.front(), 0x100u);
    // 0x100 + 31 = 0x11F, so the walk covers every slot in insertion order.
    EXPECT_EQ(types.back(), 0x11Fu);
    // Replacing still works when the store is full.
    const CK_ULONG replaced = 5;
    // An existing type is found before a free slot is needed, so a full store can still replace a
    // value.
    EXPECT_EQ(object.set(0x11F, &replaced, sizeof(replaced)), 1);
    EXPECT_EQ(ulongOf(object.get(0x11F)), 5u);
}

TEST(ObjectStore, EnumerationStartsAtSlotZeroAndEndsAtTheFirstEmptySlot) {
    PKCS11Object object;
    // An empty store has nothing at the cursor for either first() or next().
    EXPECT_EQ(object.first(), nullptr);
    EXPECT_EQ(object.next(), nullptr);
    object.set(CKA_LABEL, "a", 1);
    object.set(CKA_ID, "b", 1);
    CK_ATTRIBUTE* first = object.first();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_LABEL));
    EXPECT_EQ(object.next(), first);  // next() gives the cursor's entry, then moves on
    EXPECT_EQ(object.next()->type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_ID));
    // After the last entry next() keeps returning nullptr rather than wrapping around.
    EXPECT_EQ(object.next(), nullptr);
    EXPECT_EQ(object.next(), nullptr);
}

TEST(ObjectStore, UnknownValuesArePresentWithoutBytes) {
    PKCS11Object object;
    // A null pointer with ATTRIBUTE_UNKNOWN_LENGTH records the type as present but its value as
    // unknown.
    ASSERT_EQ(object.set(CKA_ISSUER, nullptr, ATTRIBUTE_UNKNOWN_LENGTH), 1);
    CK_ATTRIBUTE* e = object.get(CKA_ISSUER);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pValue, nullptr);
    EXPECT_EQ(e->ulValueLen, ATTRIBUTE_UNKNOWN_LENGTH);
    EXPECT_TRUE(attributeValueUnknown(e));
    object.dump();  // must not touch the missing bytes
    // Setting real bytes afterwards clears the unknown state on the same entry.
    ASSERT_EQ(object.set(CKA_ISSUER, "\x30\x00", 2), 1);
    EXPECT_FALSE(attributeValueUnknown(object.get(CKA_ISSUER)));
    EXPECT_EQ(object.get(CKA_SUBJECT), nullptr);
    // The failed get() of CKA_SUBJECT is traced as a missing attribute.
    EXPECT_NE(objectsTraceSoFar().find(": No Attribute.\n"), std::string::npos);
}

// A null value with a length is an empty value, whether the type is new to the object or
// replaces an earlier value: no entry may claim bytes it does not have.
TEST(ObjectStore, NullValueWithALengthStoresAnEmptyValue) {
    PKCS11Object object;
    ASSERT_EQ(object.set(CKA_LABEL, "old", 3), 1);
    // CKA_LABEL already holds "old", so it takes the replacing path, while CKA_ID is new and takes
    // the adding path.
    for (CK_ATTRIBUTE_TYPE type : {static_cast<CK_ATTRIBUTE_TYPE>(CKA_LABEL), static_cast<CK_ATTRIBUTE_TYPE>(CKA_ID)}) {
        ASSERT_EQ(object.set(type, nullptr, 5), 1) << type;
        const CK_ATTRIBUTE* e = object.get(type);
        ASSERT_NE(e, nullptr) << type;
        EXPECT_EQ(e->pValue, nullptr) << type;
        EXPECT_EQ(e->ulValueLen, 0u) << type;
        EXPECT_FALSE(attributeValueUnknown(e)) << type;
        // The stored empty value compares equal to empty text.
        EXPECT_TRUE(attributeEqualsText(e, "")) << type;
    }
    // dump() must cope with a zero-length entry whose pointer is null.
    object.dump();
}

TEST(ObjectStore, TraceShowsValuesUpTo921BytesInHex) {
    PKCS11Object object;
    // 921 bytes give 1842 hex digits and are printed; one more byte is over the printing limit.
    std::vector<uint8_t> shown(921), hidden(922);
    for (size_t i = 0; i < hidden.size(); ++i) hidden[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = static_cast<uint8_t>(i * 3);
    const CK_ULONG cls = CKO_CERTIFICATE;
    object.set(CKA_CLASS, &cls, sizeof(cls));
    object.set(CKA_VALUE, shown.data(), static_cast<CK_ULONG>(shown.size()));
    object.set(CKA_SUBJECT, hidden.data(), static_cast<CK_ULONG>(hidden.size()));
    // Both get() and dump() trace each value, the dump adding the length, so each value appears in
    // two forms below.
    object.get(CKA_VALUE);
    object.get(CKA_SUBJECT);
    object.dump();
    const std::string trace = objectsTraceSoFar();
    const std::string shownHex = hexOf(shown);
    EXPECT_NE(trace.find("get() at 0x"), std::string::npos);
    // 0x00000011 is CKA_VALUE and 0x00000101 is CKA_SUBJECT. CKA_CLASS (0x00000000) shows its
    // CK_ULONG as 0x00000001, the value of CKO_CERTIFICATE.
    EXPECT_NE(trace.find(": Attribute Type: 0x00000011, Value: " + shownHex + ".\n"), std::string::npos);
    EXPECT_NE(trace.find(": Attribute Type: 0x00000101, Printing Buffer too small.\n"), std::string::npos);
    EXPECT_NE(trace.find(": Attribute Type: 0x00000000, Value: 0x00000001.\n"), std::string::npos);
    EXPECT_NE(trace.find(": Attribute Type: 0x00000011, Length: 921, Value: " + shownHex + ".\n"), std::string::npos);
    EXPECT_NE(trace.find(": Attribute Type: 0x00000101, Length: 922, Printing Buffer too small.\n"), std::string::npos);
    // Not even the first 40 bytes of the oversized value reach the trace, so a value over the
    // limit is never printed in part.
    EXPECT_EQ(trace.find(hexOf(std::vector<uint8_t>(hidden.begin(), hidden.begin() + 40))), std::string::npos);
}

TEST(FlagObject, HasItsSixAttributesInOrder) {
    PKCS11Flag flag("CP", 0x01);
    // The flag is a data object holding CKA_CLASS, three booleans, its name as label and its flag
    // byte as value, in this slot order.
    EXPECT_EQ(walk(flag), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE,
                                                          CKA_LABEL, CKA_VALUE}));
    EXPECT_EQ(ulongOf(flag.get(CKA_CLASS)), static_cast<CK_ULONG>(CKO_DATA));
    for (CK_ATTRIBUTE_TYPE t : {CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE}) {
        const CK_ATTRIBUTE* e = flag.get(t);
        ASSERT_EQ(e->ulValueLen, 1u);
        // Each boolean is a single CK_BBOOL, and all three are CK_FALSE here.
        EXPECT_EQ(*static_cast<const CK_BBOOL*>(e->pValue), CK_FALSE);
    }
    EXPECT_EQ(textOf(flag.get(CKA_LABEL)), "CP");
    EXPECT_EQ(textOf(flag.get(CKA_VALUE)), std::string(1, '\x01'));

    // Without a name the label entry still exists, but its value is unknown.
    PKCS11Flag unnamed(nullptr, 0x00);
    const CK_ATTRIBUTE* label = unnamed.get(CKA_LABEL);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(attributeValueUnknown(label));
}
