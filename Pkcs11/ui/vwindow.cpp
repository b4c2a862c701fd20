/*
 * Every window object joins the process-wide list when constructed and leaves it when destroyed.
 * The list lets sharedProc accept only live objects as the parameter of WM_NCCREATE or
 * WM_INITDIALOG, where attach binds the object and runs onInit. Later messages find the object by
 * handle through g_lastFound, then the list. Each message goes to the filters, then the virtual
 * handler, then defaultProc when the handler answers V_NOT_HANDLED.
 */
#include "ui/vwindow.h"

#include "ui/vdialog.h"

namespace {

// Trivially destructible: safe while the module unloads.
vwindow_WindowList g_windowList;
// Cache of the last object found; it is cleared whenever that object forgets its window or is
// destroyed, so it never points at a freed object.
VWindow* g_lastFound = nullptr;

}  // namespace

vwindow_WindowList& windowList() {
    return g_windowList;
}

VWindow::VWindow(uint32_t typeCode) : m_rtti(typeCode) {
    g_windowList.append(this);
}

VWindow::~VWindow() {
    g_windowList.remove(this);
    if (g_lastFound == this)
        g_lastFound = nullptr;
    if (m_filters != nullptr) {
        // The filters are only unlinked, not deleted: the list owns none of them.
        while (VLinkedListItem* f = m_filters->first())
            m_filters->remove(f);
        delete m_filters;
    }
    // Detaching and clearing m_hWnd come before destroyWindow: the object has already left the
    // list and no longer holds the handle, so messages sent during destruction reach no handler of
    // this half-destroyed object.
    if (m_hWnd != nullptr && platform::isWindow(m_hWnd)) {
        HWND window = m_hWnd;
        detach();
        m_hWnd = nullptr;
        platform::destroyWindow(window);
    }
}

bool VWindow::close(bool) {
    if (m_hWnd != nullptr)
        platform::destroyWindow(m_hWnd);
    // True when WM_NCDESTROY already cleared m_hWnd through forgetWindow, or when the handle no
    // longer names a window.
    return m_hWnd == nullptr || !platform::isWindow(m_hWnd);
}

VRect VWindow::getCaptionRect() const {
    VRect caption;
    platform::RECT r{};
    const auto style = static_cast<uint32_t>(platform::getWindowLongPtr(m_hWnd, platform::GWL_STYLE));
    // All bits of WS_CAPTION must be set. Example: a window rect running from 100 to 420 across
    // gives the caption {0, 0, 320, 19}.
    if ((style & platform::WS_CAPTION) != platform::WS_CAPTION || !platform::getWindowRect(m_hWnd, &r))
        return caption;
    caption.right = r.right - r.left;
    caption.bottom = 19;  // the caption bar's height in pixels
    return caption;
}

bool VWindow::isDialogKind() const {
    return m_rtti.code() == VRTTI_DIALOG;
}
void VWindow::maximize() {}
void VWindow::minimize() {}
void VWindow::restore() {}
bool VWindow::preTranslateMessage(platform::MSG&) {
    return false;
}

LRESULT VWindow::defaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclassed window goes back to its saved procedure, and a dialog answers 0 as a dialog
    // procedure that did not handle the message. Any other window gets the layer's default.
    if (m_previousProc != nullptr)
        return platform::callWindowProc(m_previousProc, window, message, wParam, lParam);
    if (isDialogKind())
        return 0;  // the dialog manager's own processing follows
    return platform::defWindowProc(window, message, wParam, lParam);
}

LRESULT VWindow::onCommand(uint32_t, uint32_t, HWND) {
    return V_NOT_HANDLED;
}
LRESULT VWindow::onDestroy() {
    return 0;
}
bool VWindow::onPaint(void*) {
    return true;
}
LRESULT VWindow::onSize(uint32_t, int, int) {
    return V_NOT_HANDLED;
}
LRESULT VWindow::onNotify(uint32_t, platform::NMHDR*) {
    return V_NOT_HANDLED;
}
LRESULT VWindow::onReflectedNotify(platform::NMHDR*, LRESULT*) {
    return V_NOT_HANDLED;
}

void VWindow::postNcDestroy() {
    // Runs after forgetWindow, so a deleted object no longer holds the handle.
    if (m_options.isSet(VWINDOW_OPTION_AUTODELETE))
        delete this;
}

bool VWindow::preCreateWindow(platform::CREATESTRUCT&) {
    return true;
}

bool VWindow::onInit() {
    using namespace platform;
    auto style = static_cast<uint32_t>(getWindowLongPtr(m_hWnd, GWL_STYLE));
    if ((style & WS_CHILD) != 0) {
        style = (style | WS_CLIPSIBLINGS) & ~WS_CLIPCHILDREN;
    } else {
        if (getParent(m_hWnd) == nullptr)
            style |= WS_CLIPSIBLINGS;
        // Dialogs with default buttons, check boxes, radio buttons or group boxes keep
        // drawing their children themselves.
        bool buttonStyled = false;
        if (isDialogKind()) {
            for (HWND c = getNextChild(m_hWnd, nullptr); c != nullptr && !buttonStyled;
                 c = getNextChild(m_hWnd, c)) {
                buttonStyled = getClassName(c) == "BUTTON" && (getWindowLongPtr(c, GWL_STYLE) & 0x7) != 0;
            }
        }
        if (!buttonStyled)
            style |= WS_CLIPCHILDREN;
    }
    setWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<intptr_t>(style));
    return true;
}

bool VWindow::attach(HWND window, bool callInit) {
    if (window == nullptr || !platform::isWindow(window))
        return false;
    const auto shared = reinterpret_cast<intptr_t>(&VWindow::sharedProc);
    bool initDue = false;
    // Binding runs only when the handle differs or sharedProc is not yet installed, so a second
    // attach of the same window skips onInit.
    if (m_hWnd != window || platform::getWindowLongPtr(window, procedureSlot()) != shared) {
        m_hWnd = window;
        // The previous procedure is saved only when it is not sharedProc. A dialog created with
        // sharedProc as its procedure therefore keeps m_previousProc null, and defaultProc never
        // calls back into sharedProc.
        if (platform::getWindowLongPtr(window, procedureSlot()) != shared) {
            m_previousProc = reinterpret_cast<platform::WNDPROC>(
                platform::setWindowLongPtr(window, procedureSlot(), shared));
        }
        initDue = true;
    }
    if (initDue && callInit && !onInit()) {
        detach();
        return false;
    }
    return true;
}

void VWindow::detach() {
    if (m_hWnd != nullptr && m_previousProc != nullptr) {
        platform::setWindowLongPtr(m_hWnd, procedureSlot(), reinterpret_cast<intptr_t>(m_previousProc));
    }
    m_previousProc = nullptr;
}

void VWindow::addMessageFilter(VWindowMessageFilter* filter) {
    // The list is created on first use; filters are asked in the order they were added.
    if (m_filters == nullptr)
        m_filters = new VLinkedListManager;
    m_filters->append(filter);
}

void VWindow::forgetWindow() {
    detach();
    m_hWnd = nullptr;
    if (g_lastFound == this)
        g_lastFound = nullptr;
}

bool VWindow::isLive(const VWindow* object) {
    // Compares pointers against the list only, so any pointer to an object not in the list is
    // rejected.
    return object != nullptr && g_windowList.contains(object);
}

VWindow* VWindow::findObject(HWND window) {
    if (window == nullptr)
        return nullptr;
    if (g_lastFound != nullptr && g_lastFound->m_hWnd == window)
        return g_lastFound;
    for (VLinkedListItem* i = g_windowList.first(); i != nullptr; i = i->next()) {
        auto* w = static_cast<VWindow*>(i);
        if (w->m_hWnd == window)
            return g_lastFound = w;
    }
    return nullptr;
}

LRESULT VWindow::sharedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace platform;
    VWindow* object = nullptr;
    // Only the creation messages carry the object pointer, in the create parameters or the dialog
    // parameter. Binding happens here; all later messages look the handle up.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCT*>(lParam);
        object = create != nullptr ? static_cast<VWindow*>(create->createParams) : nullptr;
        if (!isLive(object))
            object = nullptr;
    } else if (message == WM_INITDIALOG) {
        // The initialisation parameter must be a live window object; the module has no
        // property-sheet pages, which would carry the object one level further down.
        object = reinterpret_cast<VWindow*>(lParam);
        if (!isLive(object))
            object = nullptr;
    } else {
        object = findObject(window);
    }

    if (object != nullptr && (message == WM_NCCREATE || message == WM_INITDIALOG)) {
        if (!object->attach(window, true)) {
            // A modal dialog ends with 2 before it shows; a modeless one is destroyed.
            if (object->isDialogKind() && !endDialog(window, IDCANCEL))
                destroyWindow(window);
            return 0;
        }
        g_lastFound = object;
    }

    if (object == nullptr) {
        // An unbound dialog gets 0, the answer of a dialog procedure that leaves the message to
        // the dialog manager.
        if (getClassName(window) == DIALOG_CLASS)
            return 0;
        return defWindowProc(window, message, wParam, lParam);
    }

    if (object->m_filters != nullptr) {
        // The first filter that reports the message handled decides the result; the handlers and
        // defaultProc are skipped.
        for (VLinkedListItem* i = object->m_filters->first(); i != nullptr; i = i->next()) {
            LRESULT result = 0;
            if (static_cast<VWindowMessageFilter*>(i)->filter(window, message, wParam, lParam, &result))
                return result;
        }
    }

    LRESULT result = V_NOT_HANDLED;
    switch (message) {
        case WM_DESTROY:
            object->onDestroy();
            result = 0;
            break;
        case WM_SIZE:
            result = object->onSize(static_cast<uint32_t>(wParam),
                                    static_cast<int>(loWord(static_cast<WPARAM>(lParam))),
                                    static_cast<int>(hiWord(static_cast<WPARAM>(lParam))));
            break;
        case WM_CLOSE:
            object->close(false);
            result = 0;
            break;
        case WM_QUERYENDSESSION:
            // Answers whether close reports the window gone; a modal VDialog only posts its cancel
            // and answers false, which gives 0.
            result = object->close(false) ? 1 : 0;
            break;
        case WM_ENDSESSION:
            object->close(true);
            result = 0;
            break;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header == nullptr)
                break;
            // The control that sent the notification may answer it itself; only when it does not
            // does the parent's onNotify see it.
            if (VWindow* from = findObject(header->hwndFrom)) {
                LRESULT reflected = 0;
                if (from->onReflectedNotify(header, &reflected) != V_NOT_HANDLED) {
                    result = reflected;
                    break;
                }
            }
            result = object->onNotify(static_cast<uint32_t>(header->idFrom), header);
            break;
        }
        case WM_COMMAND:
            result = object->onCommand(hiWord(wParam), loWord(wParam), reinterpret_cast<HWND>(lParam));
            break;
        case WM_NCDESTROY: {
            // The default procedure runs while the binding still stands. Then forgetWindow
            // restores the old procedure and drops the handle, and postNcDestroy may delete the
            // object, so the result is returned at once.
            result = object->defaultProc(window, message, wParam, lParam);
            object->forgetWindow();
            object->postNcDestroy();
            return result;
        }
        default:
            break;
    }
    // A handler answering V_NOT_HANDLED hands the message to defaultProc; any other value, 0
    // included, is final.
    if (result == V_NOT_HANDLED)
        result = object->defaultProc(window, message, wParam, lParam);
    if (message == WM_INITDIALOG && object->isDialogKind()) {
        // Modal dialogs answer 1: the layer then focuses the template's first tab stop.
        auto* dialog = dynamic_cast<VDialog*>(object);
        if (dialog != nullptr && dialog->isModal())
            return 1;
    }
    return result;
}
