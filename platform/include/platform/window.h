// The window layer: the subset of a Win32-style window system that the module's window
// toolkit needs, kept in memory. Windows have handles, window procedures (replaceable,
// so controls can be subclassed), a dialog procedure for dialogs, texts, check states,
// edit limits, rectangles and class icons. Every top-level window (dialog or message box)
// is mirrored to a presenter (see window_presenter.h): the `tesmar-dialog` program, a
// test script, or none when there is no display.
//
// Windows belong to the thread that created them; only the foreground functions and
// isWindow may be called from other threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window_template.h"

namespace platform {

struct WindowHandle;
using HWND = WindowHandle*;
struct IconHandle;
using HICON = IconHandle*;

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
// Window procedures and dialog procedures share one signature. A dialog procedure
// returns non-zero when it handled the message (its result then sits in DWLP_MSGRESULT).
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = WNDPROC;

// Messages.
enum : UINT {
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUERYENDSESSION = 0x0011,
    WM_ERASEBKGND = 0x0014,
    WM_ENDSESSION = 0x0016,
    WM_NOTIFY = 0x004E,
    WM_NCCREATE = 0x0081,
    WM_NCDESTROY = 0x0082,
    WM_KEYFIRST = 0x0100,
    WM_KEYDOWN = 0x0100,
    WM_CHAR = 0x0102,
    WM_UNICHAR = 0x0109,
    WM_KEYLAST = 0x0109,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_MOVE = 0x0003,
    EM_LIMITTEXT = 0x00C5,
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    STM_SETICON = 0x0170,
};

// Window styles.
enum : uint32_t {
    WS_OVERLAPPED = 0x00000000,
    WS_TABSTOP = 0x00010000,
    WS_GROUP = 0x00020000,
    WS_SYSMENU = 0x00080000,
    WS_BORDER = 0x00800000,
    WS_CAPTION = 0x00C00000,
    WS_DISABLED = 0x08000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_VISIBLE = 0x10000000,
    WS_CHILD = 0x40000000,
    WS_POPUP = 0x80000000,
    WS_EX_TOPMOST = 0x00000008,
    DS_MODALFRAME = 0x0080,
    DS_SETFOREGROUND = 0x0200,
    DS_CENTER = 0x0800,
    ES_CENTER = 0x0001,
    ES_PASSWORD = 0x0020,
    ES_AUTOHSCROLL = 0x0080,
    ES_NUMBER = 0x2000,
    BS_PUSHBUTTON = 0x0000,
    BS_DEFPUSHBUTTON = 0x0001,
    BS_AUTOCHECKBOX = 0x0003,
    BS_GROUPBOX = 0x0007,
    BS_TYPEMASK = 0x000F,
    SS_LEFT = 0x0000,
    SS_CENTER = 0x0001,
    SS_ICON = 0x0003,
    SS_SUNKEN = 0x1000,
};

// Slots of getWindowLongPtr / setWindowLongPtr and the class slot of setClassLongPtr.
enum : int {
    GWLP_WNDPROC = -4,
    GWL_STYLE = -16,
    GWL_EXSTYLE = -20,
    GWLP_USERDATA = -21,
    GWLP_ID = -12,
    DWLP_MSGRESULT = 0,
    DWLP_DLGPROC = 8,
    DWLP_USER = 16,
    GCLP_HICON = -14,
    GCLP_HICONSM = -34,
};

// Command ids and message-box flags and answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };
enum : uint32_t {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_ABORTRETRYIGNORE = 0x0002,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_RETRYCANCEL = 0x0005,
    MB_TYPEMASK = 0x000F,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONWARNING = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_APPLMODAL = 0x0000,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};

// setWindowPos flags and the top-most band.
enum : uint32_t {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOACTIVATE = 0x0010,
};
extern const HWND HWND_TOPMOST;
extern const HWND HWND_NOTOPMOST;

constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

// The system dialog class.
constexpr const char* DIALOG_CLASS = "#32770";

struct RECT {
    int32_t left, top, right, bottom;
};

struct NMHDR {
    HWND hwndFrom;
    uintptr_t idFrom;
    UINT code;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Creation parameters passed with WM_NCCREATE (lParam points to it).
struct CREATESTRUCT {
    void* createParams;
    HWND parent;
    int id;
    uint32_t style;
    const char* className;
};

inline WPARAM makeWParam(uint32_t low, uint32_t high) {
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline uint32_t loWord(WPARAM w) {
    return static_cast<uint32_t>(w & 0xFFFFu);
}
inline uint32_t hiWord(WPARAM w) {
    return static_cast<uint32_t>((w >> 16) & 0xFFFFu);
}

// --- Dialogs -----------------------------------------------------------------------

// Creates the dialog of `templateId` from `instance` with its controls, sends
// WM_INITDIALOG (lParam = initParam), mirrors it to a presenter and runs the modal loop
// until endDialog; returns the dialog's result, or -1 when the template is unknown.
// The presenter's failure (cannot start, no answer, died) ends the run as a cancel;
// without any presenter the run ends with 2 before the window is shown.
intptr_t dialogBoxParam(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM initParam);
// Creates the dialog modeless; the window stays until destroyWindow. Null when the
// template is unknown or WM_INITDIALOG destroyed the window.
HWND createDialogParam(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM initParam);
// Ends the modal loop of `dialog` with `result` (the window goes away when the loop
// returns). False when `dialog` is not a modal dialog.
bool endDialog(HWND dialog, intptr_t result);

HWND getDlgItem(HWND dialog, int id);
int getDlgCtrlID(HWND control);
bool setDlgItemText(HWND dialog, int id, const std::string& text);
bool checkDlgButton(HWND dialog, int id, uint32_t state);
uint32_t isDlgButtonChecked(HWND dialog, int id);

// Task-modal message box; returns the id of the button pressed. Without a presenter,
// or when the presenter fails, the box answers as Escape would (IDCANCEL, IDNO, IDOK).
int messageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t flags);

// --- Windows -----------------------------------------------------------------------

bool isWindow(HWND window);
// Sends WM_DESTROY and WM_NCDESTROY to the window and its children, closes its presenter.
bool destroyWindow(HWND window);
HWND getParent(HWND window);
std::string getClassName(HWND window);
// Children in template order; `after` null gives the first.
HWND getNextChild(HWND parent, HWND after);

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the thread of the window (handled by the modal loop).
bool postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Takes (PM_REMOVE) or looks at the first queued message of the calling thread whose
// number lies in [first, last] (both 0: any) and whose window is `window` (null: any).
bool peekMessage(MSG* msg, HWND window, UINT first, UINT last, uint32_t remove);
LRESULT callWindowProc(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Default processing: WM_CLOSE destroys the window; the text messages read and write the
// window's text; everything else gives 0.
LRESULT defWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

intptr_t getWindowLongPtr(HWND window, int index);
// Returns the previous value; 0 for an unknown window or index.
intptr_t setWindowLongPtr(HWND window, int index, intptr_t value);

bool setWindowText(HWND window, const std::string& text);
std::string getWindowText(HWND window);
// Copies at most `size` - 1 characters and the terminator; returns the characters copied.
int getWindowText(HWND window, char* buffer, int size);
int getWindowTextLength(HWND window);
bool enableWindow(HWND window, bool enable);

HWND setFocus(HWND window);
HWND getFocus();

// Screen rectangle in pixels (dialog units converted with the template font's base units
// until the presenter reports the real one).
bool getWindowRect(HWND window, RECT* rect);
bool moveWindow(HWND window, int x, int y, int width, int height, bool repaint);
bool setWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags);
bool invalidateRect(HWND window, const RECT* rect, bool erase);
bool updateWindow(HWND window);

// Foreground: the window the user works in. Only the presenter decides it: a window is
// the foreground window from its presenter's READY or ACTIVE 1 report until ACTIVE 0 or
// its end. setForegroundWindow asks the presenter to bring the window forward (a window
// manager may refuse) and does not change the answer of getForegroundWindow by itself.
bool setForegroundWindow(HWND window);
HWND getForegroundWindow();

// --- Icons -------------------------------------------------------------------------

// Resource icon of `instance`; null when it has none.
HICON loadIcon(HINSTANCE instance, int iconId);
// Icon `index` of an .ico file as large and small icon; returns how many icons were
// extracted into each of the given outputs (0 when the file is not a usable .ico).
uint32_t extractIconEx(const std::string& file, int index, HICON* large, HICON* small, uint32_t count);
bool destroyIcon(HICON icon);
// The file an icon came from (empty for none).
std::string iconFile(HICON icon);
// Sets a class value of the window's class (GCLP_HICON, GCLP_HICONSM); returns the old one.
intptr_t setClassLongPtr(HWND window, int index, intptr_t value);
intptr_t getClassLongPtr(HWND window, int index);

// --- Set-up ------------------------------------------------------------------------

// Receives the layer's explanations (why a window was not shown, presenter failures).
// They never contain what the user typed.
using WindowDiagnostics = void (*)(const char* text);
void setWindowDiagnostics(WindowDiagnostics sink);

// Folders searched for the presenter program `tesmar-dialog` (in this order) when
// TESMAR_DIALOG_HELPER is not set; filled on each use.
using PresenterFolders = void (*)(std::string* first, std::string* second);
void setPresenterFolders(PresenterFolders folders);

// Whether a window could be shown at all: a dialog script is set, or there is a display
// and the presenter program is found. When not, `why` (if given) says what is missing.
// Nothing is started.
bool windowsCanBeShown(std::string* why);

// How long a modal run (dialog or message box) waits for the next report of a presenter
// that has shown its window, in milliseconds; asked at the start of each run. Without a
// callback, or when it answers 0, ten minutes. When the time passes without a report the
// run ends as a cancel and the diagnostics say so.
using ModalTimeout = uint32_t (*)();
void setModalTimeout(ModalTimeout timeout);
constexpr uint32_t DEFAULT_MODAL_TIMEOUT_MS = 10 * 60 * 1000;

// Frees the layer's process-wide state (all windows must be gone). Called at unload.
void windowShutdown();

}  // namespace platform
