/*
 * Turns a card result into the German message for the card holder and shows it in an error box.
 * pinErrorText maps the result to text. showPinErrorMessage first drains typed keys, then shows
 * the text unless the call is silent or there is no text.
 */
#include "reader/pin_messages.h"

#include <winscard.h>

#include <cstdio>

#include "support/call_context.h"
#include "support/library_flags.h"
#include "platform/window.h"
#include "support/direct_settings.h"

std::string pinErrorText(CardResult result) {
    if (result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED))
        return "Zuviele ungültige PINs eingegeben ! Die PIN ist gesperrt.";
    if (result == static_cast<CardResult>(SCARD_E_TIMEOUT)) return "Zeitüberschreitung bei der Eingabe der PIN !";
    if (result == static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER) || result == CARD_E_CANCELLED)
        return "PIN-Eingabe durch Benutzer abgebrochen !";
    if (result == CARD_E_NEW_PIN_MISMATCH) return "Eingaben für neue PIN nicht identisch !";
    // The tries left sit in the low four bits: CARD_WRONG_PIN_BASE with 3 there reads "noch 3
    // Versuch(e)".
    if ((result & 0xFFFF0000u) == CARD_WRONG_PIN_BASE) {
        char text[96];
        std::snprintf(text, sizeof(text), "Ungültige PIN eingegeben ! Sie haben noch %d Versuch(e).",
                      static_cast<int>(result & 0x0Fu));
        return text;
    }
    // Every other result, success included, has no text, so no box is shown for it.
    return "";
}

bool showPinErrorMessage(CardResult result) {
    // Keys typed on the computer keyboard while the terminal had the PIN entry must not
    // land in whatever window comes next.
    platform::MSG msg{};
    // The queue is drained before the silent check, so keys typed during a silent call, or one
    // whose result has no message, are dropped too.
    while (platform::peekMessage(&msg, nullptr, platform::WM_KEYFIRST, platform::WM_KEYLAST, platform::PM_REMOVE)) {
    }
    if (currentCallFlags() & LIB_SILENT) return false;
    const std::string text = pinErrorText(result);
    if (text.empty()) return false;
    const uint32_t modality = isYes("MakeDialogsStayOnTop") ? platform::MB_SYSTEMMODAL : platform::MB_TASKMODAL;
    platform::messageBox(nullptr, text, "Fehler !", platform::MB_OK | platform::MB_ICONERROR | modality);
    return true;
}
