/*
 * Turns MB_* flag bits into a MessageBoxKind. The low four bits pick the button set and the Escape
 * answer, bits 4–7 pick the icon, bits 8–11 pick the default button, and either top-most bit sets
 * topmost. An unknown button code gives a lone OK button, and an unknown icon code gives no icon.
 */
#include "message_box_kind.h"

namespace presenter {

namespace {

constexpr uint32_t MB_TYPEMASK = 0x0F;
constexpr uint32_t MB_ICONMASK = 0xF0;
constexpr uint32_t MB_DEFMASK = 0xF00;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
constexpr uint32_t MB_TOPMOST = 0x40000;

} // namespace

MessageBoxKind messageBoxKind(uint32_t flags)
{
    const MessageBoxButton ok{IDOK, "OK"}, cancel{IDCANCEL, "Abbrechen"}, abort{IDABORT, "&Abbrechen"},
        retry{IDRETRY, "&Wiederholen"}, ignore{IDIGNORE, "&Ignorieren"}, yes{IDYES, "&Ja"}, no{IDNO, "&Nein"},
        tryAgain{IDTRYAGAIN, "&Wiederholen"}, cont{IDCONTINUE, "&Weiter"};
    MessageBoxKind kind;
    switch (flags & MB_TYPEMASK) {
    case 1: kind.buttons = {ok, cancel}; kind.escapeId = IDCANCEL; break;
    case 2: kind.buttons = {abort, retry, ignore}; break;
    case 3: kind.buttons = {yes, no, cancel}; kind.escapeId = IDCANCEL; break;
    case 4: kind.buttons = {yes, no}; break;
    case 5: kind.buttons = {retry, cancel}; kind.escapeId = IDCANCEL; break;
    case 6: kind.buttons = {cancel, tryAgain, cont}; kind.escapeId = IDCANCEL; break;
    default: kind.buttons = {ok}; kind.escapeId = IDOK; break;
    }
    // Bits 8–11 give the index of the default button: flags 0x104 (Yes/No with the second as
    // default) give 1, which is No. An index past the set, such as 2 with Yes/No, falls back to
    // the first button.
    const size_t def = (flags & MB_DEFMASK) >> 8;
    kind.defaultIndex = def < kind.buttons.size() ? def : 0;
    switch (flags & MB_ICONMASK) {
    case 0x10: kind.icon = MessageIcon::Error; break;
    case 0x20: kind.icon = MessageIcon::Question; break;
    case 0x30: kind.icon = MessageIcon::Warning; break;
    case 0x40: kind.icon = MessageIcon::Information; break;
    default: kind.icon = MessageIcon::None; break;
    }
    kind.topmost = (flags & (MB_SYSTEMMODAL | MB_TOPMOST)) != 0;
    return kind;
}

} // namespace presenter
