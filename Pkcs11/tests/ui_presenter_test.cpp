// The presenter program as a real process: small shell scripts stand in for tesmar-dialog
// and answer, die, or never answer. Whatever they do, a modal run ends in bounded time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/window.h"
#include "platform/window_script.h"
#include "temp_hives.h"
#include "ui/pin_entry_dialogs.h"

using namespace platform;

namespace {

const DialogControl CONTROLS[] = {
    {1010, ControlClass::Edit, ES_PASSWORD | ES_NUMBER | WS_TABSTOP, 10, 10, 40, 12, "", 0},
    {IDOK, ControlClass::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 30, 50, 14, "&Ok", 0},
};
const DialogTemplate TEMPLATES[] = {
    {500, WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 60, "Probe", "MS Sans Serif", 8, CONTROLS, 2}};
const ResourceModule RESOURCES{TEMPLATES, 1, nullptr, 0, nullptr};

// Ends the dialog with the command's number; the close box ends it with 2.
LRESULT probeProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND)
        return endDialog(window, loWord(wParam)) ? 1 : 0;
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
        setenv("FAKE_LOG", (m_dir.folder() + "/received").c_str(), 1);
        setWindowDiagnostics(&collect);
        setPresenterReadyTimeout(500);
        g_diagnostics.clear();
    }
    void TearDown() override {
        unsetenv("TESMAR_DIALOG_HELPER");
        unsetenv("DISPLAY");
        setWindowDiagnostics(nullptr);
        setPresenterReadyTimeout(10000);
    }

    // A presenter program: a shell script that logs what it receives and runs `onShow`
    // after the SHOW line (or `onStart` before reading anything).
    void presenter(const std::string& onStart, const std::string& onShow) {
        const std::string path = m_dir.folder() + "/fake-dialog";
        std::ofstream(path) << "#!/bin/sh\n"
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
    presenter("", "echo 'READY 5 5 315 146'; echo 'TEXT 1010 \"4711\"'; echo 'COMMAND 1'");
    PinDescriptor d;
    d[PinDescriptor::Kind] = 1;
    d[PinDescriptor::MinLength] = 4;
    d[PinDescriptor::MaxLength] = 8;
    VerifyDialogClass1 dialog(d);
    EXPECT_EQ(dialog.run(nullptr), IDOK);
    EXPECT_STREQ(dialog.pin().text(), "4711");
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
        if (bar == std::string::npos) bar = alternatives.size();
        if (text.find(alternatives.substr(from, bar - from)) != std::string::npos) return true;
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
        {"dies after READY", "", "echo 'READY 1 1 10 10'; exit 0", "counts as cancelled"},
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
    }
}
