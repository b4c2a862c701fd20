// The German message the card holder sees after a PIN operation failed (wrong PIN with
// the tries left, blocked PIN, time-out, cancel, differing new PINs).
#pragma once

#include <string>

#include "card/card_result.h"

// The text for `result`; empty for results without a message.
std::string pinErrorText(CardResult result);

// Drops the keyboard messages queued for the calling thread, then shows the message for
// `result` in an error box captioned "Fehler !" without owner: system-modal when
// "MakeDialogsStayOnTop" is YES, task-modal otherwise. Nothing is shown for a silent call
// or a result without a message. Returns whether a box was shown.
bool showPinErrorMessage(CardResult result);
