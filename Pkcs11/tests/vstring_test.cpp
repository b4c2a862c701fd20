/*
 * Checks VString's buffer growth in whole multiples of the growth step, append and assign whose
 * source lies inside the string's own buffer, white-space trimming at both ends, and that an empty
 * string's text is "" rather than null.
 */
#include <gtest/gtest.h>

#include "ui/vstring.h"

// Space needed is length plus the terminating zero; when it exceeds capacity, capacity becomes
// (needed / step + 1) steps.
TEST(VString, AppendAtExactlyFullCapacityGrowsToTheNextStepMultiple) {
    VString s;
    s.setGrowthStep(8);
    ASSERT_TRUE(s.append("abcd"));  // (4 + 1) / 8 + 1 = 1 step
    EXPECT_EQ(s.capacity(), 8u);
    ASSERT_TRUE(s.append("efg"));  // 7 + 1 = 8: fits in place
    EXPECT_EQ(s.capacity(), 8u);
    ASSERT_TRUE(s.append("h"));  // needs 9: (8 + 1) / 8 + 1 = 2 steps
    EXPECT_EQ(s.capacity(), 16u);
    EXPECT_STREQ(s.text(), "abcdefgh");
    EXPECT_EQ(s.length(), 8u);
}

TEST(VString, AssignAndAppendFromTheOwnBufferCopyFirst) {
    VString s("hello world");
    // Appending the string to itself must copy the source first, because growing may free the
    // buffer it points into.
    ASSERT_TRUE(s.append(s.text()));  // may reallocate under its own argument
    EXPECT_STREQ(s.text(), "hello worldhello world");
    // Assigns five characters from offset 6 of its own buffer, "world".
    ASSERT_TRUE(s.assign(s.text() + 6, 5));
    EXPECT_STREQ(s.text(), "world");
}

TEST(VString, TrimsWhiteSpaceAndEmptyStringIsNeverNull) {
    VString s(" \t padded \n");
    s.trimLeft();
    s.trimRight();
    EXPECT_STREQ(s.text(), "padded");
    VString empty;
    EXPECT_STREQ(empty.text(), "");
    EXPECT_TRUE(empty.empty());
}
