// The stored Language number as the language the program starts in.
#include <gtest/gtest.h>
#include <wx/language.h>

#include "app/program_language.h"

// Numbers not mapped (1, 73 and 0 here) fall back to wxLANGUAGE_DEFAULT, and when read is false
// the stored number is ignored even if it would map, as 88 shows.
TEST(ProgramLanguage, StoredNumbersMapToThisWxWidgets) {
    struct Case {
        bool read;
        int32_t stored;
        int expected;
    } cases[] = {{true, 88, wxLANGUAGE_GERMAN},          {true, 57, wxLANGUAGE_ENGLISH},
                 {true, 58, wxLANGUAGE_ENGLISH_UK},      {true, 59, wxLANGUAGE_ENGLISH_US},
                 {true, 64, wxLANGUAGE_ENGLISH_CARIBBEAN}, {true, 72, wxLANGUAGE_ENGLISH_ZIMBABWE},
                 {true, 1, wxLANGUAGE_DEFAULT},          {true, 73, wxLANGUAGE_DEFAULT},
                 {true, 0, wxLANGUAGE_DEFAULT},          {false, 88, wxLANGUAGE_DEFAULT}};
    for (const Case& c : cases) EXPECT_EQ(Kolmara::programLanguage(c.read, c.stored), c.expected) << c.stored;
}
