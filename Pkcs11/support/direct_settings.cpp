/*
 * Reads machine values below the client key of the LocalMachine hive: MachineClientKey opens the
 * key for reading and closes it when it goes out of scope, isYes compares a string value with YES
 * ignoring case, maxReaderCount reads MaxReaderCount once, and machineKeyExists tests whether a
 * subkey opens.
 */
#include "direct_settings.h"

#include <strings.h>

#include <cstdint>

#include "platform/registry.h"
#include "registry_paths.h"
#include "trace.h"

namespace {

constexpr size_t MAX_TEXT = 2047;
constexpr int DEFAULT_READER_ENTRIES = 6;
// More entries than any machine has readers; a stray huge value must not make the
// reader factory walk billions of missing keys.
constexpr int MAX_READER_ENTRIES = 256;

class MachineClientKey {
public:
    MachineClientKey() {
        platform::regOpenKey(platform::regRoot(platform::RegHive::LocalMachine), TESMAR_CLIENT_KEY,
                             platform::RegAccess::Read, &m_key);
    }
    ~MachineClientKey() {
        if (m_key != nullptr) platform::regCloseKey(m_key);
    }
    platform::HREGKEY get() const { return m_key; }

private:
    platform::HREGKEY m_key = nullptr;
};

}  // namespace

bool isYes(const char* name) {
    if (name == nullptr) return false;
    MachineClientKey key;
    // A missing key or value counts as no.
    if (key.get() == nullptr) return false;
    std::string text;
    if (platform::regGetString(key.get(), name, &text) != platform::REG_STATUS_OK) return false;
    if (text.size() > MAX_TEXT) text.resize(MAX_TEXT);
    return strcasecmp(text.c_str(), "YES") == 0;
}

int maxReaderCount() {
    // Evaluated once per process; later registry changes are not seen.
    static const int entries = [] {
        MachineClientKey key;
        uint32_t stored = 0;
        // Without the key or value, 6 entries are examined; a stored 0 is returned as 0.
        if (key.get() == nullptr || platform::regGetDword(key.get(), "MaxReaderCount", &stored) != 0) {
            return DEFAULT_READER_ENTRIES;
        }
        // Example: 1000 is traced and capped at 256.
        if (stored > static_cast<uint32_t>(MAX_READER_ENTRIES)) {
            logTextf(0, 0, "MaxReaderCount: %u is too large, %d entries are examined.\n", stored,
                     MAX_READER_ENTRIES);
            return MAX_READER_ENTRIES;
        }
        return static_cast<int>(stored);
    }();
    return entries;
}

bool machineKeyExists(const std::string& subkeyPath) {
    platform::HREGKEY key = nullptr;
    const std::string path = std::string(TESMAR_CLIENT_KEY) + "\\" + subkeyPath;
    if (platform::regOpenKey(platform::regRoot(platform::RegHive::LocalMachine), path, platform::RegAccess::Read,
                             &key) != platform::REG_STATUS_OK) {
        return false;
    }
    // Only opening is needed; the key is closed at once.
    platform::regCloseKey(key);
    return true;
}
