// Shared by the presenter fuzz targets: runs one of the module's dialogs, or a message box,
// through the window layer's modal run with a dialog procedure that ends the dialog on
// any command, the way the module's dialogs do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/window.h"
#include "ui/dialog_templates.h"

namespace fuzz {

inline platform::LRESULT endOnCommand(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                                      platform::LPARAM) {
    switch (message) {
        case platform::WM_INITDIALOG:
            return 1;
        case platform::WM_COMMAND: {
            // What the user typed is read as the module reads it.
            for (platform::HWND c = platform::getNextChild(dialog, nullptr); c != nullptr;
                 c = platform::getNextChild(dialog, c)) {
                std::string text = platform::getWindowText(c);
                std::fill(text.begin(), text.end(), '\0');
            }
            platform::endDialog(dialog, static_cast<intptr_t>(platform::loWord(wParam)));
            return 1;
        }
        case platform::WM_CLOSE:
            platform::endDialog(dialog, platform::IDCANCEL);
            return 1;
        default:
            return 0;
    }
}

// `choice` picks a template of the module (or, past them, a message box with `flags`).
inline void runWindow(uint8_t choice, uint32_t flags) {
    constexpr size_t templates = sizeof MODULE_TEMPLATE_IDS / sizeof MODULE_TEMPLATE_IDS[0];
    const size_t pick = choice % (templates + 1);
    if (pick < templates) {
        platform::dialogBoxParam(moduleResources(), MODULE_TEMPLATE_IDS[pick], nullptr, endOnCommand, 0);
    } else {
        platform::messageBox(nullptr, "Text", "Caption", flags);
    }
}

}  // namespace fuzz
