/*
 * Looks up registered entry numbers and hands each setting operation, together with its entry, to
 * the storage back end. The process-wide instance is made on first use with the registry back end
 * and the program's entries. Other callers may build a Config with any iConfigImpl. Every
 * operation goes through forward, which reports an unknown number, answers false when there is no
 * back end, and turns any exception into false.
 */
#include "config/kolmara_config.h"

#include <strings.h>

#include "config/config_errors.h"
#include "config/config_impl_registry.h"

namespace Kolmara {

namespace {
std::unique_ptr<Config>& processConfig() {
    static std::unique_ptr<Config> config;
    return config;
}
}  // namespace

Config& Config::instance() {
    std::unique_ptr<Config>& config = processConfig();
    if (!config) {
        config = std::make_unique<Config>(std::make_unique<ConfigImpl_Registry>());
        config->registerProgramEntries();
    }
    return *config;
}

void Config::destroyInstance() { processConfig().reset(); }

Config::Config(std::unique_ptr<iConfigImpl> impl) : m_impl(std::move(impl)) {
    // m_initialised is false when there is no back end or when its Init fails.
    m_initialised = m_impl && m_impl->Init();
}

void Config::registerEntry(int32_t number, const std::string& keyPath, const std::string& valueName) {
    // Registering a number again replaces its key path and value name.
    m_entries[number] = ConfigEntry{number, keyPath, valueName};
}

void Config::registerProgramEntries() {
    const char* const client = "Tesmar Client";
    const char* const trace = "Tesmar Client\\Trace";
    // Registered with the key only, for listing the client key's subkeys.
    registerEntry(entry::CLIENT_KEY, client);
    registerEntry(entry::VERSION, client, "Version");
    registerEntry(entry::LOG_MODE, trace, "LogMode");
    registerEntry(entry::LOG_LEVEL, trace, "LogLevel");
    registerEntry(entry::LOG_FILENAME, trace, "Filename");
    registerEntry(entry::CLEAN_CERTS, client, "CleanCertsOnRefresh");
    registerEntry(entry::DIALOGS_ON_TOP, client, "MakeDialogsStayOnTop");
    registerEntry(entry::LANGUAGE, client, "Language");
    // The minidriver's switch lives under its own key beside the client key, not below it.
    registerEntry(entry::MINIDRIVER_LOGGING, "TesmarMiniDriver", "EnableLogging");
    registerEntry(entry::CTAPI_LIBRARIES, client, "CtApiLibraries");
}

template <typename Call>
bool Config::forward(int32_t number, Call&& call) noexcept {
    try {
        const auto it = m_entries.find(number);
        if (it == m_entries.end()) {
            reportMissingEntry();
            return false;
        }
        // A missing back end answers false without any report, unlike an unknown number.
        return m_impl && call(*m_impl, it->second);
    } catch (...) {
        // Out of memory in the middle of an operation: it failed.
        return false;
    }
}

bool Config::SetInteger(int32_t number, int32_t value) {
    // Each lambda captures its arguments by reference; forward calls it at once, before returning.
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.SetInteger(e, value); });
}
bool Config::SetString(int32_t number, const std::string& value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.SetString(e, value); });
}
bool Config::SetBoolean(int32_t number, bool value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.SetBoolean(e, value); });
}
bool Config::SetBinary(int32_t number, const std::vector<uint8_t>& value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.SetBinary(e, value); });
}
bool Config::GetInteger(int32_t number, int32_t* value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.GetInteger(e, value); });
}
bool Config::GetString(int32_t number, std::string* value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.GetString(e, value); });
}
bool Config::GetBoolean(int32_t number, bool* value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.GetBoolean(e, value); });
}
bool Config::GetBinary(int32_t number, std::vector<uint8_t>* value) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.GetBinary(e, value); });
}
bool Config::EnumKeys(int32_t number, const std::string& prefix, std::vector<std::string>* names) {
    // Cleared here as well, so an unknown number or a missing back end also leaves an empty list.
    names->clear();
    return forward(number,
                   [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.EnumKeys(e, prefix, names); });
}
bool Config::RemoveKey(int32_t number) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.RemoveKey(e); });
}
bool Config::RemovePath(int32_t number) {
    return forward(number, [&](iConfigImpl& impl, const ConfigEntry& e) { return impl.RemovePath(e); });
}

// Reads the value as text and compares it, ignoring letter case, with four accepted words; a
// failed read or any other text answers false. Example: "ja" and "True" are true, while "1" and
// "Yes please" are false.
bool Config::IsYesText(int32_t number) {
    std::string text;
    if (!GetString(number, &text)) return false;
    for (const char* yes : {"YES", "JA", "Y", "TRUE"}) {
        if (strcasecmp(text.c_str(), yes) == 0) return true;
    }
    return false;
}

}  // namespace Kolmara
