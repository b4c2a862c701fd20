// The module's own resources: the dialog templates and the resource icons.
#pragma once

#include "platform/window_template.h"

// Template numbers.
enum : int {
    IDD_VERIFY_PINPAD = 104,
    IDD_CHANGE_PINPAD = 105,
    IDD_VERIFY_SOFTWARE = 106,
    IDD_CHANGE_SOFTWARE = 107,
    IDD_PUK = 108,
    IDD_PUK_NEW_PIN = 109,
    IDD_VERIFY_PINPAD_STARS = 111,
    IDD_CHANGE_PINPAD_STARS = 112,
    IDD_MESSAGE_CHECKBOX = 113,
};

// Control numbers the code addresses.
enum : int {
    IDC_READER_NAME = 1000,
    IDC_CARD_NAME = 1001,
    IDC_CARD_NUMBER = 1002,
    IDC_PUK = 1002,
    IDC_NEW_PIN = 1003,
    IDC_CONFIRM_PIN = 1004,
    IDC_PIN = 1010,
    IDC_STARS = 1010,
    IDC_CURRENT_PIN = 1011,
    IDC_TEXT = 1012,
    IDC_PROMPT = 1013,
    IDC_DO_NOT_SHOW = 1016,
    // Icon controls, numbered so the presenter can tell them apart.
    IDC_LOGO = 1020,
    IDC_WARNING_ICON = 1021,
};

// Resource icons.
enum : int {
    IDI_LOGO = 111,
    IDI_WARNING = 118,
};

// The module's resources (templates and icons); the icon folder is set at process attach.
platform::HINSTANCE moduleResources();
void setModuleIconFolder(const char* folder);
// Every template number, in order (for the gallery and the tests).
extern const int MODULE_TEMPLATE_IDS[9];
