/*
 * Dispatches each protocol message to the session's single window. DIALOG or MESSAGEBOX creates it
 * only when none exists, and adopt watches its destruction so window_ is cleared when it goes
 * away. Every other verb is dropped until a window exists. finish runs once, destroying the window
 * before it calls the owner's callback.
 */
#include "session.h"

#include <cstdio>

#include "message_box_window.h"
#include "template_window.h"

namespace presenter {

namespace {

wxString textAt(const Message& m, size_t index)
{
    return index < m.fields.size() ? wxString::FromUTF8(m.fields[index]) : wxString();
}

int intAt(const Message& m, size_t index, int fallback = 0)
{
    const auto n = numberAt(m, index);
    // A missing or non-numeric field yields the fallback; for example, intAt(m, 6, 8) gives an
    // 8-point font when the size field is unreadable.
    return n ? static_cast<int>(*n) : fallback;
}

} // namespace

Session::Session(std::function<void()> onFinished) : onFinished_(std::move(onFinished)) {}

Session::~Session()
{
    destroyWindow();
}

void Session::destroyWindow()
{
    if (window_) {
        // Unbinding first keeps onWindowDestroyed from running for a window this session is itself
        // tearing down.
        window_->Unbind(wxEVT_DESTROY, &Session::onWindowDestroyed, this);
        window_->Destroy();
        window_ = nullptr;
    }
}

void Session::adopt(PresenterWindow* window)
{
    window_ = window;
    // A window that goes away by itself (the desktop session ends) is forgotten;
    // the program still waits for the module's DESTROY or the end of its input.
    window->Bind(wxEVT_DESTROY, &Session::onWindowDestroyed, this);
}

void Session::onWindowDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // The comparison ignores destroy events from child controls that reach this handler.
    if (event.GetEventObject() == window_)
        window_ = nullptr;
}

void Session::finish()
{
    // DESTROY and the end of input can both arrive; the second call does nothing.
    if (finished_)
        return;
    finished_ = true;
    destroyWindow();
    onFinished_();
}

void Session::handle(const Message& m)
{
    const std::string& verb = m.verb;
    if (verb == "HELLO") {
        // A version mismatch is only reported, and the session keeps handling messages.
        if (intAt(m, 0) != 1)
            std::fprintf(stderr, "tesmar-dialog: protocol version %s, expected 1\n",
                         m.fields.empty() ? "?" : m.fields[0].c_str());
        return;
    }
    if (verb == "DESTROY") {
        finish();
        return;
    }
    if (verb == "DIALOG") {
        // A window request is ignored while a window exists or when fields are missing; DIALOG
        // needs seven fields.
        if (window_ || m.fields.size() < 7)
            return;
        adopt(new TemplateWindow(intAt(m, 0), intAt(m, 1), intAt(m, 2), static_cast<uint32_t>(intAt(m, 3)),
                                 textAt(m, 4), templateFont(textAt(m, 5), intAt(m, 6, 8))));
        return;
    }
    if (verb == "MESSAGEBOX") {
        if (window_ || m.fields.size() < 3)
            return;
        adopt(new MessageBoxWindow(static_cast<uint32_t>(intAt(m, 0)), textAt(m, 1), textAt(m, 2),
                                   templateFont("MS Sans Serif", 8)));
        return;
    }
    if (!window_)
        return;
    if (verb == "CONTROL") {
        if (m.fields.size() < 8)
            return;
        // CONTROL applies only to template windows, so a message box ignores it.
        if (auto* dialog = dynamic_cast<TemplateWindow*>(window_))
            dialog->addControl(intAt(m, 0), m.fields[1], static_cast<uint32_t>(intAt(m, 2)), intAt(m, 3),
                               intAt(m, 4), intAt(m, 5), intAt(m, 6), textAt(m, 7));
    } else if (verb == "ICON") {
        // Control id 0 means the window's own icon.
        if (intAt(m, 0) == 0)
            window_->setWindowIcon(textAt(m, 1));
        else
            window_->setControlIcon(intAt(m, 0), textAt(m, 1));
    } else if (verb == "SHOW") {
        // A position is used only when both coordinates read as numbers; otherwise the window is
        // centred.
        if (m.fields.size() >= 2 && numberAt(m, 0) && numberAt(m, 1))
            window_->showAt(wxPoint(intAt(m, 0), intAt(m, 1)));
        else
            window_->showAt(std::nullopt);
    } else if (verb == "SETTEXT") {
        window_->setControlText(intAt(m, 0), textAt(m, 1));
    } else if (verb == "SETCHECK") {
        window_->setCheck(intAt(m, 0), intAt(m, 1) != 0);
    } else if (verb == "LIMIT") {
        window_->setLimit(intAt(m, 0), intAt(m, 1));
    } else if (verb == "ENABLE") {
        window_->enableControl(intAt(m, 0), intAt(m, 1) != 0);
    } else if (verb == "FOCUS") {
        window_->focusControl(intAt(m, 0));
    } else if (verb == "MOVE") {
        window_->moveTo(wxPoint(intAt(m, 0), intAt(m, 1)));
    } else if (verb == "TOPMOST") {
        window_->setTopmost(intAt(m, 0) != 0);
    } else if (verb == "FOREGROUND") {
        window_->bringToForeground();
    }
    // Anything else is a message of a later protocol version: ignored.
}

} // namespace presenter
