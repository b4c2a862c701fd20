/*
 * Modeless notices shown during PIN-pad entry and PIN-pad change: the base class creates the
 * window without owner and runs the closing steps on destroy, and the two derived classes fill
 * their texts in onInit. After create, the caller can update the asterisk field and, for changes,
 * the step label. These update calls do nothing while no window exists.
 */
#include "ui/pinpad_notices.h"

#include "ui/dialog_templates.h"

namespace {

// The largest count setStarCount will show; larger counts leave the field unchanged.
constexpr int MOST_STARS = 19;
// Both notices remember their position and stay top-most, with no foreground keeper and no key
// discarding, since they take no input.
const DialogTraits VERIFY_NOTICE{"Verify Dialog", "verify", true, false, false};
const DialogTraits CHANGE_NOTICE{"Change Dialog", "change", true, false, false};

// Null becomes "Unbekannt" or an empty string; trimming comes after, so a text of only blanks ends
// empty rather than "Unbekannt".
void trimmedOrUnknown(VString& target, const char* text, bool unknownWhenMissing) {
    target.assign(text != nullptr ? text : (unknownWhenMissing ? "Unbekannt" : ""));
    target.trimLeft();
    target.trimRight();
}

}  // namespace

PinPadNotice::~PinPadNotice() {
    destroyOwnWindow();
}

// No owner window; when creation fails m_hWnd stays null and the update calls are ignored.
bool PinPadNotice::create(int templateId) {
    return createModeless(templateId, nullptr) != nullptr;
}

void PinPadNotice::setStarCount(int count) {
    if (m_hWnd == nullptr || count > MOST_STARS)
        return;
    // Example: 3 shows "***"; 0 or a negative count empties the field; 20 returns before anything
    // is written.
    platform::setDlgItemText(m_hWnd, IDC_STARS, std::string(count > 0 ? static_cast<size_t>(count) : 0, '*'));
}

// The closing steps run while the window handle is still valid.
LRESULT PinPadNotice::onDestroy() {
    m_steps.closing(m_hWnd);
    return 0;
}

VerifyDialogSecure::VerifyDialogSecure(const char* readerName, const char* cardName, const char* cardNumber,
                                       const PinDescriptor& pin, bool variableLength)
    : PinPadNotice(VERIFY_NOTICE),
      m_kind(pin[PinDescriptor::Kind]),
      m_minimum(pin[PinDescriptor::MinLength]),
      m_maximum(pin[PinDescriptor::MaxLength]),
      m_variable(variableLength) {
    // A missing reader name shows blank, while a missing card name or number shows "Unbekannt".
    trimmedOrUnknown(m_readerName, readerName, false);
    trimmedOrUnknown(m_cardName, cardName, true);
    trimmedOrUnknown(m_cardNumber, cardNumber, true);
}

std::string VerifyDialogSecure::noticeText(uint32_t kind, uint32_t minimum, uint32_t maximum,
                                           bool variableLength) {
    std::string text =
        minimum == maximum
            ? formatText("Bitte geben Sie Ihre %dstellige\n%s am PINPad des\nSmartcard Terminals ein",
                         static_cast<int>(minimum), pinKindName(kind))
            : formatText("Bitte geben Sie Ihre %d-%dstellige\n%s am PINPad des\nSmartcard Terminals ein",
                         static_cast<int>(minimum), static_cast<int>(maximum), pinKindName(kind));
    // Example: minimum and maximum 6 with fixed length end in "Terminals ein."; with variable
    // length the text continues " und" and asks the user to confirm with OK.
    return text + (variableLength ? " und\nschließen Sie die Eingabe mit OK ab." : ".");
}

bool VerifyDialogSecure::onInit() {
    m_steps.setIcon(m_hWnd);
    platform::setDlgItemText(m_hWnd, IDC_READER_NAME, m_readerName.text());
    platform::setDlgItemText(m_hWnd, IDC_CARD_NAME, m_cardName.text());
    platform::setDlgItemText(m_hWnd, IDC_CARD_NUMBER, m_cardNumber.text());
    platform::setDlgItemText(m_hWnd, IDC_TEXT, noticeText(m_kind, m_minimum, m_maximum, m_variable));
    m_steps.afterControls(m_hWnd);
    return VDialog::onInit();
}

ChangeDialog::ChangeDialog(const PinDescriptor& pin, bool variableLength)
    : PinPadNotice(CHANGE_NOTICE),
      m_kind(pin[PinDescriptor::Kind]),
      m_minimum(pin[PinDescriptor::MinLength]),
      m_maximum(pin[PinDescriptor::MaxLength]),
      m_variable(variableLength) {}

// Null text empties the label; without a window the call does nothing.
void ChangeDialog::setPromptLine(const char* text) {
    if (m_hWnd != nullptr)
        platform::setDlgItemText(m_hWnd, IDC_PROMPT, text != nullptr ? text : "");
}

std::string ChangeDialog::noticeText(uint32_t kind, uint32_t minimum, uint32_t maximum, bool variableLength) {
    std::string text =
        minimum == maximum
            ? formatText(
                  "Bitte ändern Sie Ihre %s\nam PINPad des Smartcard Terminals\nauf einen %dstelligen Wert.",
                  pinKindName(kind), static_cast<int>(minimum))
            : formatText(
                  "Bitte ändern Sie Ihre %s\nam PINPad des Smartcard Terminals\nauf einen %d-%dstelligen "
                  "Wert.",
                  pinKindName(kind), static_cast<int>(minimum), static_cast<int>(maximum));
    // Variable length adds a line asking to confirm each entry with OK; fixed length leaves the
    // text unchanged.
    return variableLength ? text + "\nSchließen Sie jede Eingabe mit OK ab." : text;
}

// The asterisk field is not set here and starts empty from the template.
bool ChangeDialog::onInit() {
    m_steps.setIcon(m_hWnd);
    platform::setDlgItemText(m_hWnd, IDC_TEXT, noticeText(m_kind, m_minimum, m_maximum, m_variable));
    m_steps.afterControls(m_hWnd);
    return VDialog::onInit();
}
