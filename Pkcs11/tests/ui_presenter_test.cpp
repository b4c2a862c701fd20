// The presenter program as a real process: small shell scripts stand in for tesmar-dialog
// and answer, die, or never answer. Whatever they do, a modal run ends in bounded time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/window.h"
#include "platform/window_script.h"
#include "support/konfigurator.h"
#include "temp_hives.h"
#include "ui/pin_entry_dialogs.h"
#include "ui/vapplication.h"

using namespace platform;

namespace {

const DialogControl CONTROLS[] = {
    {1010, ControlClass::Edit, ES_PASSWORD | ES_NUMBER | WS_TABSTOP, 10, 10, 40, 12, "", 0},
    {IDOK, ControlClass::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 30, 50, 14, "&Ok", 0},
};
const DialogTemplate TEMPLATES[] = {
    {500, WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 60, "Probe", "MS Sans Serif", 8, CONTROLS, 2}};
const ResourceModule RESOURCES{TEMPLATES, 1, nullptr, 0, nullptr};

// What the probe dialog saw when a button was pressed: its screen rectangle and the
// edit's text.
RECT g_rectAtCommand{};
std::string g_textAtCommand;

// Ends the dialog with the command's number; the close box ends it with 2.
LRESULT probeProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) {
        getWindowRect(window, &g_rectAtCommand);
        g_textAtCommand = getWindowText(getDlgItem(window, 1010));
        return endDialog(window, loWord(wParam)) ? 1 : 0;
    }
    if (message == WM_CLOSE)
        return endDialog(window, IDCANCEL) ? 1 : 0;
    return message == WM_INITDIALOG ? 1 : 0;
}

std::string g_diagnostics;
void collect(const char* text) {
    g_diagnostics += std::string(text) + "\n";
}

class PresenterProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("TESMAR_DIALOG_SCRIPT");
        setenv("DISPLAY", ":tesmar-test", 1);
        // The module's settings (the modal run's quiet time) apply as in the module.
        createApplicationObject(reinterpret_cast<const void*>(&collect));
        setWindowDiagnostics(&collect);
        setPresenterReadyTimeout(500);
        g_diagnostics.clear();
    }
    void TearDown() override {
        unsetenv("TESMAR_DIALOG_HELPER");
        unsetenv("DISPLAY");
        setWindowDiagnostics(nullptr);
        setPresenterReadyTimeout(10000);
        destroyKonfigurator();
    }

    // Machine values for this test (the body after the client key line).
    void machineValues(const std::string& values) {
        m_dir.writeMachine(MACHINE_CLIENT + values);
        destroyKonfigurator();
    }

    // A presenter program: a shell script that logs what it receives and runs `onShow`
    // after the SHOW line (or `onStart` before reading anything). The log's name is in the
    // script: the program gets only a few variables of the host's environment.
    void presenter(const std::string& onStart, const std::string& onShow) {
        const std::string path = m_dir.folder() + "/fake-dialog";
        std::ofstream(path) << "#!/bin/sh\n"
                            << "FAKE_LOG='" << m_dir.folder() << "/received'\n"
                            << onStart << "\n"
                            << "while IFS= read -r line; do\n"
                               "  echo \"$line\" >> \"$FAKE_LOG\"\n"
                               "  case \"$line\" in\n"
                               "    SHOW*) "
                            << onShow
                            << " ;;\n"
                               "    DESTROY) exit 0 ;;\n"
                               "  esac\n"
                               "done\n";
        chmod(path.c_str(), 0755);
        setenv("TESMAR_DIALOG_HELPER", path.c_str(), 1);
    }

    std::string received() const { return readFile(m_dir.folder() + "/received"); }

    // The PIN the module's software PIN dialog (a 4-8 digit signature PIN) takes when the
    // presenter reports `typed` and OK; "(cancelled)" when the dialog did not end with OK.
    std::string pinTypedIntoTheModulesDialog(const std::string& typed) {
        presenter("", "echo 'READY 5 5 315 146'; echo 'TEXT 1010 \"" + typed + "\"'; echo 'COMMAND 1'");
        PinDescriptor d;
        d[PinDescriptor::Kind] = 1;
        d[PinDescriptor::MinLength] = 4;
        d[PinDescriptor::MaxLength] = 8;
        VerifyDialogClass1 dialog(d);
        if (dialog.run(nullptr) != IDOK)
            return "(cancelled)";
        const char* pin = dialog.pin().text();
        return pin != nullptr ? pin : "";
    }

    TempHives m_dir;
};

}  // namespace

TEST_F(PresenterProcess, AnsweredDialogAndMessageBox) {
    presenter("",
              "echo 'READY 10 20 150 98'; echo 'TEXT 1010 \"4711\"'; echo 'MOVED 33 44'; echo 'COMMAND 1'");
    EXPECT_EQ(dialogBoxParam(&RESOURCES, 500, nullptr, &probeProc, 0), IDOK);
    const std::string log = received();
    EXPECT_NE(log.find("HELLO 1\nDIALOG 500 100 60 "), std::string::npos) << log;
    EXPECT_NE(log.find("CONTROL 1010 EDIT 0x50012020 10 10 40 12 \"\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SHOW center\nFOCUS 1010\nDESTROY\n"), std::string::npos) << log;

    // A module dialog: the typed PIN comes back, and nothing the module sends contains it.
    EXPECT_EQ(pinTypedIntoTheModulesDialog("4711"), "4711");
    EXPECT_NE(received().find("DIALOG 106 210 90 "), std::string::npos);
    EXPECT_EQ(received().find("4711"), std::string::npos);

    presenter("", "echo 'READY 0 0 200 100'; echo 'RESULT 6'");
    EXPECT_EQ(messageBox(nullptr, "Weiter?", "Frage", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_NE(received().find("MESSAGEBOX 0x24 \"Frage\" \"Weiter?\"\nSHOW center\n"), std::string::npos)
        << received();
}

// Whether `text` contains one of the "|"-separated `alternatives`.
static bool mentionsOneOf(const std::string& text, const std::string& alternatives) {
    for (size_t from = 0; from <= alternatives.size();) {
        size_t bar = alternatives.find('|', from);
        if (bar == std::string::npos)
            bar = alternatives.size();
        if (text.find(alternatives.substr(from, bar - from)) != std::string::npos)
            return true;
        from = bar + 1;
    }
    return false;
}

TEST_F(PresenterProcess, FailingPresentersEndTheRunAsCancelInBoundedTime) {
    const struct {
        const char* what;
        const char* onStart;
        const char* onShow;
        const char* reason;  // alternatives separated by "|"
    } cases[] = {
        // Whether the death is seen while writing or while reading depends on timing.
        {"dies at once", "exit 3", "", "ended before it showed|does not accept the window"},
        {"never answers", "", "sleep 30", "did not answer READY in time"},
        {"dies after READY", "", "echo 'READY 1 1 10 10'; exit 0",
         "dialog 500: the presenter ended; it counts as cancelled"},
        {"answers garbage", "", "echo 'READY x'; echo 'COMMAND'; echo 'WHAT 1'", "did not answer READY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        presenter(c.onStart, c.onShow);
        g_diagnostics.clear();
        const uint64_t start = tickCountMs();
        EXPECT_EQ(dialogBoxParam(&RESOURCES, 500, nullptr, &probeProc, 0), IDCANCEL);
        EXPECT_EQ(messageBox(nullptr, "Text", "Titel", MB_OKCANCEL), IDCANCEL);
        EXPECT_LT(tickCountMs() - start, 8000u);
        EXPECT_TRUE(mentionsOneOf(g_diagnostics, c.reason)) << g_diagnostics;
    }
}

TEST_F(PresenterProcess, NoPresenterToBeFound) {
    setPresenterFolders(nullptr);  // not beside the test program, whatever is built there
    const struct {
        const char* what;
        const char* display;
        const char* helper;
        const char* reason;
    } cases[] = {
        {"no display", nullptr, nullptr, "no display"},
        {"helper is not a program", ":1", "/nonexistent/tesmar-dialog", "not an executable program"},
        {"no helper and no folders", ":1", nullptr, "is not in any known folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsetenv("TESMAR_DIALOG_HELPER");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (c.display != nullptr)
            setenv("DISPLAY", c.display, 1);
        if (c.helper != nullptr)
            setenv("TESMAR_DIALOG_HELPER", c.helper, 1);
        g_diagnostics.clear();
        EXPECT_EQ(dialogBoxParam(&RESOURCES, 500, nullptr, &probeProc, 0), IDCANCEL);
        EXPECT_TRUE(mentionsOneOf(g_diagnostics, c.reason)) << g_diagnostics;
        // Asked beforehand, without starting anything, the answer and reason are the same.
        std::string why;
        EXPECT_FALSE(windowsCanBeShown(&why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // A dialog script answers every window, with or without a display.
    unsetenv("DISPLAY");
    setenv("TESMAR_DIALOG_SCRIPT", "/nonexistent/dialog.script", 1);
    EXPECT_TRUE(windowsCanBeShown(nullptr));
    unsetenv("TESMAR_DIALOG_SCRIPT");
}

TEST_F(PresenterProcess, NumbersOutOfRangeAreIgnored) {
    const struct {
        const char* what;
        const char* lines;  // after SHOW, before COMMAND 1
        RECT expected;
    } cases[] = {
        // The template's size in pixels (100 x 60 dialog units) stays when READY is refused.
        {"huge READY and MOVED",
         "READY 9223372036854775807 0 150 98\nMOVED 9223372036854775807 0\nMOVED 0 0",
         {0, 0, 150, 97}},
        {"MOVED to the edge of int", "READY 10 20 150 98\nMOVED 2147483647 0\nMOVED 0 0", {0, 0, 150, 98}},
        {"negative size", "READY 10 20 -2147483648 -5\nMOVED -40 -50", {-40, -50, 110, 47}},
        {"last MOVED out of range", "READY 10 20 150 98\nMOVED 7 8\nMOVED -32769 0", {7, 8, 157, 106}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answers = "printf '%s\\n' ";
        for (size_t from = 0; from < std::strlen(c.lines);) {
            const char* end = std::strchr(c.lines + from, '\n');
            const size_t n =
                end != nullptr ? static_cast<size_t>(end - c.lines) - from : std::strlen(c.lines) - from;
            answers += "'" + std::string(c.lines + from, n) + "' ";
            from += n + 1;
        }
        presenter("", answers + "'COMMAND 1'");
        g_rectAtCommand = RECT{-1, -1, -1, -1};
        g_diagnostics.clear();
        EXPECT_EQ(dialogBoxParam(&RESOURCES, 500, nullptr, &probeProc, 0), IDOK);
        EXPECT_EQ(g_rectAtCommand.left, c.expected.left);
        EXPECT_EQ(g_rectAtCommand.top, c.expected.top);
        EXPECT_EQ(g_rectAtCommand.right, c.expected.right);
        EXPECT_EQ(g_rectAtCommand.bottom, c.expected.bottom);
        EXPECT_NE(g_diagnostics.find("out of range"), std::string::npos) << g_diagnostics;
    }
}

TEST_F(PresenterProcess, DigitsOnlyEditsTakeOnlyDigitsWhateverThePresenterSends) {
    // The probe's edit is a digits-only password edit.
    presenter("", "echo 'READY 10 20 150 98'; echo 'TEXT 1010 \"12ab56\"'; echo 'COMMAND 1'");
    EXPECT_EQ(dialogBoxParam(&RESOURCES, 500, nullptr, &probeProc, 0), IDOK);
    EXPECT_EQ(g_textAtCommand, "1256");
    EXPECT_NE(g_diagnostics.find("other than digits"), std::string::npos) << g_diagnostics;
    EXPECT_EQ(g_diagnostics.find("ab"), std::string::npos) << g_diagnostics;  // nothing typed is told

    // The module's PIN dialog: a 4-8 digit PIN; letters never reach the PIN.
    EXPECT_EQ(pinTypedIntoTheModulesDialog("4a7b1c1"), "4711");
}

TEST_F(PresenterProcess, MessageBoxAnswersOnlyWithItsOwnButtons) {
    const struct {
        uint32_t flags;
        const char* answers;
        int expected;
    } cases[] = {
        {MB_OKCANCEL, "RESULT 6; echo RESULT 2", IDCANCEL},
        {MB_YESNO, "COMMAND 1; echo RESULT 7", IDNO},
        {MB_OK, "RESULT 2; echo RESULT 1", IDOK},
        {MB_YESNOCANCEL, "RESULT 99999; echo RESULT -1; echo RESULT 6", IDYES},
        {MB_RETRYCANCEL, "RESULT 3; echo CLOSE", IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        presenter("", std::string("echo 'READY 0 0 200 100'; echo ") + c.answers);
        g_diagnostics.clear();
        EXPECT_EQ(messageBox(nullptr, "Weiter?", "Frage", c.flags), c.expected);
        EXPECT_NE(g_diagnostics.find("which the box does not have"), std::string::npos) << g_diagnostics;
    }
}

TEST_F(PresenterProcess, FrozenPresenterEndsTheRunAsCancelAfterTheDialogTimeout) {
    // Shows the window, then neither answers nor ends for 20 s.
    presenter("", "echo 'READY 1 1 10 10'; sleep 20; exit 0");
    machineValues("\"DialogTimeout\"=dword:00000001\n");
    uint64_t start = tickCountMs();
    EXPECT_EQ(dialogBoxParam(&RESOURCES, 500, nullptr, &probeProc, 0), IDCANCEL);
    const uint64_t elapsed = tickCountMs() - start;
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 8000u);
    EXPECT_NE(
        g_diagnostics.find("dialog 500: the presenter reported nothing for 1 s; it counts as cancelled"),
        std::string::npos)
        << g_diagnostics;

    g_diagnostics.clear();
    start = tickCountMs();
    EXPECT_EQ(messageBox(nullptr, "Text", "Titel", MB_YESNO), IDNO);
    EXPECT_LT(tickCountMs() - start, 8000u);
    EXPECT_NE(g_diagnostics.find("message box \"Titel\": the presenter reported nothing for 1 s"),
              std::string::npos)
        << g_diagnostics;
}

TEST_F(PresenterProcess, ProgramGetsOnlyTheDesktopPartOfTheEnvironment) {
    setenv("TESMAR_PROBE_SECRET", "geheim", 1);
    setenv("GTK_MODULES", "probe-module", 1);
    const auto lang = getEnv("LANG");
    setenv("LANG", "de_DE.UTF-8", 1);
    presenter("env > '" + m_dir.folder() + "/environment'", "echo 'READY 0 0 200 100'; echo 'RESULT 1'");
    EXPECT_EQ(messageBox(nullptr, "Text", "Titel", MB_OK), IDOK);
    const std::string environment = readFile(m_dir.folder() + "/environment");
    unsetenv("TESMAR_PROBE_SECRET");
    unsetenv("GTK_MODULES");
    if (lang)
        setenv("LANG", lang->c_str(), 1);
    else
        unsetenv("LANG");
    EXPECT_NE(environment.find("DISPLAY=:tesmar-test\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("LANG=de_DE.UTF-8\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("PATH=/usr/bin:/bin\n"), std::string::npos) << environment;
    for (const char* absent :
         {"TESMAR_PROBE_SECRET", "GTK_MODULES", "TESMAR_MACHINE_HIVE", "TESMAR_DIALOG_HELPER"})
        EXPECT_EQ(environment.find(std::string(absent) + "="), std::string::npos) << absent << "\n"
                                                                                  << environment;
}
