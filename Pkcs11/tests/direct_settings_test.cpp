/*
 * Tests two settings readers against temporary registry hives: isYes over the client values, and
 * isAutomaticMode with its cache. Each TempHives installs a machine hive for its scope.
 * resetAutomaticModeCache has to run after a new hive is installed and before isAutomaticMode is
 * asked, because part of that answer is kept for the process.
 */
#include <gtest/gtest.h>

#include "support/automatic_mode.h"
#include "support/direct_settings.h"
#include "temp_hives.h"

// Only the text "yes", in any case, counts. The lookup of "b" finds value B. A trailing space, an
// empty string, a dword or a missing value all give false.
TEST(DirectSettings, IsYesComparesTheTextWithYesIgnoringCase) {
    TempHives hives(MACHINE_CLIENT
                    "\"A\"=\"YES\"\n\"B\"=\"yes\"\n\"C\"=\"Yes \"\n\"D\"=\"\"\n\"E\"=dword:00000001\n\"F\"=\"No\"\n");
    const struct {
        const char* name;
        bool yes;
    } cases[] = {{"A", true}, {"b", true}, {"C", false}, {"D", false}, {"E", false}, {"F", false}, {"Missing", false}};
    for (const auto& c : cases) EXPECT_EQ(isYes(c.name), c.yes) << c.name;
}

// A ShowSigFor subkey counts only when it is named after this test program; another program's
// subkey does not.
TEST(AutomaticMode, FollowsQzmShowSigForAndAutoPinEntry) {
    const struct {
        const char* what;
        std::string machine;
        bool automatic;
    } cases[] = {
        {"nothing set", MACHINE_CLIENT, false},
        {"QZM", MACHINE_CLIENT "\"QZM\"=\"yes\"\n", true},
        {"ShowSigFor this program",
         MACHINE_CLIENT "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\ShowSigFor\\support_tests]\n",
         true},
        {"ShowSigFor another program",
         MACHINE_CLIENT "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\ShowSigFor\\firefox]\n", false},
        {"AutoPinEntry", MACHINE_CLIENT "\"AutoPinEntry\"=\"YES\"\n", true},
    };
    for (const auto& c : cases) {
        TempHives hives(c.machine);
        resetAutomaticModeCache();
        EXPECT_EQ(isAutomaticMode(), c.automatic) << c.what;
    }
}

// The order matters: QZM, written after the first answer was cached, is not seen; AutoPinEntry is;
// and setProcessAutomaticMode overrides the result in both directions while the hive holds
// nothing.
TEST(AutomaticMode, AnswerIsCachedButAutoPinEntryAndTheProcessSwitchAreNot) {
    TempHives hives(MACHINE_CLIENT);
    resetAutomaticModeCache();
    EXPECT_FALSE(isAutomaticMode());
    hives.writeMachine(MACHINE_CLIENT "\"QZM\"=\"YES\"\n");
    EXPECT_FALSE(isAutomaticMode());  // cached for the process
    hives.writeMachine(MACHINE_CLIENT "\"AutoPinEntry\"=\"yes\"\n");
    EXPECT_TRUE(isAutomaticMode());  // evaluated on every call
    hives.writeMachine(MACHINE_CLIENT);
    setProcessAutomaticMode(true);
    EXPECT_TRUE(isAutomaticMode());
    setProcessAutomaticMode(false);
    EXPECT_FALSE(isAutomaticMode());
}
