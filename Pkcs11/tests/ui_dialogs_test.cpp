// The module's dialogs driven through the scripted presenter: texts, OK rules, PUK
// packing, positions, icons, top-most, the foreground keeper and the no-reader warning.
#include <cstring>

#include "ui/msgbox_ext.h"
#include "ui/pin_entry_dialogs.h"
#include "ui/pinpad_notices.h"
#include "ui/puk_dialogs.h"
#include "ui_fixture.h"

namespace {

// The first record line that starts with `prefix`; empty when there is none.
std::string lineStarting(const std::string& record, const std::string& prefix) {
    // Walks line starts: end is the next newline or npos, and with npos substr takes the rest.
    // rfind with position 0 is a starts-with test, so a prefix never matches a later part of a
    // line.
    for (size_t p = 0; p < record.size();) {
        const size_t end = record.find('\n', p);
        const std::string line = record.substr(p, end - p);
        if (line.rfind(prefix, 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        p = end + 1;
    }
    return {};
}

// Takes the block's bytes up to its size, without relying on a terminator.
std::string text(const VMemoryBlock& block) {
    return std::string(block.text(), block.size());
}

// Writes two uppercase hex digits per byte, high nibble first. A PUK packed two digits per byte
// therefore reads back as its digits; for example, bytes 0x98 0x76 give "9876".
std::string hex(const VMemoryBlock& block) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < block.size(); ++i) {
        out += digits[block.data()[i] >> 4];
        out += digits[block.data()[i] & 0xF];
    }
    return out;
}

}  // namespace

using Texts = ScriptedDialogs;

// Each case names the template, the PIN kind, its length range and whether the variable-length
// form is wanted. Equal minimum and maximum give "6stellige", a range gives "4-8stellige", and the
// kind selects the PIN's name in the text.
TEST_F(Texts, NoticeAndEntryTextsForFixedAndRangedLengths) {
    const struct {
        int templateId;
        uint32_t kind, minimum, maximum;
        bool variable;
        std::string expected;  // text 1012, or the caption for template 107
    } cases[] = {
        {104, 1, 6, 6, false,
         "Bitte geben Sie Ihre 6stellige\nSignatur-PIN am PINPad des\nSmartcard Terminals ein."},
        {111, 2, 4, 8, true,
         "Bitte geben Sie Ihre 4-8stellige\nGeheimhaltungs-PIN am PINPad des\nSmartcard Terminals ein "
         "und\nschließen Sie die "
         "Eingabe mit OK ab."},
        {105, 6, 5, 5, false,
         "Bitte ändern Sie Ihre Authentifizierungs-PIN\nam PINPad des Smartcard Terminals\nauf einen "
         "5stelligen Wert."},
        {112, 3, 4, 12, true,
         "Bitte ändern Sie Ihre Infobox-PIN\nam PINPad des Smartcard Terminals\nauf einen 4-12stelligen "
         "Wert.\nSchließen Sie jede "
         "Eingabe mit OK ab."},
        {106, 4, 6, 6, false, "Bitte geben Sie Ihre 6stellige\nPIN1 ein."},
        {106, 5, 4, 8, false, "Bitte geben Sie Ihre 4-8stellige\nPIN2 ein."},
        {107, 1, 6, 6, false, "Bitte ändern Sie Ihre 6stellige PIN"},
        {107, 1, 4, 8, false, "Bitte ändern Sie Ihre 4-8stellige PIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Escape ends the run-based dialogs with 2; for the notices that are only created, it is
        // the window's sole scripted action.
        script("dialog " + std::to_string(c.templateId) + "\nkey escape\n");
        const PinDescriptor d = pin(c.kind, c.minimum, c.maximum);
        std::string shown;
        if (c.templateId == 104 || c.templateId == 111) {
            // Reader and card names are passed with surrounding spaces and are expected trimmed in
            // controls 1000 and 1001; the null third argument shows as "Unbekannt".
            VerifyDialogSecure notice(" Reader 1 ", "  Karte A", nullptr, d, c.variable);
            ASSERT_TRUE(notice.create(c.templateId));
            shown = record();
            EXPECT_NE(lineStarting(shown, "CONTROL 1000 ").find(quoted("Reader 1")), std::string::npos);
            EXPECT_NE(lineStarting(shown, "CONTROL 1001 ").find(quoted("Karte A")), std::string::npos);
            EXPECT_NE(lineStarting(shown, "CONTROL 1002 ").find(quoted("Unbekannt")), std::string::npos);
        } else if (c.templateId == 105 || c.templateId == 112) {
            ChangeDialog notice(d, c.variable);
            ASSERT_TRUE(notice.create(c.templateId));
            shown = record();
        } else if (c.templateId == 106) {
            EXPECT_EQ(VerifyKbdDialog(d).run(nullptr), 2);
            shown = record();
        } else {
            // The caption follows the first and third arguments, here the case's range. The second
            // and fourth are the new PIN's bounds, as the LIMIT lines in
            // ChangeRulesClearOnlyTheOffendingFields show.
            EXPECT_EQ(changeDialog(c.minimum, 4, c.maximum, 8).run(nullptr), 2);
            shown = record();
            EXPECT_NE(lineStarting(shown, "DIALOG 107 ").find(quoted(c.expected)), std::string::npos)
                << shown;
            // Template 107 carries its text in the caption, so the control 1012 check below does
            // not apply.
            continue;
        }
        EXPECT_NE(lineStarting(shown, "CONTROL 1012 ").find(quoted(c.expected)), std::string::npos) << shown;
    }
}

using PinEntry = ScriptedDialogs;

// A PIN shorter than 4 is refused by clearing the edit and refocusing it, while exactly 4 digits
// pass. The edit keeps only digits, at most 6, so "12a3456789" yields "123456". Escape, the close
// box and a script with no more actions all end with 2 and no PIN.
TEST_F(PinEntry, OkRulesLimitAndCancel) {
    const struct {
        const char* what;
        const char* actions;
        intptr_t result;
        const char* pin;
        std::vector<std::string> recorded;
    } cases[] = {
        {"short PIN refused, then exactly min digits",
         "type 1010 123\npress 1\ntype 1010 1234\nkey enter\n",
         1,
         "1234",
         {"LIMIT 1010 6", "< COMMAND 1", "SETTEXT 1010 \"\"", "FOCUS 1010", "< COMMAND 1", "DESTROY"}},
        {"limit and digits only",
         "type 1010 12a3456789\npress 1\n",
         1,
         "123456",
         {"< TEXT 1010 (6 characters)"}},
        {"escape", "type 1010 123456\nkey escape\n", 2, "", {"< COMMAND 2", "DESTROY"}},
        {"close box posts cancel", "type 1010 123456\nclose\n", 2, "", {"< CLOSE", "DESTROY"}},
        {"presenter says nothing more",
         "type 1010 123456\n",
         2,
         "",
         {"< (script has no more actions)", "DESTROY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script(std::string("dialog 106\n") + c.actions);
        VerifyDialogClass1 dialog(pin(1, 4, 6));
        EXPECT_EQ(dialog.run(nullptr), c.result);
        EXPECT_EQ(text(dialog.pin()), c.pin);
        // The record shows only the length of typed text, as "(6 characters)", never the digits.
        EXPECT_TRUE(linesInOrder(record(), c.recorded)) << record();
        // Focus starts in the edit; typed digits never reach the record.
        EXPECT_TRUE(linesInOrder(record(), {"SHOW 0 0", "FOCUS 1010"})) << record();
        // Every case types text beginning with 123, so finding it would mean a PIN reached the
        // record.
        EXPECT_EQ(record().find("123"), std::string::npos);
    }
}

// The current PIN is checked first, then the new pair. A short current PIN clears only 1011, and
// an empty or mismatched pair clears only the confirmation 1004. A new PIN below the new minimum
// clears both new fields and focuses 1003.
TEST_F(PinEntry, ChangeRulesClearOnlyTheOffendingFields) {
    const struct {
        const char* what;
        const char* actions;
        std::vector<std::string> recorded;
        std::vector<std::string> notRecorded;
    } cases[] = {
        {"current PIN too short",
         "type 1011 12\ntype 1003 5678\ntype 1004 5678\npress 1\n",
         {"< COMMAND 1", "SETTEXT 1011 \"\"", "FOCUS 1011"},
         {"SETTEXT 1003 \"\"", "SETTEXT 1004 \"\""}},
        {"both new fields empty",
         "type 1011 1234\npress 1\n",
         {"< COMMAND 1", "SETTEXT 1004 \"\"", "FOCUS 1004"},
         {"SETTEXT 1003 \"\"", "SETTEXT 1011 \"\""}},
        {"new and confirmation differ",
         "type 1011 1234\ntype 1003 5678\ntype 1004 5679\npress 1\n",
         {"< COMMAND 1", "SETTEXT 1004 \"\"", "FOCUS 1004"},
         {"SETTEXT 1003 \"\"", "SETTEXT 1011 \"\""}},
        {"new PIN shorter than the new minimum",
         "type 1011 1234\ntype 1003 567\ntype 1004 567\npress 1\n",
         {"< COMMAND 1", "SETTEXT 1004 \"\"", "SETTEXT 1003 \"\"", "FOCUS 1003"},
         {"SETTEXT 1011 \"\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Escape after the refused OK ends each case with 2, so both PIN results stay empty.
        script(std::string("dialog 107\n") + c.actions + "key escape\n");
        changeDialog dialog(4, 4, 8, 8);
        EXPECT_EQ(dialog.run(nullptr), 2);
        EXPECT_TRUE(dialog.newPin().empty());
        EXPECT_TRUE(dialog.currentPin().empty());
        EXPECT_TRUE(linesInOrder(record(), c.recorded)) << record();
        // The search starts at "< COMMAND 1", so a forbidden line may appear before the OK press
        // but not after it.
        for (const auto& line : c.notRecorded)
            EXPECT_FALSE(linesInOrder(record(), {"< COMMAND 1", line})) << line;
    }

    // The current PIN is exactly 4 digits and the new PIN is 6 of at most 8. Both checks pass, so
    // OK returns 1 with both PINs set.
    script("dialog 107\ntype 1011 1234\ntype 1003 567890\ntype 1004 567890\npress 1\n");
    changeDialog dialog(4, 6, 4, 8);
    EXPECT_EQ(dialog.run(nullptr), 1);
    EXPECT_EQ(text(dialog.newPin()), "567890");
    EXPECT_EQ(text(dialog.currentPin()), "1234");
    // Each edit's limit is the maximum of its range: 4 for the current PIN and 8 for both new
    // fields. Focus starts on the current PIN.
    EXPECT_TRUE(
        linesInOrder(record(), {"LIMIT 1011 4", "LIMIT 1003 8", "LIMIT 1004 8", "SHOW 0 0", "FOCUS 1011"}))
        << record();
}

using Puk = ScriptedDialogs;

// The edit takes up to 16 digits for both PUK lengths. Digits are packed two per byte into eight
// bytes and unused positions stay 0. Fewer digits than the PUK length are refused and cleared.
TEST_F(Puk, PackedIntoEightBytesNeverReadingBeyondTheTypedDigits) {
    const struct {
        uint32_t pukLength;
        const char* typed;
        intptr_t result;
        const char* packed;
    } cases[] = {
        {16, "1234567890123456", 1, "1234567890123456"},
        {12, "987654321098", 1, "9876543210980000"},          // positions beyond the typed digits are 0
        {12, "12345678901234567890", 1, "1234567890123456"},  // the edit keeps 16 digits
        {12, "12345678901", 2, ""},                           // too short: cleared, then cancelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Escape matters only when OK was refused; otherwise the window is already gone.
        script(std::string("dialog 108\ntype 1002 ") + c.typed + "\npress 1\nkey escape\n");
        pukDialog dialog(c.pukLength);
        EXPECT_EQ(dialog.run(), c.result);
        EXPECT_EQ(hex(dialog.puk()), c.packed);
        EXPECT_TRUE(linesInOrder(record(), {"LIMIT 1002 16", "SHOW 0 0", "FOCUS 1002"})) << record();
        // Only the refused case reaches escape, and it must show the clear-and-refocus after OK.
        if (c.result == 2) {
            EXPECT_TRUE(linesInOrder(record(), {"< COMMAND 1", "SETTEXT 1002 \"\"", "FOCUS 1002"}));
        }
    }
}

// The first OK fails on the mismatched pair although the ten PUK digits would pass. The second
// fails on the five-digit PUK, and the third passes. Each refusal clears and focuses only the
// offending field.
TEST_F(Puk, WithNewPinChecksThePairThenThePukAndSetsResultsAfresh) {
    script(
        "dialog 109\n"
        "type 1003 1234\ntype 1004 1235\ntype 1002 1234567890\npress 1\n"  // pair differs
        "type 1004 1234\ntype 1002 12345\npress 1\n"                       // PUK too short
        "type 1002 1234567890\npress 1\n");
    pukDialog_Sealmark dialog(4, 6, 10);
    EXPECT_EQ(dialog.run(), 1);
    EXPECT_EQ(text(dialog.newPin()), "1234");
    // Ten digits packed into eight bytes leave the last three bytes zero: 12 34 56 78 90 00 00 00.
    EXPECT_EQ(hex(dialog.puk()), "1234567890000000");
    EXPECT_TRUE(
        linesInOrder(record(), {"LIMIT 1003 6", "LIMIT 1004 6", "LIMIT 1002 16", "SHOW 0 0", "FOCUS 1003",
                                "< COMMAND 1", "SETTEXT 1004 \"\"", "FOCUS 1004",  // pair refused
                                "< COMMAND 1", "SETTEXT 1002 \"\"", "FOCUS 1002",  // PUK refused
                                "< COMMAND 1", "DESTROY"}))
        << record();

    // Three PUK digits are refused and escape follows, so both results stay empty.
    script("dialog 109\ntype 1003 1234\ntype 1004 1234\ntype 1002 123\npress 1\nkey escape\n");
    pukDialog_Sealmark cancelled(4, 6, 10);
    EXPECT_EQ(cancelled.run(), 2);
    EXPECT_TRUE(cancelled.newPin().empty());
    EXPECT_TRUE(cancelled.puk().empty());
}

using Positions = ScriptedDialogs;

// Each case stores X and Y, moves the window to 300, 40 and cancels. The window must open at the
// stored place, and the move must be stored despite the cancel. An X of 0xffffffff shows as 0, and
// the extreme values are held to 32767 and -32768.
TEST_F(Positions, RestoredWhenOpenedAndStoredWhenClosedEvenAfterCancel) {
    const struct {
        const char* stored;  // user hive lines below "PUK Dialog"
        const char* shownAt;
    } cases[] = {
        {"", "SHOW 0 0"},
        {"\"X\"=dword:ffffffff\n\"Y\"=dword:00000005\n", "SHOW 0 5"},
        {"\"X\"=dword:00000064\n\"Y\"=dword:000000c8\n", "SHOW 100 200"},
        // Stored far off any screen: kept on the screen range.
        {"\"X\"=dword:7fffffff\n\"Y\"=dword:80000000\n", "SHOW 32767 -32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownAt);
        useHives(MACHINE_CLIENT,
                 std::string(USER_CLIENT
                             "\n[HKEY_CURRENT_USER\\Software\\Kolmara GmbH\\Tesmar Client\\PUK Dialog]\n") +
                     c.stored);
        script("dialog 108\nmove 300 40\nkey escape\n");
        EXPECT_EQ(pukDialog(8).run(), 2);
        EXPECT_TRUE(linesInOrder(record(), {c.shownAt, "< MOVED 300 40", "DESTROY"})) << record();
        EXPECT_EQ(userNumber("PUK Dialog", "X"), 300);
        EXPECT_EQ(userNumber("PUK Dialog", "Y"), 40);
    }

    // Each class keeps its own key; OK stores as well.
    script("dialog 106\nmove 7 8\ntype 1010 1234\npress 1\ndialog 106\nkey escape\n");
    EXPECT_EQ(VerifyDialogClass1(pin(1, 4, 8)).run(nullptr), 1);
    EXPECT_EQ(userNumber("Verify Dialog", "X"), 7);
    EXPECT_EQ(userNumber("Verify Dialog", "Y"), 8);
    // -999 is userNumber's fallback, so the change dialog stored nothing.
    EXPECT_EQ(userNumber("Change Dialog", "X"), -999);
    // The keyboard verify dialog opens at 7, 8, so it reads the position the class-1 dialog stored
    // under the same key.
    EXPECT_EQ(VerifyKbdDialog(pin(1, 4, 8)).run(nullptr), 2);
    EXPECT_TRUE(linesInOrder(record(), {"< COMMAND 1", "DESTROY", "SHOW 7 8"})) << record();
}

using Appearance = ScriptedDialogs;

// With InstallDir set, a verify dialog shows a logo in control 1020 and a class icon from that
// folder. It goes top-most because the hive asks for it, and clears its class icon before it is
// destroyed.
TEST_F(Appearance, ClassIconFromInstallDirTopMostOnlyWhereMarked) {
    const std::string dir = TESMAR_TEST_ICON_DIR;
    useHives(MACHINE_CLIENT "\"InstallDir\"=\"" TESMAR_TEST_ICON_DIR "\"\n\"MakeDialogsStayOnTop\"=\"yes\"\n",
             USER_CLIENT);
    script("dialog 106\nkey escape\ndialog 108\nkey escape\n");
    EXPECT_EQ(VerifyDialogClass1(pin(1, 4, 8)).run(nullptr), 2);
    const std::string verify = record();
    EXPECT_TRUE(linesInOrder(
        verify, {"ICON 1020 " + quoted(dir + "tesmar-logo.ico"), "ICON 0 " + quoted(dir + "verify.ico"),
                 "TOPMOST 1", "SHOW 0 0", "ICON 0 \"\"", "DESTROY"}))
        << verify;
    EXPECT_EQ(pukDialog(8).run(), 2);
    // record() grows over both windows of one script, so the PUK dialog's lines are whatever
    // follows the verify dialog's lines.
    const std::string puk = record().substr(verify.size());
    EXPECT_TRUE(linesInOrder(puk, {"ICON 0 " + quoted(dir + "puk.ico"), "SHOW 0 0"})) << puk;
    EXPECT_EQ(puk.find("TOPMOST"), std::string::npos);  // PUK dialogs are never raised

    // Without InstallDir (or with a path that does not fit) there is no class icon.
    for (const std::string& installDir : {std::string(), std::string(600, 'x') + "/"}) {
        useHives(installDir.empty() ? std::string(MACHINE_CLIENT)
                                    : MACHINE_CLIENT "\"InstallDir\"=\"" + installDir + "\"\n",
                 USER_CLIENT);
        script("dialog 106\nkey escape\n");
        EXPECT_EQ(VerifyDialogClass1(pin(1, 4, 8)).run(nullptr), 2);
        EXPECT_EQ(record().find("ICON 0 \"/"), std::string::npos) << record();
        EXPECT_EQ(record().find("TOPMOST"), std::string::npos);
    }
}

TEST_F(Appearance, ForegroundKeeperPullsTheDialogBackUnlessSwitchedOff) {
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "DisableForegroundThreads" : "keeper on");
        useHives(disabled ? MACHINE_CLIENT "\"DisableForegroundThreads\"=\"YES\"\n" : MACHINE_CLIENT,
                 USER_CLIENT);
        // Losing the foreground and waiting 500 ms gives the keeper time to ask for the foreground
        // before escape cancels.
        script("dialog 108\nlose-foreground\nsleep 500\nkey escape\n");
        EXPECT_EQ(pukDialog(8).run(), 2);
        // A FOREGROUND request must follow the "< ACTIVE 0" report exactly when the keeper is on.
        EXPECT_EQ(linesInOrder(record(), {"< ACTIVE 0", "FOREGROUND", "< COMMAND 2"}), !disabled) << record();
    }
}

// How often `line` occurs as a whole line in `record` between the lines `from` and `to`.
static int linesBetween(const std::string& record, const std::string& from, const std::string& to,
                        const std::string& line) {
    // Bounds are found as whole lines with a newline on each side, so a line at the very start of
    // the record cannot be a bound. The result is -1 when either bound is missing.
    const size_t start = record.find("\n" + from + "\n");
    const size_t end = record.find("\n" + to + "\n", start == std::string::npos ? 0 : start + 1);
    if (start == std::string::npos || end == std::string::npos)
        return -1;
    // Counts whole-line occurrences after `from` and before `to`. For example,
    // "a\nfrom\nX\nX\nto\n" with line X gives 2.
    int count = 0;
    for (size_t p = record.find("\n" + line + "\n", start + 1); p != std::string::npos && p < end;
         p = record.find("\n" + line + "\n", p + 1))
        ++count;
    return count;
}

TEST_F(Appearance, ForegroundKeeperAsksAgainWhileRefusedAndStopsOnceActive) {
    // The scripted window manager refuses FOREGROUND; only the report ACTIVE 1 makes the
    // dialog the foreground window again.
    script("dialog 108\nlose-foreground\nsleep 600\ngain-foreground\nsleep 500\nkey escape\n");
    EXPECT_EQ(pukDialog(8).run(), 2);
    const std::string shown = record();
    // At least three requests while refused shows that the keeper asks again rather than once.
    EXPECT_GE(linesBetween(shown, "< ACTIVE 0", "< ACTIVE 1", "FOREGROUND"), 3) << shown;
    // One request may cross the report; then the keeper is quiet.
    EXPECT_LE(linesBetween(shown, "< ACTIVE 1", "< COMMAND 2", "FOREGROUND"), 1) << shown;
    // This must be 0 rather than -1: both bounds have to be present.
    EXPECT_GE(linesBetween(shown, "< ACTIVE 1", "< COMMAND 2", "FOREGROUND"), 0) << shown;
}

using NoReaderWarning = ScriptedDialogs;

// Ticking check box 1016 and pressing OK stores ReaderWarning as "No". OK alone, or the tick
// followed by escape or the close box, stores nothing. The warning reports itself shown in every
// case.
TEST_F(NoReaderWarning, CheckBoxSuppressesOnlyWhenConfirmedWithOk) {
    const struct {
        const char* actions;
        bool written;
    } cases[] = {
        {"check 1016 1\npress 1\n", true},
        {"press 1\n", false},
        {"check 1016 1\nkey escape\n", false},
        {"check 1016 1\nclose\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actions);
        useHives(MACHINE_CLIENT, USER_CLIENT);
        script(std::string("dialog 113\n") + c.actions);
        EXPECT_TRUE(showNoReaderWarning(nullptr));
        const std::string shown = record();
        EXPECT_NE(lineStarting(shown, "DIALOG 113 ").find(quoted("Warnung !")), std::string::npos) << shown;
        EXPECT_NE(lineStarting(shown, "CONTROL 1012 ")
                      .find(quoted("Es konnte kein geeignetes Smartcard Terminal gefunden werden.")),
                  std::string::npos);
        EXPECT_TRUE(linesInOrder(shown, {"SHOW center"})) << shown;  // no position key: stays centred
        std::string value = "unset";
        // Reads the value back through the configuration; "unset" remains when the value is
        // absent.
        getConfiguration(getKonfigurator(), SECTION_USER, {cfgKey("ReaderWarning"), cfgText(&value)});
        EXPECT_EQ(value, c.written ? "No" : "unset");
    }

    // A stored "nO" suppresses the warning too, so the comparison ignores case. No window is shown
    // and showNoReaderWarning returns false.
    useHives(MACHINE_CLIENT, USER_CLIENT "\"ReaderWarning\"=\"nO\"\n");
    script("dialog 113\npress 1\n");
    EXPECT_FALSE(showNoReaderWarning(nullptr));
    EXPECT_EQ(record(), "");
}
