// The windows library start-up may show about the terminals: a box when every terminal
// is held by another application, the no-terminal dialog when there is none at all.
#pragma once

#include <cstdint>

// `busyWarning`: the busy box is wanted (settings allow it and the start is not
// silent). `silent`: no window at all. Returns whether a window was shown.
bool warnAboutReaders(int32_t freeReaders, int32_t busyReaders, bool busyWarning, bool silent, void* parentWindow);
