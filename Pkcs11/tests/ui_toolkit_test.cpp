// The window toolkit through real dialogs: initialisation that refuses, the close box,
// modeless notices and their destruction, star counts, window texts, the window list.
#include <stdlib.h>

#include "platform/window.h"
#include "ui/msgbox_ext.h"
#include "ui/pin_entry_dialogs.h"
#include "ui/pinpad_notices.h"
#include "ui/vwindow_string.h"
#include "ui_fixture.h"

namespace {

// Its onInit returns false, which makes runModal end with 2 before any window exists; the test
// below shows an empty record and a null handle afterwards.
class RefusingDialog : public VDialog {
  protected:
    bool onInit() override { return false; }
};

// Counts each onCancel call, so a test can tell whether the close box reached it.
class CountingDialog : public VDialog {
  public:
    int cancels = 0;

  protected:
    bool onCancel() override {
        ++cancels;
        return true;
    }
};

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    // Saves the current value and whether there was one, then unsets the variable so the test runs
    // without it.
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* v = getenv(name))
            m_value = v, m_set = true;
        unsetenv(name);
    }
    // Puts back only a value that was set when the guard was made.
    ~EnvGuard() {
        if (m_set)
            setenv(m_name, m_value.c_str(), 1);
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* m_name;
    std::string m_value;
    bool m_set = false;
};

}  // namespace

using Toolkit = ScriptedDialogs;

// The script would press button 1, but no window ever shows, so nothing is recorded and the dialog
// keeps no handle.
TEST_F(Toolkit, DialogWhoseInitRefusesEndsWithTwoBeforeItShows) {
    script("dialog 106\npress 1\n");
    RefusingDialog dialog;
    EXPECT_EQ(dialog.runModal(106, static_cast<HWND>(nullptr)), 2);
    EXPECT_EQ(record(), "");
    EXPECT_EQ(dialog.handle(), nullptr);
}

// Template 106 gets one onCancel from the close box and 113 none; either way the run ends with 2
// and the record shows the close before the destroy.
TEST_F(Toolkit, CloseBoxPostsCancelWhenTheTemplateHasButtonTwo) {
    const struct {
        int templateId;
        int cancels;
    } cases[] = {{106, 1}, {113, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateId);
        script("dialog " + std::to_string(c.templateId) + "\nclose\n");
        CountingDialog dialog;
        EXPECT_EQ(dialog.runModal(c.templateId, static_cast<HWND>(nullptr)), 2);
        EXPECT_EQ(dialog.cancels, c.cancels);
        EXPECT_TRUE(linesInOrder(record(), {"< CLOSE", "DESTROY"}));
    }
}

// With TESMAR_DIALOG_RECORD set, the file gets the same lines as the in-memory record; the typed
// PIN shows there only as a character count.
TEST_F(Toolkit, RecordFileHoldsTheSameLines) {
    const std::string file = m_hives->folder() + "/record";
    setenv("TESMAR_DIALOG_RECORD", file.c_str(), 1);
    script("dialog 106\ntype 1010 2468\npress 1\n");
    CountingDialog dialog;
    EXPECT_EQ(dialog.runModal(106, static_cast<HWND>(nullptr)), 1);
    unsetenv("TESMAR_DIALOG_RECORD");
    EXPECT_EQ(readFile(file), record());
    EXPECT_TRUE(linesInOrder(record(), {"< TEXT 1010 (4 characters)", "< COMMAND 1", "DESTROY"})) << record();
}

// Two ways a notice's window can end: by destroying the object, or by the user's close box first,
// which must not lead to a second destroy or a second position store.
TEST_F(Toolkit, DestroyingANoticeClosesAnOpenWindowOnce) {
    // Window still open: destroying the object closes it and stores its position.
    script("dialog 104\nmove 50 60\n");
    HWND window = nullptr;
    {
        // Its position is stored under "Verify Dialog" when the object ends, so the check after
        // the block reads the 50/60 that the script moved it to.
        VerifyDialogSecure notice("Reader", "Karte", "1234", pin(1, 6, 6), false);
        ASSERT_TRUE(notice.create(104));
        window = notice.handle();
        EXPECT_TRUE(platform::isWindow(window));
    }
    EXPECT_FALSE(platform::isWindow(window));
    EXPECT_EQ(countLines(record(), "DESTROY"), 1u);
    EXPECT_EQ(userNumber("Verify Dialog", "X"), 50);
    EXPECT_EQ(userNumber("Verify Dialog", "Y"), 60);

    // Closed by the user first: the window goes at once; the object's end does nothing more.
    script("dialog 112\nmove 70 80\nclose\n");
    {
        ChangeDialog notice(pin(1, 6, 6), false);
        ASSERT_TRUE(notice.create(112));
        // Only here does the notice find the close, drop its handle and store the position; the
        // checks below confirm both.
        notice.setStarCount(3);  // the notice learns of the close box here
        EXPECT_EQ(notice.handle(), nullptr);
        EXPECT_EQ(countLines(record(), "DESTROY"), 1u);
        EXPECT_EQ(userNumber("Change Dialog", "X"), 70);
        // Switches to fresh hives: if the object's end stored the position again, it would land
        // here, and the -999 read below shows nothing was written.
        useHives(MACHINE_CLIENT, USER_CLIENT);  // a second store would show here
    }
    EXPECT_EQ(countLines(record(), "DESTROY"), 1u);
    EXPECT_EQ(userNumber("Change Dialog", "X"), -999);
}

TEST_F(Toolkit, StarCountAndPromptLine) {
    script("dialog 111\ndialog 112\n");
    VerifyDialogSecure verify("Reader", "Karte", "1", pin(1, 4, 8), true);
    ASSERT_TRUE(verify.create(111));
    // A count of 20 sends no SETTEXT; 0 and -1 both clear the field. So six counts give five
    // SETTEXT lines: 5 stars, 19 stars, empty, 3 stars, empty.
    for (int count : {5, 19, 20, 0, 3, -1})
        verify.setStarCount(count);
    const std::string stars19(19, '*');
    EXPECT_TRUE(
        linesInOrder(record(), {"SHOW 0 0", "SETTEXT 1010 \"*****\"", "SETTEXT 1010 " + quoted(stars19),
                                "SETTEXT 1010 \"\"", "SETTEXT 1010 \"***\"", "SETTEXT 1010 \"\""}))
        << record();
    EXPECT_EQ(countLines(record(), "SETTEXT 1010"), 5u);  // 20 left the field as it was

    ChangeDialog change(pin(1, 4, 8), false);
    ASSERT_TRUE(change.create(112));
    change.setPromptLine("Neue PIN eingeben:");
    change.setStarCount(2);
    EXPECT_TRUE(
        linesInOrder(record(), {"DIALOG 112 196 97 0x94c80a80 \"Eingabeaufforderung\" \"MS Sans Serif\" 8",
                                "SETTEXT 1013 \"Neue PIN eingeben:\"", "SETTEXT 1010 \"**\""}))
        << record();
}

TEST_F(Toolkit, WindowStringReadsTextsAndTheWindowListFollowsObjects) {
    script("dialog 104\n");
    // Entries are added when an object is built, not when its window is created; the keyboard
    // dialog alone adds four, and every entry goes when its object ends.
    const uint32_t before = windowList().count();
    {
        VerifyDialogSecure notice("Reader One", "Karte", "1", pin(1, 4, 8), false);
        EXPECT_EQ(windowList().count(), before + 1);
        ASSERT_TRUE(notice.create(104));
        HWND field = platform::getDlgItem(notice.handle(), 1000);
        VString s;
        VWindowString reader(s);
        EXPECT_STREQ(reader.read(field), "Reader One");
        // With true the read appends, here three more characters to the "Reader One" already held;
        // a limit alone replaces, so 6 gives "Reader".
        EXPECT_STREQ(reader.read(field, 3, true), "Reader OneRea");
        EXPECT_STREQ(reader.read(field, 6), "Reader");
        EXPECT_EQ(reader.read(platform::getDlgItem(notice.handle(), 1010)),
                  nullptr);  // 104 has no star field
    }
    {
        VerifyKbdDialog dialog(pin(1, 4, 8));  // the dialog with edit and two buttons
        EXPECT_EQ(windowList().count(), before + 4);
    }
    EXPECT_EQ(windowList().count(), before);
}

// With script and both display variables cleared, each modal run ends with 2 and leaves no PIN and
// no tick, while a modeless notice still exists in memory.
TEST_F(Toolkit, NoDisplayAndNoScriptCancelsModalDialogs) {
    EnvGuard script("TESMAR_DIALOG_SCRIPT"), display("DISPLAY"), wayland("WAYLAND_DISPLAY");
    VerifyDialogClass1 dialog(pin(1, 4, 8));
    EXPECT_EQ(dialog.run(nullptr), 2);
    EXPECT_TRUE(dialog.pin().empty());
    MsgBoxExt box("Text", "Caption");
    EXPECT_EQ(box.run(nullptr), 2);
    EXPECT_FALSE(box.doNotShowAgain());
    // A notice lives in memory only; its updates still work.
    VerifyDialogSecure notice("Reader", "Karte", "1", pin(1, 4, 8), false);
    ASSERT_TRUE(notice.create(111));
    notice.setStarCount(4);
    EXPECT_EQ(platform::getWindowText(platform::getDlgItem(notice.handle(), 1010)), "****");
}
