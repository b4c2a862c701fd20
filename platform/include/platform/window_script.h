// The scripted presenter: answers the windows of the window layer from a script file
// instead of showing them, and records what was shown. Tests and unattended runs use it;
// the dialog code runs unchanged, driven by the same messages as with the real presenter.
//
// TESMAR_DIALOG_SCRIPT names the script. It is read when the first window is shown (and
// again whenever the variable names another file, or after resetDialogScript). Each
// window shown takes the next block of the script. Lines:
//
//   # comment                  (empty lines are ignored too)
//   dialog <template>          starts the block for a dialog of that template number
//   dialog *                   ... for a dialog of any template
//   msgbox                     ... for a message box
//   type <id> <text>           the user types: the edit's whole text becomes the rest of
//                              the line (possibly empty); like the real presenter the
//                              script keeps only digits in ES_NUMBER edits and cuts the
//                              text to the edit's limit
//   check <id> <0|1>           the user sets a check box
//   press <id>                 the user presses button <id>
//   key enter | key escape     Enter (presses button 1) or Escape (sends command 2)
//   close                      the user presses the close box
//   move <x> <y>               the user moves the window to screen pixels (x, y)
//   result <id>                a message box is answered with button <id>
//   lose-foreground            another program's window becomes the foreground window
//   gain-foreground            the window becomes the foreground window again (a window
//                              manager granted FOREGROUND); otherwise a scripted window
//                              manager refuses every FOREGROUND request
//   sleep <ms>                 waits before the next action
//
// The actions of a block are delivered in order while its window is open: by the modal
// run, and for a modeless window whenever the layer is called for that window. When a
// modal window has used up its actions and is still open, it is treated like a
// presenter that died: the dialog is closed as a cancel. A window for which no block is
// left, or whose block names another template, is not shown (a modal run returns 2) and
// the reason goes to the layer's diagnostics.
//
// The record: every line the layer sends to the presenter, in the protocol of
// docs/dialog-presenter-protocol.md (HELLO, DIALOG, CONTROL, SETTEXT, LIMIT, FOCUS, MOVE,
// TOPMOST, FOREGROUND, DESTROY, ...), and every delivered action as a protocol line
// prefixed with "< " (for example `< COMMAND 1`). Typed text of a password edit is never
// recorded: it appears as `< TEXT <id> (<n> characters)`. When TESMAR_DIALOG_RECORD names
// a file, each record line is appended to it as well.
#pragma once

#include <string>

namespace platform {

// The record since the last reset, one line per entry, each ending in "\n".
std::string dialogScriptRecord();
// Forgets the record and the script position; the script is read again on next use.
void resetDialogScript();

// How long the presenter program may take to answer READY (10 s by default). Tests
// shorten it.
void setPresenterReadyTimeout(int milliseconds);

}  // namespace platform
