/*
 * Checks the Vex exception types: each derived type keeps its own name, location and reason when
 * caught through a const reference to the base class. A copy made into a base-class value keeps
 * the derived name. When the reason is null, neither location nor reason is stored.
 */
#include <gtest/gtest.h>

#include "support/vex_exception.h"

TEST(VexException, DerivedExceptionsKeepTheirNameWhenCaughtAsTheBase) {
    const struct {
        void (*thrower)();
        const char* name;
    } cases[] = {
        {[] { throw Vex::CAssertException("A::b", "r\n"); }, "Assert Exception"},
        {[] { throw Vex::CBadArgumentException("A::b", "r\n"); }, "Bad Argument Exception"},
        {[] { throw Vex::CNoSuchObjectException("A::b", "r\n"); }, "No Such Object Exception"},
        {[] { throw Vex::CException("A::b", "r\n"); }, "generic Exception"},
    };
    // Each case throws through a plain function pointer; ADD_FAILURE marks a case that throws
    // nothing.
    for (const auto& c : cases) {
        try {
            c.thrower();
            ADD_FAILURE();
        } catch (const Vex::CException& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.location(), "A::b");
            EXPECT_EQ(e.reason(), "r\n");
        }
    }
}

TEST(VexException, TextsAreStoredOnlyWhenBothAreGiven) {
    // With a null reason the location given is dropped too; the name is still set.
    const Vex::CAssertException onlyLocation("A::b", static_cast<const char*>(nullptr));
    EXPECT_EQ(onlyLocation.location(), "");
    EXPECT_EQ(onlyLocation.reason(), "");
    EXPECT_EQ(onlyLocation.name(), "Assert Exception");
    // The derived temporary is copied into a base-class value, and name and reason still come out
    // as the derived ones.
    const Vex::CException copy = Vex::CNoSuchObjectException("X::y", "gone\n");
    EXPECT_EQ(copy.name(), "No Such Object Exception");
    EXPECT_EQ(copy.reason(), "gone\n");
}
