/*
 * Picks at most one window: none while a reader is free, the busy box when readers exist but all
 * are taken, and otherwise the no-reader dialog unless the start is silent.
 */
#include "cryptoki/reader_warnings.h"

#include "platform/window.h"
#include "ui/msgbox_ext.h"

bool warnAboutReaders(int32_t freeReaders, int32_t busyReaders, bool busyWarning, bool silent, void* parentWindow) {
    if (freeReaders > 0) return false;
    auto owner = static_cast<platform::HWND>(parentWindow);
    // Busy readers come first, so with busyWarning off nothing is shown, even when the start is
    // not silent.
    if (busyReaders > 0) {
        if (!busyWarning) return false;
        platform::messageBox(owner,
                             "Das Smartcard Terminal wird durch eine andere Applikation belegt. Bitte schließen Sie "
                             "diese und führen die Operation erneut aus.",
                             "Warnung !", platform::MB_OK | platform::MB_ICONWARNING | platform::MB_TASKMODAL);
        return true;
    }
    if (silent) return false;
    return showNoReaderWarning(owner);
}
