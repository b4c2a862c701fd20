/*
 * Maps a dialog template control's window class and style word to the ControlTraits used to build
 * it. The class is upper-cased once, so names match in any letter case and the atom forms match
 * with four or two hex digits. Any other class keeps kind Unknown with the default traits. Within
 * each class, the low type bits of the style pick the kind, and other bits set the flags.
 */
#include "control_kind.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace presenter {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

} // namespace

ControlTraits classifyControl(std::string_view windowClass, uint32_t style)
{
    ControlTraits t;
    const std::string cls = upper(windowClass);
    if (cls == "BUTTON" || cls == "0X0080" || cls == "0X80") {
        const uint32_t type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            t.kind = ControlKind::GroupBox;
        } else if (type >= 2 && type <= BS_AUTO3STATE) {
            t.kind = ControlKind::CheckBox; // check boxes, 3-state boxes and radio buttons
            t.autoCheck = (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE);
        } else if (type == BS_AUTORADIOBUTTON) {
            t.kind = ControlKind::CheckBox;
            t.autoCheck = true;
        } else {
            t.kind = ControlKind::PushButton;
            t.defaultButton = (type == BS_DEFPUSHBUTTON);
        }
    } else if (cls == "EDIT" || cls == "0X0081" || cls == "0X81") {
        t.kind = ControlKind::Edit;
        t.masked = (style & ES_PASSWORD) != 0;
        // Every edit of the product takes a PIN or PUK: a masked edit takes digits only too.
        t.digitsOnly = (style & (ES_NUMBER | ES_PASSWORD)) != 0;
        t.readOnly = (style & ES_READONLY) != 0;
    } else if (cls == "STATIC" || cls == "0X0082" || cls == "0X82") {
        const uint32_t type = style & SS_TYPEMASK;
        // These two flags are set for every static kind, before the kind is chosen.
        t.sunken = (style & (SS_SUNKEN | WS_BORDER)) != 0;
        t.mnemonics = (style & SS_NOPREFIX) == 0;
        if (type == SS_ICON || type == SS_BITMAP) {
            t.kind = ControlKind::Icon;
        } else if ((type >= 4 && type <= 9) || (type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME)) {
            t.kind = ControlKind::Frame;
        } else {
            t.kind = ControlKind::Text;
            // Example: style 0x0081 gives type 0x81 & 0x1F = 1, which is centred text that wraps.
            // The 0x80 bit is SS_NOPREFIX, so mnemonics is false.
            t.align = type == SS_CENTER ? TextAlign::Centre : type == SS_RIGHT ? TextAlign::Right : TextAlign::Left;
            t.wordWrap = !(type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP);
        }
    }
    return t;
}

} // namespace presenter
