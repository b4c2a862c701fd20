/*
 * PUK entry dialogs: one reads a PUK alone (template 108), and a variant (template 109) also reads
 * a new PIN and its confirmation. The typed PUK must reach the configured length; it is then
 * packed into a fixed-size block that the caller reads after OK. The variant attaches its extra
 * edits before the base onInit and checks the new PIN pair before the PUK.
 */
#include "ui/puk_dialogs.h"

#include "support/buffer.h"
#include "ui/dialog_templates.h"
#include "ui/pin_entry_dialogs.h"

namespace {

// Position remembered under "PUK Dialog", not top-most, with a foreground keeper.
const DialogTraits PUK_TRAITS{"PUK Dialog", "puk", false, true, false};
// The PUK edit accepts at most 16 characters, while the packed result block always has PACKED_PUK
// bytes.
constexpr int PUK_DIGITS = 16;
constexpr size_t PACKED_PUK = 8;

}  // namespace

pukDialog::pukDialog(uint32_t pukLength) : pukDialog(pukLength, IDD_PUK) {}

// The template number lets the variant reuse the base setup and checks on its own layout.
pukDialog::pukDialog(uint32_t pukLength, int templateId)
    : m_steps(PUK_TRAITS), m_pukLength(pukLength), m_templateId(templateId) {}

pukDialog::~pukDialog() {
    destroyOwnWindow();
}

// Without owner window: the toolkit's empty window object stands for "no owner".
intptr_t pukDialog::run() {
    return runModal(m_templateId, static_cast<VWindow*>(nullptr));
}

bool pukDialog::onInit() {
    m_steps.setIcon(m_hWnd);
    attachControl(m_pukEdit, m_hWnd, IDC_PUK);
    attachControl(m_ok, m_hWnd, platform::IDOK);
    attachControl(m_cancel, m_hWnd, platform::IDCANCEL);
    m_pukEdit.limitText(PUK_DIGITS);
    m_steps.afterControls(m_hWnd);
    return VDialog::onInit();
}

bool pukDialog::acceptPuk() {
    VMemoryBlock typed;
    readSecretText(m_hWnd, IDC_PUK, typed);
    // Example: length 8 with 7 digits typed is refused; an empty entry is refused even when the
    // required length is 0.
    if (typed.size() < m_pukLength || typed.empty()) {
        m_puk.allocate(0);
        clearAndFocus(m_hWnd, IDC_PUK);
        return false;
    }
    // Only the typed digits are read: packing stops at the terminator of the block.
    m_puk.allocate(PACKED_PUK);
    CBuffer::packDigits(typed.text(), m_puk.data());
    return true;
}

void pukDialog::clearResults() {
    m_puk.allocate(0);
}

// OK closes only after acceptPuk succeeds; otherwise the dialog stays open with the PUK field
// cleared.
LRESULT pukDialog::onCommand(uint32_t code, uint32_t id, HWND control) {
    if (id == platform::IDOK) {
        if (acceptPuk())
            endDialog(platform::IDOK);
        return 0;
    }
    if (id == platform::IDCANCEL)
        clearResults();
    return VDialog::onCommand(code, id, control);
}

LRESULT pukDialog::onDestroy() {
    m_steps.closing(m_hWnd);
    return 0;
}

pukDialog_Sealmark::pukDialog_Sealmark(uint32_t newMinimum, uint32_t newMaximum, uint32_t pukLength)
    : pukDialog(pukLength, IDD_PUK_NEW_PIN), m_newMinimum(newMinimum), m_newMaximum(newMaximum) {}

// The extra edits are attached first, so the base onInit's opening steps run after every control
// is in place.
bool pukDialog_Sealmark::onInit() {
    attachControl(m_newEdit, m_hWnd, IDC_NEW_PIN);
    attachControl(m_confirmEdit, m_hWnd, IDC_CONFIRM_PIN);
    m_newEdit.limitText(static_cast<int>(m_newMaximum));
    m_confirmEdit.limitText(static_cast<int>(m_newMaximum));
    return pukDialog::onInit();
}

void pukDialog_Sealmark::clearResults() {
    pukDialog::clearResults();
    m_newPin.allocate(0);
}

LRESULT pukDialog_Sealmark::onCommand(uint32_t code, uint32_t id, HWND control) {
    if (id == platform::IDOK) {
        // Both results are emptied first, so a new PIN accepted on an earlier try whose PUK then
        // failed does not remain; the PUK is read only when the new PIN pair passes.
        clearResults();
        if (acceptNewPinPair(m_hWnd, m_newMinimum, m_newPin) && acceptPuk())
            endDialog(platform::IDOK);
        return 0;
    }
    return pukDialog::onCommand(code, id, control);
}
