// The registry back end of the settings store: every entry lives below
// HKEY_LOCAL_MACHINE\Software\Kolmara GmbH (plus an optional key prefix). Each
// operation opens its key, works and closes it again.
#pragma once

#include <string>

#include "config/config_impl.h"

namespace Kolmara {

class ConfigImpl_Registry : public iConfigImpl {
public:
    explicit ConfigImpl_Registry(std::string keyPrefix = std::string());

    bool SetInteger(const ConfigEntry& entry, int32_t value) override;
    bool SetString(const ConfigEntry& entry, const std::string& value) override;
    bool SetBoolean(const ConfigEntry& entry, bool value) override;
    bool SetBinary(const ConfigEntry& entry, const std::vector<uint8_t>& value) override;
    bool GetInteger(const ConfigEntry& entry, int32_t* value) override;
    bool GetString(const ConfigEntry& entry, std::string* value) override;
    bool GetBoolean(const ConfigEntry& entry, bool* value) override;
    bool GetBinary(const ConfigEntry& entry, std::vector<uint8_t>* value) override;
    bool EnumKeys(const ConfigEntry& entry, const std::string& prefix, std::vector<std::string>* names) override;
    bool RemoveKey(const ConfigEntry& entry) override;
    bool RemovePath(const ConfigEntry& entry) override;
    bool Init() override { return true; }

    // "Software\Kolmara GmbH\" + prefix + key path, joined with single backslashes.
    std::string fullKey(const ConfigEntry& entry) const;

    // Longest text GetString reads, terminator included; longest yes/no value.
    static constexpr uint32_t STRING_BUFFER = 2048;
    static constexpr uint32_t BOOLEAN_BUFFER = 256;

private:
    bool setValue(const ConfigEntry& entry, uint32_t type, const uint8_t* data, uint32_t size, const char* what);
    std::string m_keyPrefix;
};

}  // namespace Kolmara
