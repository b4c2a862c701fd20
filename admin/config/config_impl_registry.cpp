/*
 * Stores settings as values below HKEY_LOCAL_MACHINE through the platform registry wrappers. Each
 * operation builds the full key path from the maker key, the optional prefix and the entry's key
 * path. It opens that key for just the one call through an OpenKey guard that closes it on every
 * return. Any failed call is reported with its status before the method answers false. Writes and
 * removals open with create and full access, reads only with read access, and read failures are
 * reported as non-writes.
 */
#include "config/config_impl_registry.h"

#include <platform/registry.h>

#include <cstring>

#include "config/config_errors.h"

namespace Kolmara {

namespace {

using platform::HREGKEY;

const char* const MAKER_KEY = "Software\\Kolmara GmbH";

// Closes the key it holds when it goes.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (m_key != nullptr) platform::regCloseKey(m_key);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // Hands the slot to an open or create call; the guard then owns whatever key was stored there,
    // and a slot left null closes nothing.
    HREGKEY* out() { return &m_key; }
    HREGKEY get() const { return m_key; }

private:
    HREGKEY m_key = nullptr;
};

// Example: path "Software\Kolmara GmbH" and part "\Tesmar Client" give "Software\Kolmara
// GmbH\Tesmar Client"; an empty part or one of only backslashes adds nothing, and trailing
// backslashes of the part are kept.
void appendPart(std::string* path, const std::string& part) {
    size_t start = 0;
    while (start < part.size() && part[start] == '\\') ++start;
    if (start == part.size()) return;
    if (!path->empty() && path->back() != '\\') path->push_back('\\');
    path->append(part, start, std::string::npos);
}

// ASCII-only lowering that does not depend on the C locale; every other byte passes through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace

ConfigImpl_Registry::ConfigImpl_Registry(std::string keyPrefix) : m_keyPrefix(std::move(keyPrefix)) {}

std::string ConfigImpl_Registry::fullKey(const ConfigEntry& entry) const {
    std::string path = MAKER_KEY;
    if (!m_keyPrefix.empty()) appendPart(&path, m_keyPrefix);
    // An empty entry key path adds nothing, so the entry then names the maker key (plus prefix)
    // itself.
    appendPart(&path, entry.keyPath);
    return path;
}

namespace {

// Opens the entry's key for reading; reports a failure.
bool openForReading(const std::string& key, const ConfigEntry& entry, OpenKey* out) {
    // A key that does not exist is reported like any other open failure, so an unset setting also
    // reaches the reporter as a read failure.
    const long status = platform::regOpenKey(platform::regRoot(platform::RegHive::LocalMachine), key,
                                             platform::RegAccess::Read, out->out());
    if (status == platform::REG_STATUS_OK) return true;
    reportConfigFailure("Error RegOpenKeyExA", status, key, entry.valueName, false);
    return false;
}

// Opens the key for setting values, creating it and its missing parents.
bool openForWriting(const std::string& key, const std::string& value, OpenKey* out) {
    // Create rather than open: writing a value below a key that does not exist yet creates the
    // whole chain of keys.
    const long status = platform::regCreateKey(platform::regRoot(platform::RegHive::LocalMachine), key,
                                               platform::RegAccess::All, out->out());
    if (status == platform::REG_STATUS_OK) return true;
    reportConfigFailure("Error RegCreateKeyExA", status, key, value, true);
    return false;
}

}  // namespace

bool ConfigImpl_Registry::setValue(const ConfigEntry& entry, uint32_t type, const uint8_t* data, uint32_t size,
                                   const char* what) {
    const std::string key = fullKey(entry);
    OpenKey open;
    if (!openForWriting(key, entry.valueName, &open)) return false;
    const long status = platform::regSetValue(open.get(), entry.valueName, type, data, size);
    if (status == platform::REG_STATUS_OK) return true;
    // The key stays created even when setting the value fails.
    reportConfigFailure(what, status, key, entry.valueName, true);
    return false;
}

bool ConfigImpl_Registry::SetInteger(const ConfigEntry& entry, int32_t value) {
    // Stored low byte first; a negative number keeps its two's-complement bits, so -1 is stored as
    // four 0xFF bytes.
    const auto v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    return setValue(entry, platform::REG_TYPE_DWORD, bytes, 4, "Error RegSetValueExA (SetInteger)");
}

bool ConfigImpl_Registry::SetString(const ConfigEntry& entry, const std::string& value) {
    // The text and its terminating zero.
    const std::string stored = value.substr(0, std::strlen(value.c_str()));
    return setValue(entry, platform::REG_TYPE_SZ, reinterpret_cast<const uint8_t*>(stored.c_str()),
                    static_cast<uint32_t>(stored.size() + 1), "Error RegSetValueExA (SetString)");
}

bool ConfigImpl_Registry::SetBoolean(const ConfigEntry& entry, bool value) {
    // A boolean is written as a DWORD of 0 or 1, which GetBoolean reads back through its DWORD
    // branch.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value ? 1 : 0), 0, 0, 0};
    return setValue(entry, platform::REG_TYPE_DWORD, bytes, 4, "Error RegSetValueExA (SetBoolean)");
}

bool ConfigImpl_Registry::SetBinary(const ConfigEntry& entry, const std::vector<uint8_t>& value) {
    return setValue(entry, platform::REG_TYPE_BINARY, value.data(), static_cast<uint32_t>(value.size()),
                    "Error RegSetValueExA (SetBinary)");
}

bool ConfigImpl_Registry::GetInteger(const ConfigEntry& entry, int32_t* value) {
    const std::string key = fullKey(entry);
    OpenKey open;
    if (!openForReading(key, entry, &open)) return false;
    // At most four bytes of a value of any type, over the caller's number.
    const auto before = static_cast<uint32_t>(*value);
    uint8_t bytes[4] = {static_cast<uint8_t>(before), static_cast<uint8_t>(before >> 8),
                        static_cast<uint8_t>(before >> 16), static_cast<uint8_t>(before >> 24)};
    uint32_t size = sizeof bytes;
    // The type is not asked for, so a string or binary value of up to four bytes is also read as a
    // number; the buffer is pre-filled with the caller's number, so any byte the query leaves
    // unwritten keeps its old value.
    const long status = platform::regQueryValue(open.get(), entry.valueName, nullptr, bytes, &size);
    if (status != platform::REG_STATUS_OK) {
        reportConfigFailure("Error RegQueryValueExA (GetInteger)", status, key, entry.valueName, false);
        return false;
    }
    *value = static_cast<int32_t>(bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                  uint32_t{bytes[3]} << 24);
    return true;
}

bool ConfigImpl_Registry::GetString(const ConfigEntry& entry, std::string* value) {
    const std::string key = fullKey(entry);
    OpenKey open;
    if (!openForReading(key, entry, &open)) return false;
    // One byte of the buffer stays for the terminator: a value of STRING_BUFFER bytes or
    // more does not fit.
    uint8_t buffer[STRING_BUFFER];
    uint32_t size = STRING_BUFFER - 1;
    const long status = platform::regQueryValue(open.get(), entry.valueName, nullptr, buffer, &size);
    if (status != platform::REG_STATUS_OK) {
        reportConfigFailure("Error RegQueryValueExA (GetString)", status, key, entry.valueName, false);
        return false;
    }
    // On success size is at most STRING_BUFFER - 1, so the terminator index lies inside the
    // buffer.
    buffer[size] = 0;
    // The assignment stops at the first zero byte, so a stored value with embedded zeros yields
    // only the text before the first one.
    value->assign(reinterpret_cast<const char*>(buffer));
    return true;
}

bool ConfigImpl_Registry::GetBoolean(const ConfigEntry& entry, bool* value) {
    const std::string key = fullKey(entry);
    OpenKey open;
    if (!openForReading(key, entry, &open)) return false;
    uint8_t buffer[BOOLEAN_BUFFER];
    uint32_t size = sizeof buffer;
    uint32_t type = platform::REG_TYPE_NONE;
    // The type is asked for because the answer depends on it: a DWORD value is judged by its first
    // byte, a string by its first three letters.
    const long status = platform::regQueryValue(open.get(), entry.valueName, &type, buffer, &size);
    if (status != platform::REG_STATUS_OK) {
        reportConfigFailure("Error RegQueryValueExA (GetBoolean)", status, key, entry.valueName, false);
        return false;
    }
    if (type == platform::REG_TYPE_DWORD) {
        // Only the lowest byte counts: 256 is false.
        *value = size > 0 && buffer[0] != 0;
    } else if (type == platform::REG_TYPE_SZ) {
        // Yes, yes and YES count as true only as a prefix: "Yesterday" is true, while "yEs" and
        // any text shorter than three bytes leave the value false.
        const char* text = reinterpret_cast<const char*>(buffer);
        *value = size >= 3 && (std::strncmp(text, "Yes", 3) == 0 || std::strncmp(text, "yes", 3) == 0 ||
                               std::strncmp(text, "YES", 3) == 0);
    }
    // Any other type: read, but no answer; the caller's value stays.
    return true;
}

bool ConfigImpl_Registry::GetBinary(const ConfigEntry& entry, std::vector<uint8_t>* value) {
    const std::string key = fullKey(entry);
    OpenKey open;
    if (!openForReading(key, entry, &open)) return false;
    uint32_t size = 0;
    // The first call passes no buffer and only asks for the size; the second fills a buffer of
    // that size.
    long status = platform::regQueryValue(open.get(), entry.valueName, nullptr, nullptr, &size);
    if (status != platform::REG_STATUS_OK) {
        reportConfigFailure("Error RegQueryValueExA (GetBinary (NULL))", status, key, entry.valueName, false);
        return false;
    }
    std::vector<uint8_t> bytes(size);
    status = platform::regQueryValue(open.get(), entry.valueName, nullptr, bytes.data(), &size);
    if (status != platform::REG_STATUS_OK) {
        reportConfigFailure("Error RegQueryValueExA (GetBinary)", status, key, entry.valueName, false);
        return false;
    }
    // The second call may report fewer bytes than the first, so the vector is cut to the size it
    // returned.
    bytes.resize(size);
    *value = std::move(bytes);
    return true;
}

bool ConfigImpl_Registry::EnumKeys(const ConfigEntry& entry, const std::string& prefix,
                                   std::vector<std::string>* names) {
    // Cleared first, so a failed open leaves an empty list rather than the caller's old names.
    names->clear();
    const std::string key = fullKey(entry);
    OpenKey open;
    if (!openForReading(key, entry, &open)) return false;
    const std::string wanted = lowerCopy(prefix);
    std::string name;
    // Enumeration runs from index 0 until the call fails for any reason, the normal end being no
    // more subkeys; that last status is not reported.
    for (uint32_t index = 0; platform::regEnumKey(open.get(), index, &name) == platform::REG_STATUS_OK; ++index) {
        // A name that does not begin with the prefix is skipped, not the end.
        if (name.size() >= wanted.size() && lowerCopy(name.substr(0, wanted.size())) == wanted) {
            // Example: prefix "reader" matches "Reader1" and "READER_X" but not "CardReader"; an
            // empty prefix matches every subkey.
            names->push_back(name);
        }
    }
    return true;
}

bool ConfigImpl_Registry::RemoveKey(const ConfigEntry& entry) {
    const std::string key = fullKey(entry);
    // An empty value name is refused with an invalid-parameter status before the key is opened or
    // created.
    if (entry.valueName.empty()) {
        reportConfigFailure("Error RemoveKey", platform::REG_STATUS_INVALID_PARAMETER, key, entry.valueName, true);
        return false;
    }
    OpenKey open;
    // Opened for writing, so removing a value from a missing key leaves that key created.
    if (!openForWriting(key, entry.valueName, &open)) return false;
    const long status = platform::regDeleteValue(open.get(), entry.valueName);
    if (status == platform::REG_STATUS_OK) return true;
    reportConfigFailure("Error RemoveKey", status, key, entry.valueName, true);
    return false;
}

bool ConfigImpl_Registry::RemovePath(const ConfigEntry& entry) {
    std::string key = fullKey(entry);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    // Example: "Software\Kolmara GmbH\Tesmar Client\Reader1\" gives parent "Software\Kolmara
    // GmbH\Tesmar Client" and child "Reader1"; a path with no backslash has no parent and is
    // refused.
    const size_t cut = key.rfind('\\');
    if (cut == std::string::npos) {
        reportConfigFailure("Error RemovePath", platform::REG_STATUS_INVALID_PARAMETER, key, std::string(), true);
        return false;
    }
    const std::string parent = key.substr(0, cut);
    const std::string child = key.substr(cut + 1);
    OpenKey open;
    // The parent is opened with create access, so a missing parent is created before the child is
    // looked for.
    if (!openForWriting(parent, std::string(), &open)) return false;
    // Like the Windows call: a key that still has subkeys is not deleted.
    long status = platform::REG_STATUS_OK;
    {
        OpenKey below;
        std::string first;
        // A child that cannot be opened is not treated as having subkeys; the delete below then
        // reports its own status.
        if (platform::regOpenKey(open.get(), child, platform::RegAccess::Read, below.out()) ==
                platform::REG_STATUS_OK &&
            platform::regEnumKey(below.get(), 0, &first) == platform::REG_STATUS_OK) {
            // The subkey case is reported with the access-denied status, the same status as a
            // rights failure.
            status = platform::REG_STATUS_ACCESS_DENIED;
        }
    }
    if (status == platform::REG_STATUS_OK) status = platform::regDeleteKey(open.get(), child);
    if (status == platform::REG_STATUS_OK) return true;
    reportConfigFailure("Error RemovePath", status, key, std::string(), true);
    return false;
}

}  // namespace Kolmara
