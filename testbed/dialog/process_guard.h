// What tesmar-dialog does to its own process before it opens the display.
#pragma once

namespace presenter {

// Uses the X11 back end whenever DISPLAY is set (window positions and keep-above work
// there, not under Wayland), and keeps what the user types out of core files and away
// from debuggers of the same user: the process becomes undumpable and its core limit 0.
// False when one of these could not be done.
bool guardProcess();

} // namespace presenter
