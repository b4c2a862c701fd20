// Kolmara::Config: the administration program's settings store. Settings are addressed
// by entry number; the entry table maps each number to a key path and a value name, and
// the back end (iConfigImpl) does the storage. Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config_entry.h"
#include "config/config_impl.h"

namespace Kolmara {

class Config {
public:
    // The process's store, created at the first request with the registry back end and
    // the program's entry table; lives until destroyInstance.
    static Config& instance();
    static void destroyInstance();

    // Takes the back end and keeps the answer of its Init as the "initialised" flag;
    // null: no back end (every operation fails).
    explicit Config(std::unique_ptr<iConfigImpl> impl);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    bool initialised() const { return m_initialised; }

    // Registering a number again replaces its entry.
    void registerEntry(int32_t number, const std::string& keyPath, const std::string& valueName = std::string());
    // The entries the program uses (key paths below the maker's key).
    void registerProgramEntries();

    // Each looks up the entry and forwards to the back end; false when the number is not
    // registered, there is no back end, or the back end fails.
    bool SetInteger(int32_t number, int32_t value);
    bool SetString(int32_t number, const std::string& value);
    bool SetBoolean(int32_t number, bool value);
    bool SetBinary(int32_t number, const std::vector<uint8_t>& value);
    bool GetInteger(int32_t number, int32_t* value);
    bool GetString(int32_t number, std::string* value);
    bool GetBoolean(int32_t number, bool* value);
    bool GetBinary(int32_t number, std::vector<uint8_t>* value);
    bool EnumKeys(int32_t number, const std::string& prefix, std::vector<std::string>* names);
    bool RemoveKey(int32_t number);
    bool RemovePath(int32_t number);

    // The yes-text read (used for MakeDialogsStayOnTop): the text equals "YES", "JA", "Y"
    // or "TRUE", ignoring letter case. False when it cannot be read.
    bool IsYesText(int32_t number);

private:
    template <typename Call>
    bool forward(int32_t number, Call&& call) noexcept;

    std::map<int32_t, ConfigEntry> m_entries;
    std::unique_ptr<iConfigImpl> m_impl;
    bool m_initialised = false;
};

}  // namespace Kolmara
