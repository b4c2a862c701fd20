/*
 * Implements the dialog object on top of VWindow. runModal and createModeless give the layer the
 * application's resource instance, a template number, sharedProc as the dialog procedure and the
 * object itself as the parameter, which sharedProc binds on WM_INITDIALOG. Commands 1 and 2 go
 * through onOK and onCancel, and close sends a modal dialog down the same cancel path.
 */
#include "ui/vdialog.h"

#include "ui/vapplication.h"

bool VDialog::close(bool) {
    using namespace platform;
    if (m_hWnd == nullptr || !isWindow(m_hWnd))
        return true;
    // Posting the command instead of ending the dialog lets onCancel run and refuse; close returns
    // false because the dialog still exists when it returns.
    if (m_modal) {
        if (HWND cancel = getDlgItem(m_hWnd, IDCANCEL)) {
            postMessage(m_hWnd, WM_COMMAND, makeWParam(IDCANCEL, 0), reinterpret_cast<LPARAM>(cancel));
        } else {
            endDialog(IDCANCEL);
        }
        return false;
    }
    destroyWindow(m_hWnd);
    return true;
}

LRESULT VDialog::onCommand(uint32_t, uint32_t id, HWND) {
    if (id == platform::IDOK) {
        if (onOK())
            endDialog(platform::IDOK);
        // Answers 0 even when onOK refuses, so sharedProc does not pass the command on to the
        // default dialog processing.
        return 0;
    }
    if (id == platform::IDCANCEL) {
        if (onCancel())
            endDialog(platform::IDCANCEL);
        return 0;
    }
    return V_NOT_HANDLED;
}

bool VDialog::endDialog(intptr_t result) {
    return m_hWnd != nullptr && platform::isWindow(m_hWnd) && platform::endDialog(m_hWnd, result);
}

intptr_t VDialog::runModal(int templateId, HWND owner) {
    m_modal = true;
    // Focus is saved before the run and given back afterwards, but only when that window still
    // exists.
    HWND focus = platform::getFocus();
    const intptr_t result =
        platform::dialogBoxParam(VApplication::instance()->resourceInstance(), templateId, owner,
                                 &VWindow::sharedProc, reinterpret_cast<LPARAM>(this));
    if (focus != nullptr && platform::isWindow(focus))
        platform::setFocus(focus);
    return result;
}

intptr_t VDialog::runModal(int templateId, VWindow* owner) {
    HWND ownerWindow = owner != nullptr ? owner->handle() : nullptr;
    const intptr_t result = runModal(templateId, ownerWindow);
    if (ownerWindow != nullptr && platform::isWindow(ownerWindow)) {
        platform::invalidateRect(ownerWindow, nullptr, true);
        platform::updateWindow(ownerWindow);
    }
    return result;
}

HWND VDialog::createModeless(int templateId, HWND owner) {
    return platform::createDialogParam(VApplication::instance()->resourceInstance(), templateId, owner,
                                       &VWindow::sharedProc, reinterpret_cast<LPARAM>(this));
}

void VDialog::destroyOwnWindow() {
    if (m_hWnd != nullptr && platform::isWindow(m_hWnd))
        platform::destroyWindow(m_hWnd);
}
