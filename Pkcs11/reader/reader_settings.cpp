/*
 * Loads per-reader PIN-entry settings once from the machine registry and answers lookups by reader
 * name. instance() builds the single ReaderSettings on its first call with double-checked locking:
 * an acquire load skips the lock once the pointer is published, and construction runs under
 * g_settingsMutex. The constructor walks the subkeys of the Reader Settings key and reads up to
 * seven values from each into a ReaderData, where absent values keep their defaults. It stores
 * each record under its subkey name. Every accessor goes through GetReaderData, which returns the
 * first stored name that prefixes the reader name; destroy() deletes the object so the next
 * instance() reloads it.
 */
#include "reader/reader_settings.h"

#include <atomic>
#include <mutex>

#include "platform/registry.h"
#include "support/registry_paths.h"
#include "support/trace.h"

namespace {

// Published pointer: null until the first instance() call, and null again after destroy().
std::atomic<ReaderSettings*> g_settings{nullptr};
std::mutex g_settingsMutex;

// Subkey names longer than this are skipped while loading.
constexpr size_t MAX_SUBKEY_NAME = 255;

// Writes *value only when the read succeeds, so a missing value leaves the ReaderData default in
// place; the cast keeps the bit pattern, so a stored 0xFFFFFFFF reads as -1.
void readDword(platform::HREGKEY key, const char* name, int32_t* value) {
    uint32_t stored = 0;
    if (platform::regGetDword(key, name, &stored) == platform::REG_STATUS_OK) *value = static_cast<int32_t>(stored);
}

// Any nonzero stored number reads as true; a missing value leaves the default.
void readFlag(platform::HREGKEY key, const char* name, bool* value) {
    uint32_t stored = 0;
    if (platform::regGetDword(key, name, &stored) == platform::REG_STATUS_OK) *value = stored != 0;
}

}  // namespace

ReaderSettings& ReaderSettings::instance() {
    ReaderSettings* settings = g_settings.load(std::memory_order_acquire);
    if (settings != nullptr) return *settings;
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    // Checked again under the lock because another thread may have built and published the object
    // between the unlocked load and taking the mutex; without this check two objects could be
    // built.
    settings = g_settings.load(std::memory_order_relaxed);
    if (settings == nullptr) {
        settings = new ReaderSettings();
        // The release store pairs with the acquire load above, so a thread that sees the pointer
        // also sees the fully loaded m_readers.
        g_settings.store(settings, std::memory_order_release);
    }
    return *settings;
}

void ReaderSettings::destroy() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    // exchange clears the pointer and hands the old one to delete in one step; deleting null, when
    // nothing was loaded, does nothing.
    delete g_settings.exchange(nullptr);
}

ReaderSettings::ReaderSettings() {
    platform::HREGKEY root = nullptr;
    if (platform::regOpenKey(platform::regRoot(platform::RegHive::LocalMachine),
                             TESMAR_CLIENT_KEY "\\Reader Settings", platform::RegAccess::Read,
                             &root) != platform::REG_STATUS_OK) {
        // Without the key the map stays empty, and every lookup returns the defaults.
        return;
    }
    std::string name;
    // Enumeration stops at the first index for which regEnumKey does not succeed.
    for (uint32_t i = 0; platform::regEnumKey(root, i, &name) == platform::REG_STATUS_OK; ++i) {
        if (name.size() > MAX_SUBKEY_NAME) continue;
        platform::HREGKEY sub = nullptr;
        // A subkey that cannot be opened is left out rather than ending the load.
        if (platform::regOpenKey(root, name, platform::RegAccess::Read, &sub) != platform::REG_STATUS_OK) continue;
        ReaderData data;
        readFlag(sub, "ModifyForceSoftwarePin", &data.modifyForceSoftwarePin);
        readDword(sub, "ModifybNumberMessage", &data.modifyNumberMessage);
        readDword(sub, "ModifyFeature", &data.modifyFeature);
        readFlag(sub, "VerifyForceSoftwarePin", &data.verifyForceSoftwarePin);
        readDword(sub, "VerifybNumberMessage", &data.verifyNumberMessage);
        readDword(sub, "VerifyFeature", &data.verifyFeature);
        readFlag(sub, "DisableReaderFeatures", &data.disableReaderFeatures);
        platform::regCloseKey(sub);
        // emplace ignores a name that is already present, keeping the first record read for it.
        m_readers.emplace(name, data);
    }
    platform::regCloseKey(root);
}

ReaderData ReaderSettings::GetReaderData(const std::string& readerName) const {
    // std::map iterates in name order, so when several names prefix the reader name the earliest
    // wins: with subkeys "Foo" and "Foo Bar", reader "Foo Bar 1" gets the "Foo" record.
    for (const auto& [prefix, data] : m_readers) {
        if (prefix.size() <= readerName.size() && readerName.compare(0, prefix.size(), prefix) == 0) {
            logText("ReaderSettings::GetReaderData Reader found\n", 4, 0);
            logText((readerName + "\n").c_str(), 4, 0);
            return data;
        }
    }
    logText("ReaderSettings::GetReaderData Reader not found\n", 4, 0);
    logText((readerName + "\n").c_str(), 4, 0);
    // A default-constructed record: for example, verifyFeature is -1 and both NumberMessage values
    // are 255.
    return ReaderData{};
}

// Each accessor repeats the full prefix search and logs its result at level 4.
bool ReaderSettings::verifyForceSoftwarePin(const std::string& readerName) const {
    return GetReaderData(readerName).verifyForceSoftwarePin;
}
bool ReaderSettings::modifyForceSoftwarePin(const std::string& readerName) const {
    return GetReaderData(readerName).modifyForceSoftwarePin;
}
int32_t ReaderSettings::verifyFeature(const std::string& readerName) const {
    return GetReaderData(readerName).verifyFeature;
}
int32_t ReaderSettings::modifyFeature(const std::string& readerName) const {
    return GetReaderData(readerName).modifyFeature;
}
bool ReaderSettings::disableReaderFeatures(const std::string& readerName) const {
    return GetReaderData(readerName).disableReaderFeatures;
}
