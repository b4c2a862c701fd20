// The layer's process-wide state: every window record by handle, the posted messages,
// focus and foreground, icons and class icons. One recursive lock guards it; it is
// never held while a window procedure runs.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"
#include "presenter.h"

namespace platform::window_detail {

struct WindowRecord {
    HWND handle = nullptr;
    HWND parent = nullptr;  // controls: their dialog
    HWND owner = nullptr;
    std::vector<HWND> children;  // in template order
    std::string className;
    int id = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    std::string text;
    uint32_t check = 0;
    int limit = 0;  // edits: most characters, 0 for none
    int icon = 0;   // resource icon of an icon control
    RECT rect{};    // dialogs: screen pixels; controls: dialog units relative to the dialog
    bool positioned = false;
    WNDPROC wndProc = nullptr;
    DLGPROC dlgProc = nullptr;
    intptr_t msgResult = 0, dlgUser = 0, userData = 0;
    uint64_t thread = 0;
    // Dialogs.
    const DialogTemplate* dialogTemplate = nullptr;
    HINSTANCE instance = nullptr;
    bool modal = false;
    bool ended = false;
    intptr_t result = IDCANCEL;
    bool topmost = false;
    bool destroying = false;
    bool pumping = false;
    // Top-level windows: the presenter while the window is shown.
    std::unique_ptr<Presenter> presenter;
    bool shown = false;
    bool presenterEnded = false;
};

struct IconRecord {
    std::string file;
    bool shared = false;  // resource icons: destroyIcon leaves them alone
};

struct WindowState {
    std::map<HWND, std::unique_ptr<WindowRecord>> windows;
    uintptr_t nextHandle = 0x10000;
    HWND focus = nullptr;
    HWND foreground = nullptr;
    struct Posted {
        uint64_t thread;
        MSG msg;
    };
    std::deque<Posted> queue;
    std::map<std::string, std::pair<intptr_t, intptr_t>> classIcons;  // big, small
    std::map<HICON, std::unique_ptr<IconRecord>> icons;
    std::map<std::string, HICON> sharedIcons;
    uintptr_t nextIcon = 0x20000;
};

std::recursive_mutex& lock();
// The state, created at first use; the caller holds lock().
WindowState& state();
WindowRecord* record(HWND window);
// The top-level window of `window` (itself when it has no parent).
WindowRecord* topLevel(HWND window);
// Sends a protocol line to the presenter of `window`'s top-level window, if shown.
void mirror(HWND window, const std::string& line);
void diagnose(const std::string& text);

HWND createRecord(std::unique_ptr<WindowRecord> r);
// Handles a presenter event for dialog `dialog`.
void handleEvent(HWND dialog, PresenterEvent& event);
// Delivers what the presenter of a modeless window has to say, and posted messages.
void pumpModeless(HWND window);
void dispatchPosted();
void shutdownScript();

}  // namespace platform::window_detail
