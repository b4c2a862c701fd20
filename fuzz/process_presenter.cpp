// The module's end of the presenter protocol: the lines a presenter program sends back
// (READY, TEXT, CHECK, COMMAND, CLOSE, MOVED, ACTIVE, RESULT), read by the window layer
// while it runs one of the module's dialogs or a message box. The presenter program is
// the real kind of thing: a process started as tesmar-dialog would be, which writes the
// fuzz input as its lines.
//
// Input: a byte choosing the window, a byte of message-box flags, then the lines.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog_driver.h"
#include "fuzz_hives.h"
#include "platform/window_script.h"

namespace {

std::string g_linesFile;

void quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::isolateHives();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) ::abort();
    std::string folder(self, static_cast<size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    g_linesFile = folder + "presenter-lines-" + std::to_string(::getpid());
    ::setenv("TESMAR_DIALOG_HELPER", (folder + "fuzz_presenter_stub").c_str(), 1);
    ::unsetenv("TESMAR_DIALOG_SCRIPT");
    if (::getenv("DISPLAY") == nullptr) ::setenv("DISPLAY", ":fuzz", 1);
    platform::setPresenterReadyTimeout(2000);
    platform::setWindowDiagnostics(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FILE* f = std::fopen(g_linesFile.c_str(), "wb");
    if (f == nullptr) ::abort();
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
    fuzz::runWindow(data[0], data[1]);
    // The presenter has ended with the window: the lines go too, so that a run that
    // stops at a finding leaves none behind.
    ::unlink(g_linesFile.c_str());
    return 0;
}
