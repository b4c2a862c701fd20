// The windows of library start-up about the terminals, shown through the scripted
// presenter: the busy box when every terminal is held elsewhere, the no-terminal dialog
// when there is none, and nothing otherwise or when the start is silent.
#include "cryptoki/reader_warnings.h"

#include "ui_fixture.h"

namespace {

using ReaderWarnings = ScriptedDialogs;

const char* const BUSY_TEXT =
    "Das Smartcard Terminal wird durch eine andere Applikation belegt. Bitte schließen Sie diese und führen die "
    "Operation erneut aus.";

TEST_F(ReaderWarnings, OneWindowForTheTerminalsFound) {
    const struct {
        const char* what;
        int32_t freeReaders, busyReaders;
        bool busyWarning, silent;
        const char* shown;  // start of the record line of the window, or null for none
    } cases[] = {
        {"all busy", 0, 2, true, false, "MESSAGEBOX 0x2030 \"Warnung !\" \""},
        {"all busy, busy warning off", 0, 2, false, false, nullptr},
        {"none at all", 0, 0, true, false, "DIALOG 113 "},
        {"none at all, busy warning off", 0, 0, false, false, "DIALOG 113 "},
        {"none at all, silent", 0, 0, false, true, nullptr},
        {"one free", 1, 0, true, false, nullptr},
        {"one free, one busy", 1, 1, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool dialog = c.shown != nullptr && std::string(c.shown).rfind("DIALOG", 0) == 0;
        script(dialog ? "dialog 113\npress 1\n" : "msgbox\nresult 1\n");
        EXPECT_EQ(warnAboutReaders(c.freeReaders, c.busyReaders, c.busyWarning, c.silent, nullptr), c.shown != nullptr);
        const std::string shown = record();
        if (c.shown == nullptr) {
            EXPECT_EQ(shown, "");
            continue;
        }
        EXPECT_EQ(countLines(shown, c.shown), 1u) << shown;
        if (!dialog) {
            EXPECT_NE(shown.find(std::string(c.shown) + BUSY_TEXT + "\""), std::string::npos) << shown;
        }
    }
}

}  // namespace
