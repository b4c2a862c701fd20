/*
 * Makes GTK use X11 when a display is set, then makes the process undumpable with a zero core
 * limit; both protections are attempted even if the first fails.
 */
#include "process_guard.h"

#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace presenter {

bool guardProcess()
{
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        setenv("GDK_BACKEND", "x11", 1);
    const rlimit noCore{0, 0};
    const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const bool noCoreFile = setrlimit(RLIMIT_CORE, &noCore) == 0;
    return undumpable && noCoreFile;
}

} // namespace presenter
