/*
 * Binds a wrapper to a dialog's control by number, running the wrapper's onInit.
 */
#include "ui/vcontrols.h"

bool attachControl(VWindow& wrapper, HWND dialog, int id) {
    HWND control = platform::getDlgItem(dialog, id);
    return control != nullptr && wrapper.attach(control, true);
}
