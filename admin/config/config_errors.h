// Failures of the settings store. Each failure is a text ("Error RegSetValueExA
// (SetString) ERROR_ACCESS_DENIED") with the key and value it concerns, handed to an
// optional process-wide reporter. Without a reporter failures are silent and the caller
// keeps its default. A ConfigFailureCollector installs a reporter for the length of a
// save, so that the program can tell the user what could not be written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Kolmara {

struct ConfigFailure {
    std::string text;   // the message with the Windows error name appended
    std::string key;    // full key path, empty when the entry was not registered
    std::string value;  // value name, empty for key operations
    bool write = false; // a write, creation or removal failed (not a read)
};

using ConfigErrorReporter = std::function<void(const ConfigFailure&)>;

// Installs `reporter` (empty: none) and returns the one before.
ConfigErrorReporter setConfigErrorReporter(ConfigErrorReporter reporter);

// "ERROR_SUCCESS" for 0, "ERROR_ACCESS_DENIED" for 5, otherwise the number in decimal.
std::string windowsErrorName(long status);

// Hands one failure to the reporter; `what` gets a blank and the error name appended.
// Never throws.
void reportConfigFailure(const char* what, long status, const std::string& key, const std::string& value,
                         bool write) noexcept;
// The failure of an unregistered entry number ("config entry is NULL", no error name).
void reportMissingEntry() noexcept;

// Collects every failure reported while it lives, then puts the reporter before back.
class ConfigFailureCollector {
public:
    ConfigFailureCollector();
    ~ConfigFailureCollector();
    ConfigFailureCollector(const ConfigFailureCollector&) = delete;
    ConfigFailureCollector& operator=(const ConfigFailureCollector&) = delete;

    const std::vector<ConfigFailure>& failures() const { return m_failures; }
    bool anyWriteFailed() const;

private:
    std::vector<ConfigFailure> m_failures;
    ConfigErrorReporter m_before;
};

// The German message for a save in which writes failed: what could not be written (each
// key and value once, at most ten lines) and that administrator rights are needed.
// Empty when no write failed.
std::string saveFailureMessage(const std::vector<ConfigFailure>& failures);

}  // namespace Kolmara
