// What a template control is, from its window class and style word.
#pragma once

#include <cstdint>
#include <string_view>

namespace presenter {

// Window style bits shared by all controls and dialogs.
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;

inline constexpr uint32_t BS_TYPEMASK = 0x0F;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x01;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x03;
inline constexpr uint32_t BS_AUTO3STATE = 0x06;
inline constexpr uint32_t BS_GROUPBOX = 0x07;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x09;

inline constexpr uint32_t ES_PASSWORD = 0x0020;
inline constexpr uint32_t ES_READONLY = 0x0800;
inline constexpr uint32_t ES_NUMBER = 0x2000;

inline constexpr uint32_t SS_TYPEMASK = 0x1F;
inline constexpr uint32_t SS_CENTER = 0x01;
inline constexpr uint32_t SS_RIGHT = 0x02;
inline constexpr uint32_t SS_ICON = 0x03;
inline constexpr uint32_t SS_SIMPLE = 0x0B;
inline constexpr uint32_t SS_LEFTNOWORDWRAP = 0x0C;
inline constexpr uint32_t SS_BITMAP = 0x0E;
inline constexpr uint32_t SS_ETCHEDHORZ = 0x10;
inline constexpr uint32_t SS_ETCHEDVERT = 0x11;
inline constexpr uint32_t SS_ETCHEDFRAME = 0x12;
inline constexpr uint32_t SS_NOPREFIX = 0x80;
inline constexpr uint32_t SS_SUNKEN = 0x1000;

enum class ControlKind {
    PushButton,
    CheckBox,
    GroupBox,
    Edit,
    Text,      // static text: left, centred or right, word-wrapped
    Frame,     // static rectangle or frame without text
    Icon,      // static icon or bitmap
    Unknown,
};

enum class TextAlign { Left, Centre, Right };

struct ControlTraits {
    ControlKind kind = ControlKind::Unknown;
    TextAlign align = TextAlign::Left;
    bool wordWrap = true;
    bool sunken = false;         // SS_SUNKEN or WS_BORDER: a value field
    bool defaultButton = false;
    bool autoCheck = false;      // toggles itself when clicked
    bool masked = false;         // edit shows masking characters
    bool digitsOnly = false;     // edit accepts digits only
    bool readOnly = false;
    bool mnemonics = true;       // '&' marks an access key
};

// The class is a name (BUTTON, EDIT, STATIC, any letter case) or the
// predefined class atom (0x0080 button, 0x0081 edit, 0x0082 static).
ControlTraits classifyControl(std::string_view windowClass, uint32_t style);

} // namespace presenter
