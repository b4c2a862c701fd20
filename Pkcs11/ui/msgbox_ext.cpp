/*
 * A modal warning built from template 113 with a "do not show again" check box, and the start-up
 * warning that uses it together with the user setting "ReaderWarning". onInit sets the caption and
 * text, attaches the check box and OK, then runs the shared opening steps; onCommand captures the
 * box state only on OK.
 */
#include "ui/msgbox_ext.h"

#include <strings.h>

#include "support/konfigurator.h"
#include "support/vex_exception.h"
#include "ui/dialog_templates.h"

namespace {

// No position key, so the box stays centred; not top-most, foreground keeper on, no key
// discarding.
const DialogTraits MESSAGE_TRAITS{nullptr, "verify", false, true, false};

}  // namespace

MsgBoxExt::MsgBoxExt(const char* text, const char* caption)
    : m_steps(MESSAGE_TRAITS),
      m_text(text != nullptr ? text : ""),
      m_caption(caption != nullptr ? caption : "") {}

MsgBoxExt::~MsgBoxExt() {
    destroyOwnWindow();
}

intptr_t MsgBoxExt::run(HWND owner) {
    return runModal(IDD_MESSAGE_CHECKBOX, owner);
}

bool MsgBoxExt::onInit() {
    m_steps.setIcon(m_hWnd);
    platform::setWindowText(m_hWnd, m_caption.text());
    platform::setDlgItemText(m_hWnd, IDC_TEXT, m_text.text());
    attachControl(m_checkBox, m_hWnd, IDC_DO_NOT_SHOW);
    attachControl(m_ok, m_hWnd, platform::IDOK);
    m_steps.afterControls(m_hWnd);
    return VDialog::onInit();
}

// The box state is read before endDialog while the control still exists; OK never reaches the base
// handler.
LRESULT MsgBoxExt::onCommand(uint32_t code, uint32_t id, HWND control) {
    if (id == platform::IDOK) {
        m_doNotShowAgain = m_checkBox.isChecked();
        endDialog(platform::IDOK);
        return 0;
    }
    // Cancel forgets the choice and is then handled by VDialog.
    if (id == platform::IDCANCEL)
        m_doNotShowAgain = false;
    return VDialog::onCommand(code, id, control);
}

LRESULT MsgBoxExt::onDestroy() {
    m_steps.closing(m_hWnd);
    return 0;
}

bool showNoReaderWarning(HWND owner) {
    try {
        std::string value;
        // Skipped only when the read returns 0 and the value is "No" in any case ("no", "NO"); a
        // missing value shows the warning.
        if (getConfiguration(getKonfigurator(), SECTION_USER, {cfgKey("ReaderWarning"), cfgText(&value)}) ==
                0 &&
            strcasecmp(value.c_str(), "No") == 0) {
            return false;
        }
    } catch (const Vex::CException&) {
        // Unreadable settings: the warning is shown.
    }
    MsgBoxExt box("Es konnte kein geeignetes Smartcard Terminal gefunden werden.", "Warnung !");
    box.run(owner);
    // A failed write is ignored: the warning still counts as shown and will appear again next
    // time.
    if (box.doNotShowAgain()) {
        try {
            VString no("No");
            setConfiguration(getKonfigurator(), SECTION_USER, {cfgKey("ReaderWarning"), cfgVString(&no)});
        } catch (const Vex::CException&) {
        }
    }
    return true;
}
