/*
 * Decides whether the module runs in automatic mode, from a process flag and machine values,
 * caching the registry-based part of the answer.
 */
#include "automatic_mode.h"

#include <strings.h>

#include <atomic>
#include <string>

#include "platform/process.h"
#include "support/direct_settings.h"

namespace {
std::atomic<bool> g_processAutomatic{false};
// -1 not evaluated yet, else 0 / 1.
std::atomic<int> g_cached{-1};
}  // namespace

bool isAutoPinEntry() { return isYes("AutoPinEntry"); }

void setProcessAutomaticMode(bool on) { g_processAutomatic.store(on); }

void resetAutomaticModeCache() { g_cached.store(-1); }

bool isAutomaticMode() {
    // The process flag and AutoPinEntry are read on every call and never cached; QZM and the
    // ShowSigFor key are cached until resetAutomaticModeCache.
    if (g_processAutomatic.load() || isAutoPinEntry()) return true;
    const int cached = g_cached.load();
    if (cached >= 0) return cached != 0;
    bool automatic = isYes("QZM");
    if (!automatic) {
        const std::string program = platform::fileNameOf(platform::hostProgramPath());
        automatic = !program.empty() && machineKeyExists("ShowSigFor\\" + program);
    }
    g_cached.store(automatic ? 1 : 0);
    return automatic;
}
