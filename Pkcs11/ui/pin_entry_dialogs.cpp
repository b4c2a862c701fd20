/*
 * Keyboard PIN entry and PIN change dialogs, plus the check of a new PIN against its confirmation
 * that the PUK dialog also uses. Each dialog sets its text or caption in onInit, attaches its
 * controls, limits the edits to the maximum length and runs the shared opening steps; onCommand
 * validates on OK and keeps the dialog open after clearing the offending field, so endDialog(IDOK)
 * runs only with valid values in the result blocks. Cancel empties those blocks before the base
 * handler closes the dialog.
 */
#include "ui/pin_entry_dialogs.h"

#include <cstring>

#include "ui/dialog_templates.h"

namespace {

// Both remember their position and stay top-most with a foreground keeper; only entry discards
// keys already queued.
const DialogTraits SOFTWARE_VERIFY{"Verify Dialog", "verify", true, true, true};
const DialogTraits SOFTWARE_CHANGE{"Change Dialog", "change", true, true, false};

// Equal only for the same length and bytes; two empty blocks compare equal, which is why emptiness
// is checked separately.
bool same(const VMemoryBlock& a, const VMemoryBlock& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool acceptNewPinPair(HWND dialog, uint32_t minimum, VMemoryBlock& newPin) {
    VMemoryBlock confirmation;
    readSecretText(dialog, IDC_NEW_PIN, newPin);
    readSecretText(dialog, IDC_CONFIRM_PIN, confirmation);
    // An empty or mismatched pair clears only the confirmation field and focuses it; the new PIN
    // field keeps its text.
    if (newPin.empty() || confirmation.empty() || !same(newPin, confirmation)) {
        clearAndFocus(dialog, IDC_CONFIRM_PIN);
        newPin.allocate(0);
        return false;
    }
    // Example: minimum 6 and "1234" typed twice pass the first test but fail here, so both fields
    // are cleared and focus returns to the new PIN.
    if (newPin.size() < minimum) {
        platform::setDlgItemText(dialog, IDC_CONFIRM_PIN, "");
        clearAndFocus(dialog, IDC_NEW_PIN);
        newPin.allocate(0);
        return false;
    }
    return true;
}

SoftwarePinDialog::SoftwarePinDialog(const PinDescriptor& pin)
    : m_steps(SOFTWARE_VERIFY),
      m_kind(pin[PinDescriptor::Kind]),
      m_minimum(pin[PinDescriptor::MinLength]),
      m_maximum(pin[PinDescriptor::MaxLength]) {}

SoftwarePinDialog::~SoftwarePinDialog() {
    destroyOwnWindow();
}

intptr_t SoftwarePinDialog::run(HWND owner) {
    return runModal(IDD_VERIFY_SOFTWARE, owner);
}

// Example: minimum 6 and maximum 6 give "6stellige", minimum 4 and maximum 8 give "4-8stellige",
// followed by the name of the PIN kind.
std::string SoftwarePinDialog::promptText(uint32_t kind, uint32_t minimum, uint32_t maximum) {
    return minimum == maximum
               ? formatText("Bitte geben Sie Ihre %dstellige\n%s ein.", static_cast<int>(minimum),
                            pinKindName(kind))
               : formatText("Bitte geben Sie Ihre %d-%dstellige\n%s ein.", static_cast<int>(minimum),
                            static_cast<int>(maximum), pinKindName(kind));
}

bool SoftwarePinDialog::onInit() {
    m_steps.setIcon(m_hWnd);
    platform::setDlgItemText(m_hWnd, IDC_TEXT, promptText(m_kind, m_minimum, m_maximum));
    attachControl(m_edit, m_hWnd, IDC_PIN);
    attachControl(m_ok, m_hWnd, platform::IDOK);
    attachControl(m_cancel, m_hWnd, platform::IDCANCEL);
    // The edit stops taking characters at the maximum, so on OK only the minimum still needs
    // checking.
    m_edit.limitText(static_cast<int>(m_maximum));
    m_steps.afterControls(m_hWnd);
    return VDialog::onInit();
}

LRESULT SoftwarePinDialog::onCommand(uint32_t code, uint32_t id, HWND control) {
    if (id == platform::IDOK) {
        readSecretText(m_hWnd, IDC_PIN, m_pin);
        // Too short: the block is emptied and the field cleared, and the dialog stays open.
        if (m_pin.size() < m_minimum) {
            m_pin.allocate(0);
            clearAndFocus(m_hWnd, IDC_PIN);
            return 0;
        }
        endDialog(platform::IDOK);
        return 0;
    }
    if (id == platform::IDCANCEL)
        m_pin.allocate(0);
    return VDialog::onCommand(code, id, control);
}

LRESULT SoftwarePinDialog::onDestroy() {
    m_steps.closing(m_hWnd);
    return 0;
}

changeDialog::changeDialog(uint32_t currentMinimum, uint32_t newMinimum, uint32_t currentMaximum,
                           uint32_t newMaximum)
    : m_steps(SOFTWARE_CHANGE),
      m_currentMinimum(currentMinimum),
      m_newMinimum(newMinimum),
      m_currentMaximum(currentMaximum),
      m_newMaximum(newMaximum) {}

changeDialog::~changeDialog() {
    destroyOwnWindow();
}

intptr_t changeDialog::run(HWND owner) {
    return runModal(IDD_CHANGE_SOFTWARE, owner);
}

// Names only the length range of the current PIN; the new PIN range is enforced through the edit
// limits and acceptNewPinPair.
std::string changeDialog::captionText(uint32_t currentMinimum, uint32_t currentMaximum) {
    return currentMinimum == currentMaximum
               ? formatText("Bitte ändern Sie Ihre %dstellige PIN", static_cast<int>(currentMinimum))
               : formatText("Bitte ändern Sie Ihre %d-%dstellige PIN", static_cast<int>(currentMinimum),
                            static_cast<int>(currentMaximum));
}

bool changeDialog::onInit() {
    m_steps.setIcon(m_hWnd);
    platform::setWindowText(m_hWnd, captionText(m_currentMinimum, m_currentMaximum));
    attachControl(m_currentEdit, m_hWnd, IDC_CURRENT_PIN);
    attachControl(m_newEdit, m_hWnd, IDC_NEW_PIN);
    attachControl(m_confirmEdit, m_hWnd, IDC_CONFIRM_PIN);
    attachControl(m_ok, m_hWnd, platform::IDOK);
    attachControl(m_cancel, m_hWnd, platform::IDCANCEL);
    m_currentEdit.limitText(static_cast<int>(m_currentMaximum));
    m_newEdit.limitText(static_cast<int>(m_newMaximum));
    m_confirmEdit.limitText(static_cast<int>(m_newMaximum));
    m_steps.afterControls(m_hWnd);
    return VDialog::onInit();
}

// The new pair is checked first; when it fails the current PIN is not read at all.
LRESULT changeDialog::onCommand(uint32_t code, uint32_t id, HWND control) {
    if (id == platform::IDOK) {
        if (!acceptNewPinPair(m_hWnd, m_newMinimum, m_newPin))
            return 0;
        readSecretText(m_hWnd, IDC_CURRENT_PIN, m_currentPin);
        // A short current PIN empties both blocks, because the already accepted new PIN must not
        // survive into a retry; only the current field is cleared.
        if (m_currentPin.size() < m_currentMinimum) {
            m_newPin.allocate(0);
            m_currentPin.allocate(0);
            clearAndFocus(m_hWnd, IDC_CURRENT_PIN);
            return 0;
        }
        endDialog(platform::IDOK);
        return 0;
    }
    if (id == platform::IDCANCEL) {
        m_newPin.allocate(0);
        m_currentPin.allocate(0);
    }
    return VDialog::onCommand(code, id, control);
}

LRESULT changeDialog::onDestroy() {
    m_steps.closing(m_hWnd);
    return 0;
}
