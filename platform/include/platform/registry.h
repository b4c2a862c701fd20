// Registry: two hives (machine and user) of case-insensitive, case-preserving keys
// holding typed values. The POSIX back end keeps each hive in one text file in the
// registry export format; the calls keep the Windows semantics the product relies on
// (status codes, REG_SZ read back with its terminator, ERROR_MORE_DATA on a short
// buffer, read-only handles refusing writes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Status codes, numerically the Windows error codes.
enum : long {
    REG_STATUS_OK = 0,
    REG_STATUS_FILE_NOT_FOUND = 2,   // key or value missing
    REG_STATUS_ACCESS_DENIED = 5,    // write on a read handle, hive file not writable
    REG_STATUS_INVALID_HANDLE = 6,
    REG_STATUS_NOT_ENOUGH_MEMORY = 8,
    REG_STATUS_WRITE_FAULT = 29,     // the hive file could not be written
    REG_STATUS_INVALID_PARAMETER = 87,
    REG_STATUS_MORE_DATA = 234,      // buffer too small; the size holds what is needed
    REG_STATUS_NO_MORE_ITEMS = 259,  // enumeration past the end
    REG_STATUS_BADDB = 1009,         // the hive file does not parse
    REG_STATUS_KEY_DELETED = 1018,   // the key of an open handle no longer exists
    REG_STATUS_UNSUPPORTED_TYPE = 1630,  // regGetString/regGetDword on a value of another type
};

// Value types, numerically the Windows REG_* types.
enum : uint32_t {
    REG_TYPE_NONE = 0,
    REG_TYPE_SZ = 1,
    REG_TYPE_EXPAND_SZ = 2,
    REG_TYPE_BINARY = 3,
    REG_TYPE_DWORD = 4,
    REG_TYPE_MULTI_SZ = 7,
    REG_TYPE_QWORD = 11,
};

enum class RegHive { LocalMachine, CurrentUser };
enum class RegAccess { Read, All };

struct RegKey;  // opaque key handle
using HREGKEY = RegKey*;

// The predefined root key of a hive (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER). It is
// never closed; closing it is a no-op.
HREGKEY regRoot(RegHive hive);

// Opens an existing key below `parent`. `subkey` uses "\" as separator; empty opens a
// new handle to `parent` itself.
long regOpenKey(HREGKEY parent, const std::string& subkey, RegAccess access, HREGKEY* result);

// Opens the key, creating it and every missing parent first. `created` (optional) tells
// whether the key was new. Creating needs a writable hive file (and creates the file and
// its folder when they are missing).
long regCreateKey(HREGKEY parent, const std::string& subkey, RegAccess access, HREGKEY* result,
                  bool* created = nullptr);

long regCloseKey(HREGKEY key);

// RegQueryValueEx semantics: `data` null asks for the size only; a buffer smaller than
// the value gives REG_STATUS_MORE_DATA with `*size` set to the needed size. REG_SZ values
// come back with their terminating zero byte counted. `type` and `data` are optional.
// An empty name is the key's default value.
long regQueryValue(HREGKEY key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* size);

// Convenience reads. They fail (non-zero) when the value is missing or of another type.
long regGetString(HREGKEY key, const std::string& name, std::string* value);
long regGetDword(HREGKEY key, const std::string& name, uint32_t* value);

long regSetValue(HREGKEY key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size);
long regSetString(HREGKEY key, const std::string& name, const std::string& value);
long regSetDword(HREGKEY key, const std::string& name, uint32_t value);
long regDeleteValue(HREGKEY key, const std::string& name);

// Enumerates the direct subkeys (index from 0) and values in a stable order.
long regEnumKey(HREGKEY key, uint32_t index, std::string* name);
long regEnumValue(HREGKEY key, uint32_t index, std::string* name, uint32_t* type = nullptr);

// Deletes `subkey` of `parent` with everything below it.
long regDeleteKey(HREGKEY parent, const std::string& subkey);

// The file behind a hive: TESMAR_MACHINE_HIVE / TESMAR_USER_HIVE when set, else
// /etc/tesmar-client/machine.reg and $XDG_CONFIG_HOME/tesmar-client/user.reg.
std::string regHivePath(RegHive hive);

// Empty when the hive's file parsed (or does not exist); otherwise why it did not, with
// the line number. A hive that does not parse shows no keys and refuses writes.
std::string regHiveProblem(RegHive hive);

// Whether a write to the hive could succeed: its file is writable, or, while it is
// missing, the folders it needs can be made. Creates nothing.
bool regHiveWritable(RegHive hive);

// Receives the registry's explanations (a hive read without its lock after waiting for
// it). Called outside the registry's own locks, from the thread that read.
using RegDiagnostics = void (*)(const char* text);
void setRegDiagnostics(RegDiagnostics sink);

// Frees the registry's process state (for a module being unloaded): handles still
// open become invalid. The next call starts afresh.
void regShutdown();

}  // namespace platform
