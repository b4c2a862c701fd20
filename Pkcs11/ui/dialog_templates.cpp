// The dialog templates of the module, in dialog units, with the German template texts.
#include "ui/dialog_templates.h"

#include "platform/window.h"

namespace {

using namespace platform;
using CC = ControlClass;

// Base style of every template: a modal-framed captioned popup with a system menu, shown at once
// and brought to the foreground when created.
constexpr uint32_t DIALOG_STYLE =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_SETFOREGROUND;
// Adds DS_CENTER; used by the four PIN-pad notices and the message with check box, the templates
// that do not take keyboard input for a secret.
constexpr uint32_t CENTERED = DIALOG_STYLE | DS_CENTER;
// Every secret edit (PIN, new PIN, confirmation, PUK) uses this style: characters are masked, only
// digits are accepted and the text scrolls sideways once it outgrows the field.
constexpr uint32_t PIN_EDIT = ES_PASSWORD | ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr uint32_t OK_BUTTON = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr uint32_t CANCEL_BUTTON = BS_PUSHBUTTON | WS_TABSTOP;
constexpr uint32_t FRAME = BS_GROUPBOX;
constexpr uint32_t LABEL = SS_LEFT;
constexpr uint32_t VALUE = SS_LEFT | SS_SUNKEN;
constexpr uint32_t CENTER_TEXT = SS_CENTER;
constexpr uint32_t ICON = SS_ICON;
constexpr const char* FONT = "MS Sans Serif";

// Icon static of 21 by 20 dialog units whose last field names the resource icon IDI_LOGO; each
// template places one at its own spot.
constexpr DialogControl logo(int16_t x, int16_t y) {
    return {IDC_LOGO, CC::Static, ICON, x, y, 21, 20, "", IDI_LOGO};
}
// The ampersand makes the following letter the mnemonic, so "&Ok" answers to Alt+O and "&Abbruch"
// to Alt+A.
constexpr DialogControl ok(int16_t x, int16_t y) {
    return {IDOK, CC::Button, OK_BUTTON, x, y, 50, 14, "&Ok", 0};
}
constexpr DialogControl cancel(int16_t x, int16_t y) {
    return {IDCANCEL, CC::Button, CANCEL_BUTTON, x, y, 50, 14, "&Abbruch", 0};
}
// Group box with id -1, the number shared by every control the code never addresses.
constexpr DialogControl frame(int16_t x, int16_t y, int16_t cx, int16_t cy) {
    return {-1, CC::Button, FRAME, x, y, cx, cy, "", 0};
}
// Labels are one text line high (8 units) and 60 wide by default; the longer "Bestätigen der PIN:"
// passes 70.
constexpr DialogControl label(const char* text, int16_t x, int16_t y, int16_t cx = 60) {
    return {-1, CC::Static, LABEL, x, y, cx, 8, text, 0};
}

// The three sunken value fields start empty and are filled by VerifyDialogSecure::onInit.
// IDC_CARD_NUMBER has the same number (1002) as IDC_PUK, so the two must never share a template.
const DialogControl VERIFY_PINPAD[] = {
    frame(9, 6, 180, 57),
    label("Terminal:", 18, 18),
    label("Karte:", 18, 31),
    label("Kartennummer:", 18, 44),
    {IDC_READER_NAME, CC::Static, VALUE, 81, 18, 97, 9, "", 0},
    {IDC_CARD_NAME, CC::Static, VALUE, 81, 31, 97, 9, "", 0},
    {IDC_CARD_NUMBER, CC::Static, VALUE, 81, 44, 97, 9, "", 0},
    {IDC_TEXT, CC::Static, CENTER_TEXT, 9, 69, 150, 42,
     "Bitte geben Sie Ihre\nPIN am PINPad des\nSmartcard Terminals ein.", 0},
    logo(165, 72),
};

// Text and logo only; the text is replaced by ChangeDialog::onInit.
const DialogControl CHANGE_PINPAD[] = {
    {IDC_TEXT, CC::Static, CENTER_TEXT, 3, 9, 145, 36,
     "Bitte ändern Sie Ihre\nPIN am PINPad des\nSmartcard Terminals.", 0},
    logo(159, 15),
};

// IDC_PIN is number 1010, like IDC_STARS; no template holds both.
const DialogControl VERIFY_SOFTWARE[] = {
    frame(9, 6, 194, 51),
    {IDC_TEXT, CC::Static, CENTER_TEXT, 25, 25, 113, 20, "Bitte geben Sie Ihre PIN ein:", 0},
    {IDC_PIN, CC::Edit, PIN_EDIT, 149, 29, 38, 12, "", 0},
    ok(7, 65),
    cancel(76, 65),
    logo(182, 63),
};

const DialogControl CHANGE_SOFTWARE[] = {
    frame(9, 6, 153, 28),
    label("alte PIN:", 17, 18),
    {IDC_CURRENT_PIN, CC::Edit, PIN_EDIT, 89, 15, 51, 12, "", 0},
    frame(9, 33, 153, 50),
    label("neue PIN:", 17, 46),
    {IDC_NEW_PIN, CC::Edit, PIN_EDIT, 89, 42, 51, 12, "", 0},
    label("Bestätigen der PIN:", 17, 66, 70),
    {IDC_CONFIRM_PIN, CC::Edit, PIN_EDIT, 89, 63, 49, 12, "", 0},
    ok(9, 93),
    cancel(66, 93),
    logo(129, 90),
};

// The single PUK edit read by pukDialog; its length limit is set in code, not here.
const DialogControl PUK[] = {
    frame(9, 6, 160, 27),
    label("PUK:", 18, 18, 30),
    {IDC_PUK, CC::Edit, PIN_EDIT, 57, 15, 99, 12, "", 0},
    ok(9, 42),
    cancel(78, 42),
    logo(147, 39),
};

// New PIN, its confirmation and the PUK, read by the pukDialog_Sealmark variant.
const DialogControl PUK_NEW_PIN[] = {
    frame(9, 6, 195, 48),
    label("PIN:", 18, 18),
    {IDC_NEW_PIN, CC::Edit, PIN_EDIT, 93, 15, 99, 12, "", 0},
    label("Bestätigen der PIN:", 18, 36, 70),
    {IDC_CONFIRM_PIN, CC::Edit, PIN_EDIT, 93, 33, 99, 12, "", 0},
    frame(9, 54, 195, 27),
    label("PUK:", 18, 66),
    {IDC_PUK, CC::Edit, PIN_EDIT, 93, 63, 99, 12, "", 0},
    ok(9, 90),
    cancel(96, 90),
    logo(183, 84),
};

// Like template 104 with a taller frame holding the IDC_STARS field that setStarCount fills with
// asterisks.
const DialogControl VERIFY_PINPAD_STARS[] = {
    frame(9, 6, 180, 76),
    label("Terminal:", 18, 18),
    label("Karte:", 18, 31),
    label("Kartennummer:", 18, 44),
    {IDC_READER_NAME, CC::Static, VALUE, 78, 18, 97, 9, "", 0},
    {IDC_CARD_NAME, CC::Static, VALUE, 78, 31, 97, 9, "", 0},
    {IDC_CARD_NUMBER, CC::Static, VALUE, 78, 44, 97, 9, "", 0},
    label("PIN:", 18, 64),
    {IDC_STARS, CC::Static, VALUE, 78, 64, 97, 9, "", 0},
    {IDC_TEXT, CC::Static, CENTER_TEXT, 12, 90, 150, 36,
     "Bitte geben Sie Ihre\nPIN am PINPad des\nSmartcard Terminals ein.", 0},
    logo(168, 93),
};

// IDC_PROMPT starts as "Alte PIN:" and is rewritten by ChangeDialog::setPromptLine for each step.
const DialogControl CHANGE_PINPAD_STARS[] = {
    frame(9, 6, 180, 38),
    {IDC_PROMPT, CC::Static, LABEL, 18, 22, 93, 12, "Alte PIN:", 0},
    {IDC_STARS, CC::Static, VALUE, 117, 21, 58, 9, "", 0},
    {IDC_TEXT, CC::Static, CENTER_TEXT, 12, 54, 145, 36,
     "Bitte ändern Sie Ihre\nPIN am PINPad des\nSmartcard Terminals.", 0},
    logo(168, 57),
};

// The message text is empty here and set in MsgBoxExt::onInit; OK is the only button, and the auto
// check box toggles itself when clicked.
const DialogControl MESSAGE_CHECKBOX[] = {
    {IDC_WARNING_ICON, CC::Static, ICON, 12, 10, 21, 20, "", IDI_WARNING},
    {IDC_TEXT, CC::Static, CENTER_TEXT, 42, 14, 198, 20, "", 0},
    {IDC_DO_NOT_SHOW, CC::Button, BS_AUTOCHECKBOX | WS_TABSTOP, 60, 44, 156, 10,
     "Meldung zukünftig nicht mehr anzeigen", 0},
    ok(102, 66),
};

// N is deduced from the array, so the control count cannot drift from the table; every template
// uses the same font at size 8.
template <size_t N>
constexpr DialogTemplate dialog(int id, uint32_t style, int16_t cx, int16_t cy, const char* caption,
                                const DialogControl (&controls)[N]) {
    return {id, style, cx, cy, caption, FONT, 8, controls, N};
}

// Nine templates in the same order as MODULE_TEMPLATE_IDS; template 113 has no caption because
// MsgBoxExt sets it at run time.
const DialogTemplate TEMPLATES[] = {
    dialog(IDD_VERIFY_PINPAD, CENTERED, 202, 111, "PIN-Verifikation", VERIFY_PINPAD),
    dialog(IDD_CHANGE_PINPAD, CENTERED, 187, 51, "Eingabeaufforderung", CHANGE_PINPAD),
    dialog(IDD_VERIFY_SOFTWARE, DIALOG_STYLE, 210, 90, "PIN-Verifikation", VERIFY_SOFTWARE),
    dialog(IDD_CHANGE_SOFTWARE, DIALOG_STYLE, 169, 119, "PIN-Änderung", CHANGE_SOFTWARE),
    dialog(IDD_PUK, DIALOG_STYLE, 181, 65, "Entsperren einer PIN", PUK),
    dialog(IDD_PUK_NEW_PIN, DIALOG_STYLE, 217, 113, "Entsperren einer PIN", PUK_NEW_PIN),
    dialog(IDD_VERIFY_PINPAD_STARS, CENTERED, 202, 129, "PIN-Verifikation", VERIFY_PINPAD_STARS),
    dialog(IDD_CHANGE_PINPAD_STARS, CENTERED, 196, 97, "Eingabeaufforderung", CHANGE_PINPAD_STARS),
    dialog(IDD_MESSAGE_CHECKBOX, CENTERED, 250, 90, nullptr, MESSAGE_CHECKBOX),
};

// Maps each resource icon number to a file name resolved in the icon folder.
const IconResource ICONS[] = {
    {IDI_LOGO, "tesmar-logo.ico"},
    {IDI_WARNING, "tesmar-warning.ico"},
};

// Trivially destructible; the icon folder points into the application object.
ResourceModule g_resources{TEMPLATES, sizeof TEMPLATES / sizeof TEMPLATES[0], ICONS,
                           sizeof ICONS / sizeof ICONS[0], nullptr};

}  // namespace

// The same nine numbers as the IDD_ enum; 110 is not among them.
const int MODULE_TEMPLATE_IDS[9] = {104, 105, 106, 107, 108, 109, 111, 112, 113};

// The address of the resource table serves as the module handle that the template and icon lookups
// are given.
platform::HINSTANCE moduleResources() {
    return &g_resources;
}

// Only the pointer is stored, so the folder text must stay alive while dialogs are shown; until
// this runs the folder is null.
void setModuleIconFolder(const char* folder) {
    g_resources.iconFolder = folder;
}
