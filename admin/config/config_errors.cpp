/*
 * Keeps one process-wide failure reporter, builds the failure texts handed to it, and turns a
 * collected list of write failures into the German message shown after a save. A
 * ConfigFailureCollector installs itself as reporter when it is built and restores the previous
 * reporter when it goes. Collectors therefore nest like a stack and must be destroyed in reverse
 * order of creation.
 */
#include "config/config_errors.h"

#include <algorithm>
#include <utility>

namespace Kolmara {

namespace {

// Used only on the user-interface thread.
ConfigErrorReporter& reporter() {
    static ConfigErrorReporter installed;
    return installed;
}

void deliver(ConfigFailure failure) noexcept {
    try {
        // The reporter is checked again so an empty one is never called; any exception it throws
        // is swallowed, so the noexcept callers never terminate.
        if (reporter()) reporter()(failure);
    } catch (...) {
        // A reporter that fails loses the message; the operation still answers false.
    }
}

constexpr size_t MAX_LISTED = 10;

}  // namespace

ConfigErrorReporter setConfigErrorReporter(ConfigErrorReporter next) {
    return std::exchange(reporter(), std::move(next));
}

std::string windowsErrorName(long status) {
    if (status == 0) return "ERROR_SUCCESS";
    if (status == 5) return "ERROR_ACCESS_DENIED";
    return std::to_string(status);
}

void reportConfigFailure(const char* what, long status, const std::string& key, const std::string& value,
                         bool write) noexcept {
    try {
        // Returns before building any strings when no reporter is installed, so a failure nobody
        // listens to costs no allocation.
        if (!reporter()) return;
        deliver(ConfigFailure{std::string(what) + " " + windowsErrorName(status), key, value, write});
    } catch (...) {
    }
}

void reportMissingEntry() noexcept {
    try {
        if (!reporter()) return;
        deliver(ConfigFailure{"config entry is NULL", std::string(), std::string(), false});
    } catch (...) {
    }
}

ConfigFailureCollector::ConfigFailureCollector() {
    // The lambda captures this, so the collector must outlive every failure reported while it is
    // installed; the destructor uninstalls it before the vector goes.
    m_before = setConfigErrorReporter([this](const ConfigFailure& failure) { m_failures.push_back(failure); });
}

ConfigFailureCollector::~ConfigFailureCollector() { setConfigErrorReporter(std::move(m_before)); }

bool ConfigFailureCollector::anyWriteFailed() const {
    return std::any_of(m_failures.begin(), m_failures.end(), [](const ConfigFailure& f) { return f.write; });
}

std::string saveFailureMessage(const std::vector<ConfigFailure>& failures) {
    std::vector<std::string> lines;
    for (const ConfigFailure& failure : failures) {
        if (!failure.write) continue;
        std::string line = failure.key.empty() ? std::string("(unbekannter Eintrag)") : failure.key;
        if (!failure.value.empty()) line += " \xE2\x80\x93 " + failure.value;  // en dash
        // A duplicate line is dropped and the first occurrence keeps its place; read failures were
        // already skipped above.
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
    }
    if (lines.empty()) return std::string();
    std::string text = "Die Einstellungen konnten nicht vollst\xC3\xA4ndig gespeichert werden.\n\n"
                       "Folgende Eintr\xC3\xA4ge wurden nicht geschrieben:\n";
    // Example: 13 distinct lines list the first 10, followed by one line counting the 3 more.
    for (size_t i = 0; i < lines.size() && i < MAX_LISTED; ++i) text += "    " + lines[i] + "\n";
    if (lines.size() > MAX_LISTED) {
        text += "    ... und " + std::to_string(lines.size() - MAX_LISTED) + " weitere\n";
    }
    text += "\nZum \xC3\x84ndern dieser Einstellungen sind Administratorrechte erforderlich. "
            "Bitte starten Sie das Programm mit Administratorrechten erneut.";
    return text;
}

}  // namespace Kolmara
