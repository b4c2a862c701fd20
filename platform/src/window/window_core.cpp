// Windows, messages, texts, check states, focus, positions and foreground.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/process.h"
#include "protocol_text.h"
#include "window_state.h"

namespace platform {

// Sentinel handles are compared only by setWindowPos for the topmost change; they are never stored
// in the window map.
const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

namespace window_detail {
namespace {

// Recursive because locked functions call others that lock again, for example setWindowLongPtr
// calling getWindowLongPtr and controlProc calling mirror.
std::recursive_mutex g_lock;
WindowState* g_state = nullptr;  // freed by windowShutdown
// Atomic so that setWindowDiagnostics and diagnose need no lock.
std::atomic<WindowDiagnostics> g_diagnostics{nullptr};

using Guard = std::lock_guard<std::recursive_mutex>;

// Default procedure of the edit, button and static controls.
LRESULT controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return 1;
        case EM_LIMITTEXT: {
            Guard g(g_lock);
            WindowRecord* r = record(window);
            if (r == nullptr)
                return 0;
            // A text already longer than the new limit is cut at once: limit 4 with "123456" keeps
            // "1234". The LIMIT line lets the presenter apply the same limit.
            r->limit = static_cast<int>(wParam);
            if (r->limit > 0 && r->text.size() > static_cast<size_t>(r->limit))
                r->text.resize(static_cast<size_t>(r->limit));
            mirror(window, "LIMIT " + std::to_string(r->id) + " " + std::to_string(r->limit));
            return 0;
        }
        case BM_GETCHECK: {
            Guard g(g_lock);
            WindowRecord* r = record(window);
            return r != nullptr ? r->check : 0;
        }
        case BM_SETCHECK: {
            Guard g(g_lock);
            WindowRecord* r = record(window);
            if (r == nullptr)
                return 0;
            // Any nonzero wParam is stored as 1, so BM_GETCHECK returns only 0 or 1.
            r->check = static_cast<uint32_t>(wParam) != 0 ? 1 : 0;
            mirror(window, "SETCHECK " + std::to_string(r->id) + " " + std::to_string(r->check));
            return 0;
        }
        default:
            // Text messages and the rest fall through to defWindowProc.
            return defWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

std::recursive_mutex& lock() {
    return g_lock;
}

// Created on first use; callers must hold g_lock.
WindowState& state() {
    if (g_state == nullptr)
        g_state = new WindowState;
    return *g_state;
}

// A null handle, or one not in the map, for example after destruction, yields nullptr.
WindowRecord* record(HWND window) {
    if (window == nullptr)
        return nullptr;
    auto& windows = state().windows;
    auto it = windows.find(window);
    return it != windows.end() ? it->second.get() : nullptr;
}

// Follows parent links up to the window that has no parent.
WindowRecord* topLevel(HWND window) {
    WindowRecord* r = record(window);
    while (r != nullptr && r->parent != nullptr)
        r = record(r->parent);
    return r;
}

void mirror(HWND window, const std::string& line) {
    WindowRecord* top = topLevel(window);
    // Lines are forwarded only while the top-level window is shown and its presenter has not
    // ended; otherwise they are dropped. Callers hold g_lock.
    if (top != nullptr && top->shown && top->presenter && !top->presenterEnded)
        top->presenter->send(line);
}

void diagnose(const std::string& text) {
    if (WindowDiagnostics sink = g_diagnostics.load())
        sink(text.c_str());
}

HWND createRecord(std::unique_ptr<WindowRecord> r) {
    Guard g(g_lock);
    WindowState& s = state();
    // Handles are a counter cast to HWND, so consecutive windows get values 4 apart.
    HWND handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 4;
    r->handle = handle;
    // The owning thread decides which queue postMessage fills and whether pumpModeless will pump
    // the window.
    r->thread = threadId();
    if (r->wndProc == nullptr)
        r->wndProc = controlProc;
    // Registering with the parent keeps children in creation order for getDlgItem and
    // getNextChild.
    if (WindowRecord* parent = record(r->parent))
        parent->children.push_back(handle);
    s.windows[handle] = std::move(r);
    return handle;
}

// Drains the calling thread's queue, delivering each message synchronously through sendMessage;
// messages for windows that have since gone are dropped.
void dispatchPosted() {
    for (;;) {
        MSG msg{};
        if (!peekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            return;
        if (isWindow(msg.hwnd))
            sendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
}

void pumpModeless(HWND window) {
    HWND top = nullptr;
    Presenter* presenter = nullptr;
    {
        Guard g(g_lock);
        WindowRecord* r = topLevel(window);
        // A modal window is skipped, as is one already pumping (re-entry from an event handler),
        // one being destroyed, or one owned by another thread.
        if (r == nullptr || r->modal || r->pumping || r->destroying || r->thread != threadId())
            return;
        top = r->handle;
        if (r->shown && r->presenter && !r->presenterEnded)
            presenter = r->presenter.get();
        // pumping is set under the lock, then the lock is released so handleEvent can run window
        // procedures.
        r->pumping = true;
    }
    // Only this thread destroys the window, so the presenter stays valid while it pumps.
    while (presenter != nullptr) {
        PresenterEvent event;
        // With a zero timeout, next returns false as soon as no event is ready.
        if (!presenter->next(&event, 0))
            break;
        const bool ended = event.kind == PresenterEvent::Ended;
        handleEvent(top, event);
        // Handling can end the presenter or destroy the window, either of which stops the loop.
        if (ended || !isWindow(top))
            break;
    }
    dispatchPosted();
    Guard g(g_lock);
    // The handle is looked up again because the window may have been destroyed meanwhile.
    if (WindowRecord* r = record(top))
        r->pumping = false;
}

void shutdownState() {
    Guard g(g_lock);
    delete g_state;
    g_state = nullptr;
}

}  // namespace window_detail

using namespace window_detail;

bool isWindow(HWND window) {
    Guard g(g_lock);
    return record(window) != nullptr;
}

HWND getParent(HWND window) {
    Guard g(g_lock);
    WindowRecord* r = record(window);
    return r != nullptr ? r->parent : nullptr;
}

std::string getClassName(HWND window) {
    Guard g(g_lock);
    WindowRecord* r = record(window);
    return r != nullptr ? r->className : std::string();
}

HWND getNextChild(HWND parent, HWND after) {
    Guard g(g_lock);
    WindowRecord* r = record(parent);
    if (r == nullptr || r->children.empty())
        return nullptr;
    if (after == nullptr)
        return r->children.front();
    // A child that is not found, or the last child, yields nullptr.
    for (size_t i = 0; i + 1 < r->children.size(); ++i) {
        if (r->children[i] == after)
            return r->children[i + 1];
    }
    return nullptr;
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        Guard g(g_lock);
        WindowRecord* r = record(window);
        if (r == nullptr)
            return 0;
        proc = r->wndProc;
    }
    // The procedure is called after the guard is released, so it runs without holding g_lock.
    return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

bool postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard g(g_lock);
    WindowRecord* r = record(window);
    if (r == nullptr)
        return false;
    // The message is queued for the window's owning thread, not the caller's.
    state().queue.push_back({r->thread, MSG{window, message, wParam, lParam}});
    return true;
}

bool peekMessage(MSG* msg, HWND window, UINT first, UINT last, uint32_t remove) {
    Guard g(g_lock);
    auto& queue = state().queue;
    const uint64_t thread = threadId();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->thread != thread)
            continue;
        if (window != nullptr && it->msg.hwnd != window)
            continue;
        // first and last both 0 means any message; otherwise the range is inclusive. The earliest
        // match in the queue wins.
        if ((first != 0 || last != 0) && (it->msg.message < first || it->msg.message > last))
            continue;
        if (msg != nullptr)
            *msg = it->msg;
        // Without PM_REMOVE, the message stays queued and is only copied out.
        if (remove == PM_REMOVE)
            queue.erase(it);
        return true;
    }
    return false;
}

LRESULT callWindowProc(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

LRESULT defWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return 1;
        case WM_CLOSE:
            destroyWindow(window);
            return 0;
        case WM_SETTEXT: {
            Guard g(g_lock);
            WindowRecord* r = record(window);
            if (r == nullptr)
                return 0;
            const char* text = reinterpret_cast<const char*>(lParam);
            // The old text is zeroed before it is replaced; a null lParam sets empty text.
            wipe(r->text);
            r->text = text != nullptr ? text : "";
            // Clearing a password edit is still mirrored, since the empty text reveals nothing.
            const bool secret = r->className == "EDIT" && (r->style & ES_PASSWORD) != 0 && !r->text.empty();
            // A password edit's text is not sent on: the presenter only ever clears it.
            if (!secret)
                mirror(window,
                       "SETTEXT " + std::to_string(r->parent != nullptr ? r->id : 0) + " " + quote(r->text));
            return 1;
        }
        case WM_GETTEXT: {
            Guard g(g_lock);
            WindowRecord* r = record(window);
            char* buffer = reinterpret_cast<char*>(lParam);
            if (r == nullptr || buffer == nullptr || wParam == 0)
                return 0;
            // At most wParam-1 characters are copied, and the buffer is always terminated: wParam
            // 4 with "hello" gives "hel" and returns 3.
            const size_t n = std::min(r->text.size(), static_cast<size_t>(wParam) - 1);
            std::memcpy(buffer, r->text.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            Guard g(g_lock);
            WindowRecord* r = record(window);
            return r != nullptr ? static_cast<LRESULT>(r->text.size()) : 0;
        }
        default:
            return 0;
    }
}

intptr_t getWindowLongPtr(HWND window, int index) {
    Guard g(g_lock);
    WindowRecord* r = record(window);
    if (r == nullptr)
        return 0;
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<intptr_t>(r->wndProc);
        case GWL_STYLE:
            return static_cast<intptr_t>(r->style);
        case GWL_EXSTYLE:
            return static_cast<intptr_t>(r->exStyle);
        case GWLP_USERDATA:
            return r->userData;
        case GWLP_ID:
            return r->id;
        case DWLP_MSGRESULT:
            return r->msgResult;
        case DWLP_DLGPROC:
            return reinterpret_cast<intptr_t>(r->dlgProc);
        case DWLP_USER:
            return r->dlgUser;
        default:
            return 0;
    }
}

intptr_t setWindowLongPtr(HWND window, int index, intptr_t value) {
    Guard g(g_lock);
    WindowRecord* r = record(window);
    if (r == nullptr)
        return 0;
    // The old value is read before the change. An unknown index changes nothing and returns 0.
    intptr_t old = getWindowLongPtr(window, index);
    switch (index) {
        case GWLP_WNDPROC:
            r->wndProc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWL_STYLE:
            r->style = static_cast<uint32_t>(value);
            break;
        case GWL_EXSTYLE:
            r->exStyle = static_cast<uint32_t>(value);
            break;
        case GWLP_USERDATA:
            r->userData = value;
            break;
        case GWLP_ID:
            r->id = static_cast<int>(value);
            break;
        case DWLP_MSGRESULT:
            r->msgResult = value;
            break;
        case DWLP_DLGPROC:
            r->dlgProc = reinterpret_cast<DLGPROC>(value);
            break;
        case DWLP_USER:
            r->dlgUser = value;
            break;
        default:
            return 0;
    }
    return old;
}

bool setWindowText(HWND window, const std::string& text) {
    // Pending presenter events, such as typed text, are applied before the change, so they cannot
    // overwrite it later.
    pumpModeless(window);
    if (!isWindow(window))
        return false;
    return sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

int getWindowText(HWND window, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    // The buffer is emptied first, so an unknown window leaves an empty string.
    buffer[0] = '\0';
    return static_cast<int>(
        sendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

std::string getWindowText(HWND window) {
    const int length = getWindowTextLength(window);
    // One extra byte holds the terminator; the string is then cut to the count actually copied.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int n = getWindowText(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

int getWindowTextLength(HWND window) {
    return static_cast<int>(sendMessage(window, WM_GETTEXTLENGTH, 0, 0));
}

bool enableWindow(HWND window, bool enable) {
    Guard g(g_lock);
    WindowRecord* r = record(window);
    if (r == nullptr)
        return false;
    const bool wasDisabled = (r->style & WS_DISABLED) != 0;
    r->style = enable ? (r->style & ~WS_DISABLED) : (r->style | WS_DISABLED);
    // Only child controls are mirrored; the return value tells whether the window was disabled
    // before.
    if (r->parent != nullptr)
        mirror(window, "ENABLE " + std::to_string(r->id) + (enable ? " 1" : " 0"));
    return wasDisabled;
}

HWND getDlgItem(HWND dialog, int id) {
    Guard g(g_lock);
    WindowRecord* r = record(dialog);
    if (r == nullptr)
        return nullptr;
    for (HWND child : r->children) {
        if (WindowRecord* c = record(child); c != nullptr && c->id == id)
            return child;
    }
    return nullptr;
}

int getDlgCtrlID(HWND control) {
    Guard g(g_lock);
    WindowRecord* r = record(control);
    return r != nullptr ? r->id : 0;
}

bool setDlgItemText(HWND dialog, int id, const std::string& text) {
    pumpModeless(dialog);
    HWND control = getDlgItem(dialog, id);
    return control != nullptr && setWindowText(control, text);
}

bool checkDlgButton(HWND dialog, int id, uint32_t state) {
    HWND control = getDlgItem(dialog, id);
    if (control == nullptr)
        return false;
    sendMessage(control, BM_SETCHECK, state, 0);
    return true;
}

uint32_t isDlgButtonChecked(HWND dialog, int id) {
    HWND control = getDlgItem(dialog, id);
    return control != nullptr ? static_cast<uint32_t>(sendMessage(control, BM_GETCHECK, 0, 0)) : 0;
}

HWND setFocus(HWND window) {
    Guard g(g_lock);
    WindowState& s = state();
    // The previous focus is reported only while that window still exists.
    HWND previous = record(s.focus) != nullptr ? s.focus : nullptr;
    WindowRecord* r = record(window);
    // A null handle clears focus, while an unknown handle is refused and focus is kept.
    if (window != nullptr && r == nullptr)
        return nullptr;
    s.focus = window;
    if (r != nullptr)
        mirror(window, "FOCUS " + std::to_string(r->parent != nullptr ? r->id : 0));
    return previous;
}

HWND getFocus() {
    Guard g(g_lock);
    return record(state().focus) != nullptr ? state().focus : nullptr;
}

bool getWindowRect(HWND window, RECT* rect) {
    pumpModeless(window);
    Guard g(g_lock);
    WindowRecord* r = record(window);
    if (r == nullptr || rect == nullptr)
        return false;
    if (r->parent == nullptr) {
        *rect = r->rect;
        return true;
    }
    RECT origin{};
    if (WindowRecord* p = record(r->parent))
        origin = p->rect;
    // A child's stored rectangle is scaled by 3/2 across and 13/8 down, then offset from the
    // parent's top-left. A child at left 10, top 8 in a parent at (100,200) lands at left 115, top
    // 213.
    rect->left = origin.left + r->rect.left * 3 / 2;
    rect->top = origin.top + r->rect.top * 13 / 8;
    rect->right = origin.left + r->rect.right * 3 / 2;
    rect->bottom = origin.top + r->rect.bottom * 13 / 8;
    return true;
}

bool setWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
    // Positions come from stored settings too: kept on a screen's range, so that no sum
    // of a position and a size can overflow.
    x = std::clamp<int>(x, MIN_COORDINATE, MAX_COORDINATE);
    y = std::clamp<int>(y, MIN_COORDINATE, MAX_COORDINATE);
    cx = std::clamp<int>(cx, 0, MAX_COORDINATE);
    cy = std::clamp<int>(cy, 0, MAX_COORDINATE);
    Guard g(g_lock);
    WindowRecord* r = record(window);
    if (r == nullptr)
        return false;
    if ((flags & SWP_NOMOVE) == 0) {
        const int32_t width = r->rect.right - r->rect.left, height = r->rect.bottom - r->rect.top;
        // Moving keeps the current width and height.
        r->rect = RECT{x, y, x + width, y + height};
        r->positioned = true;
        // Only top-level moves are mirrored to the presenter.
        if (r->parent == nullptr)
            mirror(window, "MOVE " + std::to_string(x) + " " + std::to_string(y));
    }
    if ((flags & SWP_NOSIZE) == 0) {
        // The size is applied after any move, so cx and cy count from the new top-left corner.
        r->rect.right = r->rect.left + cx;
        r->rect.bottom = r->rect.top + cy;
    }
    // Only the two sentinel handles change the topmost state; any other insertAfter is ignored.
    if ((flags & SWP_NOZORDER) == 0 && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
        r->topmost = insertAfter == HWND_TOPMOST;
        r->exStyle = r->topmost ? (r->exStyle | WS_EX_TOPMOST) : (r->exStyle & ~WS_EX_TOPMOST);
        mirror(window, r->topmost ? "TOPMOST 1" : "TOPMOST 0");
    }
    return true;
}

bool moveWindow(HWND window, int x, int y, int width, int height, bool) {
    // The repaint flag is ignored, and SWP_NOZORDER leaves the topmost state as it is.
    return setWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

// Painting does nothing here; both calls only report whether the window exists.
bool invalidateRect(HWND window, const RECT*, bool) {
    return isWindow(window);
}
bool updateWindow(HWND window) {
    return isWindow(window);
}

bool setForegroundWindow(HWND window) {
    Guard g(g_lock);
    WindowRecord* top = topLevel(window);
    if (top == nullptr)
        return false;
    // Only a request: the window counts as the foreground window once its presenter
    // reports it active, so a refused request is noticed and asked again.
    mirror(top->handle, "FOREGROUND");
    return true;
}

HWND getForegroundWindow() {
    Guard g(g_lock);
    // A foreground window that has since been destroyed reads as none.
    return record(state().foreground) != nullptr ? state().foreground : nullptr;
}

void setWindowDiagnostics(WindowDiagnostics sink) {
    g_diagnostics.store(sink);
}

// Frees both the window state and the script state, including the recorded lines.
void windowShutdown() {
    shutdownState();
    shutdownScript();
}

}  // namespace platform
