#include "message_box_spec.h"

namespace presenter {

namespace {

constexpr uint32_t MB_TYPEMASK = 0x0F;
constexpr uint32_t MB_ICONMASK = 0xF0;
constexpr uint32_t MB_DEFMASK = 0xF00;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
constexpr uint32_t MB_TOPMOST = 0x40000;

} // namespace

MessageBoxSpec messageBoxSpec(uint32_t flags)
{
    const MessageBoxButton ok{IDOK, "OK"}, cancel{IDCANCEL, "Abbrechen"}, abort{IDABORT, "&Abbrechen"},
        retry{IDRETRY, "&Wiederholen"}, ignore{IDIGNORE, "&Ignorieren"}, yes{IDYES, "&Ja"}, no{IDNO, "&Nein"},
        tryAgain{IDTRYAGAIN, "&Wiederholen"}, cont{IDCONTINUE, "&Weiter"};
    MessageBoxSpec spec;
    switch (flags & MB_TYPEMASK) {
    case 1: spec.buttons = {ok, cancel}; spec.escapeId = IDCANCEL; break;
    case 2: spec.buttons = {abort, retry, ignore}; break;
    case 3: spec.buttons = {yes, no, cancel}; spec.escapeId = IDCANCEL; break;
    case 4: spec.buttons = {yes, no}; break;
    case 5: spec.buttons = {retry, cancel}; spec.escapeId = IDCANCEL; break;
    case 6: spec.buttons = {cancel, tryAgain, cont}; spec.escapeId = IDCANCEL; break;
    default: spec.buttons = {ok}; spec.escapeId = IDOK; break;
    }
    const size_t def = (flags & MB_DEFMASK) >> 8;
    spec.defaultIndex = def < spec.buttons.size() ? def : 0;
    switch (flags & MB_ICONMASK) {
    case 0x10: spec.icon = MessageIcon::Error; break;
    case 0x20: spec.icon = MessageIcon::Question; break;
    case 0x30: spec.icon = MessageIcon::Warning; break;
    case 0x40: spec.icon = MessageIcon::Information; break;
    default: spec.icon = MessageIcon::None; break;
    }
    spec.topmost = (flags & (MB_SYSTEMMODAL | MB_TOPMOST)) != 0;
    return spec;
}

} // namespace presenter
