// The CT-API scan of the reader page: each driver library of a list is loaded, each of
// its ports 1 to 9 asked for the terminal's manufacturer data, and every terminal that
// answers becomes a row. Nothing talks to a card.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kolmara {

class Config;

// One terminal that answered.
struct CtapiRow {
    std::string library;      // as written to the registry (registryLibraryName)
    int32_t port = 0;         // 1 to 9: terminal number and port number
    std::string displayName;  // from the known-terminal table; empty when none matched
    bool isSecure = true;
    bool useGui = true;
    bool closeOnExit = true;
};

// The driver libraries tried on Windows, in this order.
extern const char* const WINDOWS_CTAPI_LIBRARIES[8];
// The machine value that lists the Linux driver libraries (client key, text, names
// separated by ";"), and its default.
extern const char* const CTAPI_LIBRARIES_VALUE;
extern const char* const DEFAULT_LINUX_CTAPI_LIBRARIES;

// The libraries to scan: on Windows the fixed list; elsewhere the machine value (entry
// CTAPI_LIBRARIES of `config`), or the default when it cannot be read. Empty names are
// dropped.
std::vector<std::string> ctapiLibraries(Config& config);
// Splits a ";"-separated list, trimming blanks and dropping empty names.
std::vector<std::string> splitLibraryList(const std::string& list);

// Loads driver libraries and keeps the ones that scanned until it is destroyed, so that a
// second refresh finds them loaded.
class CtapiScanner {
public:
    CtapiScanner() = default;
    ~CtapiScanner();
    CtapiScanner(const CtapiScanner&) = delete;
    CtapiScanner& operator=(const CtapiScanner&) = delete;

    // Appends the rows of every library in `libraries`, in order.
    void scan(const std::vector<std::string>& libraries, std::vector<CtapiRow>* rows);
    // The rows of one library; a library that cannot be loaded or lacks a function gives
    // none.
    void scanLibrary(const std::string& library, std::vector<CtapiRow>* rows);

    static constexpr int FIRST_PORT = 1;
    static constexpr int LAST_PORT = 9;

private:
    std::map<std::string, void*> m_loaded;
};

}  // namespace Kolmara
