// One registered setting of the administration program: a number that the pages use,
// the key path below the maker's key and the value name (empty for entries that name a
// key only).
#pragma once

#include <cstdint>
#include <string>

namespace Kolmara {

struct ConfigEntry {
    int32_t number = 0;
    std::string keyPath;
    std::string valueName;
};

// The entry numbers the program registers at start-up.
namespace entry {
constexpr int32_t CLIENT_KEY = 0;            // Tesmar Client (no value): listing the reader subkeys
constexpr int32_t VERSION = 10;              // Tesmar Client: Version
constexpr int32_t LOG_MODE = 12;             // Tesmar Client\Trace: LogMode
constexpr int32_t LOG_LEVEL = 14;            // Tesmar Client\Trace: LogLevel
constexpr int32_t LOG_FILENAME = 16;         // Tesmar Client\Trace: Filename
constexpr int32_t CLEAN_CERTS = 22;          // Tesmar Client: CleanCertsOnRefresh
constexpr int32_t DIALOGS_ON_TOP = 24;       // Tesmar Client: MakeDialogsStayOnTop
constexpr int32_t LANGUAGE = 27;             // Tesmar Client: Language
constexpr int32_t MINIDRIVER_LOGGING = 33;   // TesmarMiniDriver: EnableLogging
constexpr int32_t CTAPI_LIBRARIES = 40;      // Tesmar Client: CtApiLibraries (the CT-API driver list)
constexpr int32_t READER_REMOVE = 500;       // Tesmar Client\<subkey>: registered anew per removal
constexpr int32_t READER_WRITE = 501;        // Tesmar Client\Reader<n>: registered anew per value
constexpr int32_t READER_READ = 5002;        // Tesmar Client\<subkey>: registered anew per value
}  // namespace entry

}  // namespace Kolmara
