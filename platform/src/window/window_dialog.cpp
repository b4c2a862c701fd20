// Dialogs from templates: creation, the dialog manager, the modal loop, modeless
// windows, destruction, and the glue to the presenter that shows them.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/process.h"
#include "protocol_text.h"
#include "window_state.h"

namespace platform {
namespace window_detail {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A nominal screen for placing windows before a presenter reports the real position.
constexpr int SCREEN_WIDTH = 1280, SCREEN_HEIGHT = 1024;

// The dialog class's own procedure: offers each message to the dialog procedure first.
LRESULT dialogManagerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The lock is held only while the record is read, so the dialog procedure below runs without
    // it. When the record is gone, the message returns 0 and no procedure is called.
    DLGPROC proc = nullptr;
    {
        Guard g(lock());
        WindowRecord* r = record(window);
        if (r == nullptr)
            return 0;
        proc = r->dlgProc;
        // The record's message result is cleared before each message is offered to the dialog
        // procedure.
        r->msgResult = 0;
    }
    if (proc != nullptr) {
        const LRESULT handled = proc(window, message, wParam, lParam);
        // WM_INITDIALOG returns the procedure's own value rather than the stored message result.
        // dialogBoxParam reads a nonzero value as a request to focus the first tab stop.
        if (message == WM_INITDIALOG)
            return handled;
        // A nonzero return means the procedure handled the message, and the answer is the value
        // stored under DWLP_MSGRESULT.
        if (handled != 0)
            return getWindowLongPtr(window, DWLP_MSGRESULT);
    }
    // Only the text messages fall through to the default procedure. Everything else, WM_CLOSE
    // included, returns 0 and has no further effect here.
    switch (message) {
        case WM_SETTEXT:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
            return defWindowProc(window, message, wParam, lParam);
        default:
            return 0;  // a dialog is closed only by its own code
    }
}

const char* classWord(const std::string& className) {
    return className.c_str();
}

std::string hex(uint32_t value) {
    char buffer[16];
    // Lowercase hex with a 0x prefix, for example 255 becomes "0x ff" without the space, that is
    // "0xff". The 16-byte buffer holds "0x", eight digits and the terminator.
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

std::string iconPath(HINSTANCE instance, int iconId) {
    // An empty result (null instance or no matching id) makes describeDialog leave out the
    // control's ICON line.
    if (instance == nullptr)
        return {};
    for (size_t i = 0; i < instance->iconCount; ++i) {
        if (instance->icons[i].id == iconId) {
            // A null folder counts as an empty prefix, so the file name is used as it stands.
            return std::string(instance->iconFolder != nullptr ? instance->iconFolder : "") +
                   instance->icons[i].file;
        }
    }
    return {};
}

std::string classIconFile(const std::string& className) {
    WindowState& s = state();
    auto it = s.classIcons.find(className);
    if (it == s.classIcons.end())
        return {};
    // The pair holds the big and small class icons, and the small one wins when it is set. For
    // example, big 0x20000 with small 0 gives 0x20000.
    const intptr_t icon = it->second.second != 0 ? it->second.second : it->second.first;
    auto found = s.icons.find(reinterpret_cast<HICON>(icon));
    // An icon handle that is not in the icon table, for instance one already destroyed, gives an
    // empty name.
    return found != s.icons.end() ? found->second->file : std::string();
}

// The protocol lines that describe a dialog, up to and including SHOW.
std::vector<std::string> describeDialog(WindowRecord& d) {
    // Every description starts with the protocol greeting, then one DIALOG line, then the CONTROL
    // lines, then the state lines, then SHOW.
    std::vector<std::string> lines{"HELLO 1"};
    const DialogTemplate& t = *d.dialogTemplate;
    // The size sent is the template's cx and cy, not the pixel rectangle computed in createDialog.
    // The style is in hex, and caption and font are quoted, with a missing font sent as an empty
    // string.
    lines.push_back("DIALOG " + std::to_string(t.id) + " " + std::to_string(t.cx) + " " +
                    std::to_string(t.cy) + " " + hex(d.style) + " " + quote(d.text) + " " +
                    quote(t.font != nullptr ? t.font : "") + " " + std::to_string(t.points));
    // State lines are collected apart so that every CONTROL line comes before any ICON, LIMIT,
    // SETCHECK or ENABLE line.
    std::vector<std::string> state;
    for (HWND child : d.children) {
        WindowRecord* c = record(child);
        if (c == nullptr)
            continue;
        // The text of a password edit is never put into the description; an empty string is sent
        // in its place.
        const bool secret = c->className == "EDIT" && (c->style & ES_PASSWORD) != 0;
        // Position, width and height come from the control's rect, in dialog units. A rect of
        // {10,20,60,34} is sent as "10 20 50 14".
        lines.push_back("CONTROL " + std::to_string(c->id) + " " + classWord(c->className) + " " +
                        hex(c->style) + " " + std::to_string(c->rect.left) + " " +
                        std::to_string(c->rect.top) + " " + std::to_string(c->rect.right - c->rect.left) +
                        " " + std::to_string(c->rect.bottom - c->rect.top) + " " +
                        quote(secret ? std::string() : c->text));
        // An icon id that has no file in the instance's table is silently left out.
        if (c->icon != 0) {
            const std::string file = iconPath(d.instance, c->icon);
            if (!file.empty())
                state.push_back("ICON " + std::to_string(c->id) + " " + quote(file));
        }
        if (c->limit > 0)
            state.push_back("LIMIT " + std::to_string(c->id) + " " + std::to_string(c->limit));
        // Only checked controls are described; unchecked is the presenter's default.
        if (c->check != 0)
            state.push_back("SETCHECK " + std::to_string(c->id) + " 1");
        // Only disabled controls get an ENABLE line, with 0.
        if ((c->style & WS_DISABLED) != 0)
            state.push_back("ENABLE " + std::to_string(c->id) + " 0");
    }
    // ICON 0 stands for the dialog itself and carries the class icon, when there is one.
    const std::string classIcon = classIconFile(d.className);
    if (!classIcon.empty())
        state.push_back("ICON 0 " + quote(classIcon));
    if (d.topmost)
        state.push_back("TOPMOST 1");
    lines.insert(lines.end(), state.begin(), state.end());
    // An unpositioned dialog asks the presenter to center it rather than sending the nominal
    // centered rect.
    if (d.positioned) {
        lines.push_back("SHOW " + std::to_string(d.rect.left) + " " + std::to_string(d.rect.top));
    } else {
        lines.push_back("SHOW center");
    }
    return lines;
}

HWND createDialog(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc, bool modal) {
    auto d = std::make_unique<WindowRecord>();
    d->className = DIALOG_CLASS;
    d->style = t.style;
    d->text = t.caption != nullptr ? t.caption : "";
    // Every message goes to dialogManagerProc, which offers it to `proc` first.
    d->wndProc = dialogManagerProc;
    d->dlgProc = proc;
    d->owner = owner;
    // Only a pointer to the template is kept, so the template must outlive the dialog. Templates
    // found by findTemplate live in the instance's table.
    d->dialogTemplate = &t;
    d->instance = instance;
    d->modal = modal;
    // This turns template units into nominal pixels: width ×3/2 and height ×13/8, with integer
    // division. A 200×100 template becomes 300×162.
    const int width = t.cx * 3 / 2, height = t.cy * 13 / 8;
    // This centers the dialog on the nominal 1280×1024 screen. For 300×162 that gives x = 490 and
    // y = 431.
    const int x = (SCREEN_WIDTH - width) / 2, y = (SCREEN_HEIGHT - height) / 2;
    d->rect = RECT{x, y, x + width, y + height};
    // The dialog record is created first so its handle can be stored as each control's parent.
    HWND dialog = createRecord(std::move(d));
    for (size_t i = 0; i < t.controlCount; ++i) {
        const DialogControl& c = t.controls[i];
        auto r = std::make_unique<WindowRecord>();
        r->parent = dialog;
        // Any control class other than Button or Edit becomes STATIC.
        r->className = c.controlClass == ControlClass::Button ? "BUTTON"
                       : c.controlClass == ControlClass::Edit ? "EDIT"
                                                              : "STATIC";
        r->id = c.id;
        // Every control is made a visible child, whatever the template's style says.
        r->style = c.style | WS_CHILD | WS_VISIBLE;
        r->text = c.text != nullptr ? c.text : "";
        r->icon = c.icon;
        // Control rectangles stay in template units, unscaled.
        r->rect = RECT{c.x, c.y, c.x + c.cx, c.y + c.cy};
        HWND control = createRecord(std::move(r));
        // WM_NCCREATE carries the template style without the added WS_CHILD | WS_VISIBLE bits.
        CREATESTRUCT create{nullptr, dialog, c.id, c.style, nullptr};
        sendMessage(control, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
    }
    return dialog;
}

HWND firstTabStop(HWND dialog) {
    // This is the first enabled WS_TABSTOP control in getNextChild order, or nullptr when there is
    // none. It is passed as the WM_INITDIALOG wParam.
    for (HWND c = getNextChild(dialog, nullptr); c != nullptr; c = getNextChild(dialog, c)) {
        const auto style = static_cast<uint32_t>(getWindowLongPtr(c, GWL_STYLE));
        if ((style & WS_TABSTOP) != 0 && (style & WS_DISABLED) == 0)
            return c;
    }
    return nullptr;
}

// Mirrors a dialog to its presenter. A presenter that fails counts as the user closing it.
void showDialog(HWND dialog, std::unique_ptr<Presenter> presenter) {
    std::vector<std::string> description;
    Presenter* p = nullptr;
    int templateId = 0;
    {
        // The description is built and the presenter handed to the record under the lock. The
        // record owns the presenter; `p` is a borrowed pointer used after the lock is released.
        Guard g(lock());
        WindowRecord* d = record(dialog);
        if (d == nullptr)
            return;
        description = describeDialog(*d);
        d->presenter = std::move(presenter);
        p = d->presenter.get();
        templateId = d->dialogTemplate->id;
    }
    PresenterEvent ready;
    std::string why;
    // show runs without the lock. When it fails, an empty event (Ended) goes through handleEvent.
    // That sends WM_CLOSE and, for a modal dialog, ends it as IDCANCEL when its own code has not
    // ended it.
    if (!p->show(description, &ready, &why)) {
        diagnose("dialog " + std::to_string(templateId) + ": " + why + "; it counts as cancelled");
        PresenterEvent ended;
        handleEvent(dialog, ended);
        return;
    }
    HWND focus = nullptr;
    bool sized = false;
    {
        Guard g(lock());
        // The record is looked up again because the dialog may have been destroyed while show ran.
        WindowRecord* d = record(dialog);
        if (d == nullptr)
            return;
        d->shown = true;
        // An out-of-range report is only diagnosed; the dialog still counts as shown with its old
        // rect.
        if (!numbersInRange(ready)) {
            diagnose("dialog " + std::to_string(templateId) +
                     ": the presenter reported a position or size out of range; it is ignored");
        } else if (ready.width > 0 && ready.height > 0) {
            d->rect = RECT{static_cast<int32_t>(ready.x), static_cast<int32_t>(ready.y),
                           static_cast<int32_t>(ready.x + ready.width),
                           static_cast<int32_t>(ready.y + ready.height)};
            sized = true;
        }
        state().foreground = dialog;
        // Focus is taken over only when it already sits on one of this dialog's controls. It is
        // set again after showing, outside the lock.
        WindowRecord* f = record(state().focus);
        if (f != nullptr && f->parent == dialog)
            focus = f->handle;
    }
    // WM_SIZE is sent outside the lock, and only when the presenter reported a usable size.
    if (sized) {
        sendMessage(dialog, WM_SIZE, 0,
                    static_cast<LPARAM>(
                        makeWParam(static_cast<uint32_t>(ready.width), static_cast<uint32_t>(ready.height))));
    }
    if (focus != nullptr)
        setFocus(focus);
}

// Chooses the presenter or says why there is none.
std::unique_ptr<Presenter> presenterFor(const PresenterSubject& subject, const std::string& what) {
    std::string why;
    auto presenter = choosePresenter(subject, &why);
    // A null result means the window is not shown. The reason from choosePresenter is reported
    // through diagnose.
    if (!presenter)
        diagnose(what + " not shown: " + why);
    return presenter;
}

// Waits for the next report of a shown window's presenter until `deadline`. False when
// the time is up; the event is then empty (Ended).
bool nextBefore(Presenter& presenter, uint64_t deadline, PresenterEvent* event) {
    // next may return without an event before the deadline, so the loop recomputes the remaining
    // time on each pass.
    for (;;) {
        const uint64_t now = tickCountMs();
        if (now >= deadline) {
            *event = PresenterEvent{};
            return false;
        }
        // next takes an int timeout, so the wait is capped at INT_MAX ms.
        const uint64_t wait = std::min<uint64_t>(deadline - now, INT_MAX);
        if (presenter.next(event, static_cast<int>(wait)))
            return true;
    }
}

std::string seconds(uint32_t ms) {
    // This rounds up to whole seconds: 1500 ms gives "2 s" and 1 ms gives "1 s".
    return std::to_string((ms + 999) / 1000) + " s";
}

int escapeAnswer(uint32_t flags) {
    // This is the answer given when the box closes without a button. It picks a button the box
    // has: a Yes/No box answers IDNO, an OK box answers IDOK, and Abort/Retry/Ignore answers
    // IDABORT.
    switch (flags & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDCANCEL;
    }
}

// Whether a message box with `flags` has the button `id`.
bool hasButton(uint32_t flags, long id) {
    switch (flags & MB_TYPEMASK) {
        case MB_OK:
            return id == IDOK;
        case MB_OKCANCEL:
            return id == IDOK || id == IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            return id == IDABORT || id == IDRETRY || id == IDIGNORE;
        case MB_YESNOCANCEL:
            return id == IDYES || id == IDNO || id == IDCANCEL;
        case MB_YESNO:
            return id == IDYES || id == IDNO;
        case MB_RETRYCANCEL:
            return id == IDRETRY || id == IDCANCEL;
        default:
            // For any other box type, only the escape answer (IDCANCEL) counts as a button.
            return id == escapeAnswer(flags);
    }
}

// Keeps only the digits of `typed` (an ES_NUMBER edit takes nothing else); true when
// something was dropped.
bool keepDigits(const std::string& typed, std::string* text) {
    text->reserve(typed.size());  // one buffer: typed digits are not left in freed copies
    for (char c : typed) {
        if (c >= '0' && c <= '9')
            text->push_back(c);
    }
    // Dropped characters show as a size difference: "12a3" gives "123" and true.
    return text->size() != typed.size();
}

}  // namespace

void handleEvent(HWND dialog, PresenterEvent& event) {
    // A report with out-of-range numbers is dropped as a whole, and its text is still wiped.
    if (!numbersInRange(event)) {
        diagnose("the presenter reported a number out of range; the report is ignored");
        wipe(event.text);
        return;
    }
    switch (event.kind) {
        case PresenterEvent::Ready:
        case PresenterEvent::Result:
            break;
        case PresenterEvent::Text: {
            bool dropped = false;
            {
                Guard g(lock());
                if (WindowRecord* c = record(getDlgItem(dialog, static_cast<int>(event.id)))) {
                    // The old text is wiped before it is replaced.
                    wipe(c->text);
                    if (c->className == "EDIT" && (c->style & ES_NUMBER) != 0) {
                        dropped = keepDigits(event.text, &c->text);
                    } else {
                        c->text = event.text;
                    }
                    // The limit is applied after the digit filter. With limit 5, "1234567" becomes
                    // "12345".
                    if (c->limit > 0 && c->text.size() > static_cast<size_t>(c->limit))
                        c->text.resize(static_cast<size_t>(c->limit));
                }
            }
            // The diagnosis is issued after the lock is released.
            if (dropped) {
                diagnose("the presenter reported characters other than digits for the digits-only edit " +
                         std::to_string(event.id) + "; they are dropped");
            }
            break;
        }
        case PresenterEvent::Check: {
            Guard g(lock());
            if (WindowRecord* c = record(getDlgItem(dialog, static_cast<int>(event.id))))
                c->check = event.x != 0 ? 1 : 0;
            break;
        }
        case PresenterEvent::Command:
            // The control id is the command id with notification 0. lParam is the control's
            // handle, or null when no control has that id.
            sendMessage(dialog, WM_COMMAND, makeWParam(static_cast<uint32_t>(event.id), 0),
                        reinterpret_cast<LPARAM>(getDlgItem(dialog, static_cast<int>(event.id))));
            break;
        case PresenterEvent::Close:
            // A presenter close goes through WM_CLOSE, so the dialog procedure decides whether the
            // dialog ends.
            sendMessage(dialog, WM_CLOSE, 0, 0);
            break;
        case PresenterEvent::Moved: {
            Guard g(lock());
            if (WindowRecord* d = record(dialog)) {
                // A move keeps the size. Rect {490,431,790,593} moved to (10,20) becomes
                // {10,20,310,182}.
                const int32_t w = d->rect.right - d->rect.left, h = d->rect.bottom - d->rect.top;
                d->rect = RECT{static_cast<int32_t>(event.x), static_cast<int32_t>(event.y),
                               static_cast<int32_t>(event.x + w), static_cast<int32_t>(event.y + h)};
            }
            break;
        }
        case PresenterEvent::Active: {
            Guard g(lock());
            // Only a nonzero x activates. Losing activation clears the foreground only if it still
            // points at this dialog.
            if (event.x != 0) {
                state().foreground = dialog;
            } else if (state().foreground == dialog) {
                state().foreground = nullptr;
            }
            break;
        }
        case PresenterEvent::Ended: {
            bool modal = false;
            {
                Guard g(lock());
                WindowRecord* d = record(dialog);
                // presenterEnded makes a repeated Ended a no-op, so WM_CLOSE is sent at most once
                // per presenter.
                if (d == nullptr || d->presenterEnded)
                    break;
                d->presenterEnded = true;
                modal = d->modal;
            }
            // Closed by the user, as far as the dialog can tell: its own close handling runs.
            sendMessage(dialog, WM_CLOSE, 0, 0);
            // Posted messages from the close handling are dispatched first, so an end requested
            // there takes effect. Otherwise a modal dialog ends as IDCANCEL.
            if (modal) {
                dispatchPosted();
                Guard g(lock());
                if (WindowRecord* d = record(dialog); d != nullptr && !d->ended) {
                    d->ended = true;
                    d->result = IDCANCEL;
                }
            }
            break;
        }
    }
    // The text of every event that gets this far is wiped, whatever its kind.
    wipe(event.text);
}

}  // namespace window_detail

using namespace window_detail;

const DialogTemplate* findTemplate(HINSTANCE instance, int templateId) {
    if (instance == nullptr)
        return nullptr;
    // This is a linear search by id; the first match wins.
    for (size_t i = 0; i < instance->templateCount; ++i) {
        if (instance->templates[i].id == templateId)
            return &instance->templates[i];
    }
    return nullptr;
}

intptr_t dialogBoxParam(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM initParam) {
    const DialogTemplate* t = findTemplate(instance, templateId);
    if (t == nullptr) {
        diagnose("dialog template " + std::to_string(templateId) + " does not exist");
        // A missing template returns -1, not a button id.
        return -1;
    }
    // Without a presenter the dialog is never created and its procedure never runs.
    auto presenter = presenterFor({false, templateId}, "dialog " + std::to_string(templateId));
    if (!presenter)
        return IDCANCEL;
    HWND dialog = createDialog(instance, *t, owner, proc, true);
    // If WM_INITDIALOG ends the dialog, the presenter is never shown. It is then dropped with the
    // unique_ptr at return.
    const LRESULT init =
        sendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop(dialog)), initParam);
    auto running = [&] {
        Guard g(lock());
        WindowRecord* d = record(dialog);
        return d != nullptr && !d->ended;
    };
    if (running()) {
        // Focus is set before showDialog, so showDialog sees it on a control of this dialog and
        // sets it again after showing.
        if (init != 0) {
            if (HWND first = firstTabStop(dialog))
                setFocus(first);
        }
        showDialog(dialog, std::move(presenter));
    }
    // A presenter that shows the window but never reports again (frozen) must not hold
    // the caller for ever: the run ends as a cancel after a long quiet time.
    const uint32_t quietLimit = modalTimeoutMs();
    uint64_t deadline = tickCountMs() + quietLimit;
    // Posted messages are dispatched before each wait, and the running state is checked again
    // because they may end or destroy the dialog.
    while (running()) {
        dispatchPosted();
        if (!running())
            break;
        Presenter* p = nullptr;
        {
            Guard g(lock());
            WindowRecord* d = record(dialog);
            // Once the presenter has ended, no wait happens. The empty event (Ended) is passed to
            // handleEvent, which does nothing more because presenterEnded is set.
            p = d->presenterEnded ? nullptr : d->presenter.get();
        }
        PresenterEvent event;
        if (p != nullptr) {
            // Each report restarts the quiet period. On timeout the event is empty (Ended), and
            // handleEvent closes and cancels the dialog.
            if (nextBefore(*p, deadline, &event)) {
                deadline = tickCountMs() + quietLimit;
                if (event.kind == PresenterEvent::Ended)
                    diagnose("dialog " + std::to_string(templateId) +
                             ": the presenter ended; it counts as cancelled");
            } else {
                diagnose("dialog " + std::to_string(templateId) + ": the presenter reported nothing for " +
                         seconds(quietLimit) + "; it counts as cancelled");
            }
        }
        handleEvent(dialog, event);
    }
    // If the record is gone, the result is IDCANCEL.
    intptr_t result = IDCANCEL;
    {
        Guard g(lock());
        if (WindowRecord* d = record(dialog))
            result = d->result;
    }
    // The dialog is always destroyed here, whether it ended by endDialog, a close or a timeout.
    destroyWindow(dialog);
    return result;
}

HWND createDialogParam(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM initParam) {
    const DialogTemplate* t = findTemplate(instance, templateId);
    if (t == nullptr) {
        diagnose("dialog template " + std::to_string(templateId) + " does not exist");
        return nullptr;
    }
    HWND dialog = createDialog(instance, *t, owner, proc, false);
    // A modeless dialog is created without a presenter check, so it exists even when nothing can
    // show it.
    sendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop(dialog)), initParam);
    // The dialog procedure may destroy the dialog during WM_INITDIALOG, and null is then returned.
    if (!isWindow(dialog))
        return nullptr;
    // Only templates with WS_VISIBLE are shown at creation.
    if ((t->style & WS_VISIBLE) != 0) {
        // Without a presenter the window lives in memory only; the notice code runs as usual.
        if (auto presenter = presenterFor({false, templateId}, "dialog " + std::to_string(templateId))) {
            showDialog(dialog, std::move(presenter));
        }
    }
    // A failed show closes the dialog through handleEvent, which may destroy it, so this is
    // checked again.
    return isWindow(dialog) ? dialog : nullptr;
}

bool endDialog(HWND dialog, intptr_t result) {
    Guard g(lock());
    WindowRecord* d = record(dialog);
    // Only modal dialogs built from a template can be ended this way. Modeless ones return false.
    if (d == nullptr || !d->modal || d->dialogTemplate == nullptr)
        return false;
    // Ending only marks the record; the modal loop sees it on its next check and does the
    // destruction.
    d->ended = true;
    d->result = result;
    return true;
}

bool destroyWindow(HWND window) {
    // Pending presenter reports and posted messages for the window are delivered before teardown
    // begins.
    pumpModeless(window);
    std::vector<HWND> children;
    {
        Guard g(lock());
        WindowRecord* r = record(window);
        if (r == nullptr)
            return false;
        // A nested call made during destruction returns true without repeating the messages.
        if (r->destroying)
            return true;
        r->destroying = true;
        // Children are copied because the messages below run without the lock and may change the
        // list.
        children = r->children;
    }
    // The order is WM_DESTROY for the window and then its children, followed by WM_NCDESTROY for
    // the children and then the window.
    sendMessage(window, WM_DESTROY, 0, 0);
    for (HWND child : children)
        sendMessage(child, WM_DESTROY, 0, 0);
    for (HWND child : children)
        sendMessage(child, WM_NCDESTROY, 0, 0);
    sendMessage(window, WM_NCDESTROY, 0, 0);
    std::unique_ptr<Presenter> presenter;
    {
        Guard g(lock());
        WindowState& s = state();
        WindowRecord* r = record(window);
        // The presenter is moved out so that finish() runs after the lock is released.
        presenter = std::move(r->presenter);
        if (WindowRecord* parent = record(r->parent))
            std::erase(parent->children, window);
        // The window joins its children so one loop clears focus, foreground, queued messages,
        // text and records for all of them.
        children.push_back(window);
        for (HWND gone : children) {
            if (s.focus == gone)
                s.focus = nullptr;
            if (s.foreground == gone)
                s.foreground = nullptr;
            // Posted messages addressed to a destroyed window are removed from the queue.
            std::erase_if(s.queue, [&](const WindowState::Posted& p) { return p.msg.hwnd == gone; });
            if (WindowRecord* c = record(gone))
                wipe(c->text);
            s.windows.erase(gone);
        }
    }
    if (presenter)
        presenter->finish();
    return true;
}

int messageBox(HWND, const std::string& text, const std::string& caption, uint32_t flags) {
    auto presenter = presenterFor({true, 0}, "message box \"" + caption + "\"");
    // Without a presenter, the box answers at once with its escape answer.
    if (!presenter)
        return escapeAnswer(flags);
    const std::vector<std::string> description{
        "HELLO 1", "MESSAGEBOX " + hex(flags) + " " + quote(caption) + " " + quote(text), "SHOW center"};
    PresenterEvent event;
    std::string why;
    // The escape answer stands unless the presenter reports a button the box has.
    int answer = escapeAnswer(flags);
    if (!presenter->show(description, &event, &why)) {
        diagnose("message box \"" + caption + "\": " + why + "; it counts as cancelled");
    } else {
        const uint32_t quietLimit = modalTimeoutMs();
        uint64_t deadline = tickCountMs() + quietLimit;
        for (;;) {
            if (!nextBefore(*presenter, deadline, &event)) {
                diagnose("message box \"" + caption + "\": the presenter reported nothing for " +
                         seconds(quietLimit) + "; it counts as cancelled");
                break;
            }
            // Each report restarts the quiet period.
            deadline = tickCountMs() + quietLimit;
            if (!numbersInRange(event)) {
                diagnose("message box \"" + caption + "\": the presenter reported a number out of range; "
                         "the report is ignored");
            } else if (event.kind == PresenterEvent::Result || event.kind == PresenterEvent::Command) {
                // A button the box does not have is ignored, and waiting goes on.
                if (hasButton(flags, event.id)) {
                    answer = static_cast<int>(event.id);
                    break;
                }
                diagnose("message box \"" + caption + "\": the presenter answered with button " +
                         std::to_string(event.id) + ", which the box does not have; the answer is ignored");
            }
            // Close keeps the escape answer.
            if (event.kind == PresenterEvent::Close)
                break;
            if (event.kind == PresenterEvent::Ended) {
                diagnose("message box \"" + caption + "\": the presenter ended; it counts as cancelled");
                break;
            }
            wipe(event.text);
        }
    }
    // finish runs on every path once a presenter was obtained.
    presenter->finish();
    return answer;
}

}  // namespace platform
