// Buttons, default button, Escape answer and icon of a message box, from the
// MB_* flags the module passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace presenter {

inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
                     IDTRYAGAIN = 10, IDCONTINUE = 11;

enum class MessageIcon { None, Error, Question, Warning, Information };

struct MessageBoxButton {
    int id;
    std::string label; // German, '&' marks the access key
};

struct MessageBoxKind {
    std::vector<MessageBoxButton> buttons;
    size_t defaultIndex = 0;
    int escapeId = 0; // answer of Escape and the close box; 0: neither is possible
    MessageIcon icon = MessageIcon::None;
    bool topmost = false; // MB_SYSTEMMODAL or MB_TOPMOST
};

MessageBoxKind messageBoxKind(uint32_t flags);

} // namespace presenter
