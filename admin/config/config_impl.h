// The storage behind Kolmara::Config. Every operation takes the registered entry and
// answers true on success; failures are also reported to the store's error reporter
// (config_errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_entry.h"

namespace Kolmara {

class iConfigImpl {
public:
    virtual ~iConfigImpl() = default;

    virtual bool SetInteger(const ConfigEntry& entry, int32_t value) = 0;
    virtual bool SetString(const ConfigEntry& entry, const std::string& value) = 0;
    virtual bool SetBoolean(const ConfigEntry& entry, bool value) = 0;
    virtual bool SetBinary(const ConfigEntry& entry, const std::vector<uint8_t>& value) = 0;
    // The reads leave `value` unchanged when they fail.
    virtual bool GetInteger(const ConfigEntry& entry, int32_t* value) = 0;
    virtual bool GetString(const ConfigEntry& entry, std::string* value) = 0;
    virtual bool GetBoolean(const ConfigEntry& entry, bool* value) = 0;
    virtual bool GetBinary(const ConfigEntry& entry, std::vector<uint8_t>* value) = 0;
    // Names of the entry key's subkeys beginning with `prefix` (letter case ignored).
    virtual bool EnumKeys(const ConfigEntry& entry, const std::string& prefix, std::vector<std::string>* names) = 0;
    // Deletes the entry's value.
    virtual bool RemoveKey(const ConfigEntry& entry) = 0;
    // Deletes the entry's key (the last component of its path); refused while it has subkeys.
    virtual bool RemovePath(const ConfigEntry& entry) = 0;
    virtual bool Init() = 0;
};

}  // namespace Kolmara
