// The dialog script of the scripted presenter (TESMAR_DIALOG_SCRIPT names a file of the
// user's): blocks of actions that the window layer delivers to the module's dialogs and
// message boxes as a presenter's events.
//
// The input is the script; each of the module's dialogs and a message box is shown once,
// in turn, taking the script's blocks in order. Scripts that ask to sleep are skipped:
// waiting is what they ask for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog_driver.h"
#include "fuzz_hives.h"
#include "platform/window_script.h"

namespace {

std::string g_script;

void quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_script = fuzz::isolateHives() + "/dialog.script";
    ::setenv("TESMAR_DIALOG_SCRIPT", g_script.c_str(), 1);
    ::unsetenv("TESMAR_DIALOG_RECORD");
    platform::setWindowDiagnostics(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("sleep") != std::string::npos) return 0;
    FILE* f = std::fopen(g_script.c_str(), "wb");
    if (f == nullptr) ::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    platform::resetDialogScript();
    constexpr size_t windows = sizeof MODULE_TEMPLATE_IDS / sizeof MODULE_TEMPLATE_IDS[0] + 1;
    for (size_t i = 0; i < windows; ++i) fuzz::runWindow(static_cast<uint8_t>(i), 0x00000024u);
    return 0;
}
