/*
 * Finds CT-API card terminals. ctapiLibraries picks the driver library names: a fixed list on
 * Windows, a configured ";"-separated list elsewhere. CtapiScanner::scan then loads each library,
 * resolves CT_init, CT_data and CT_close, and sends one status request on each port from
 * FIRST_PORT to LAST_PORT. Each terminal that answers is matched against the known-terminal table
 * and appended as a CtapiRow. A library that provided all three functions stays in m_loaded until
 * the scanner is destroyed, so a later scan reuses its handle.
 */
#include "readers/ctapi_scan.h"

#include <platform/process.h>

#include <iterator>

#include "config/kolmara_config.h"
#include "readers/terminal_table.h"

namespace Kolmara {

const char* const WINDOWS_CTAPI_LIBRARIES[8] = {
    "ctrsct32.dll", "C:\\Windows\\SysWOW64\\ctrsct64.dll", "ct32.dll", "ChyCTApiSp.dll",
    "ctpcsc24.dll", "ctpcsc32.dll",                        "ctdeutin.dll", "ct_signator.dll",
};
const char* const CTAPI_LIBRARIES_VALUE = "CtApiLibraries";
const char* const DEFAULT_LINUX_CTAPI_LIBRARIES = "libctapi-cyberjack.so;libct.so";

namespace {

// The CT-API calls (the standard's types: 16-bit terminal and port numbers, 8-bit
// addresses, signed 8-bit results).
using CtInit = int8_t (*)(uint16_t ctn, uint16_t pn);
using CtData = int8_t (*)(uint16_t ctn, uint8_t* dad, uint8_t* sad, uint16_t lenc, uint8_t* command,
                          uint16_t* lenr, uint8_t* response);
using CtClose = int8_t (*)(uint16_t ctn);

constexpr uint8_t DAD_TERMINAL = 1;
constexpr uint8_t SAD_HOST = 2;
constexpr uint16_t ANSWER_BUFFER = 255;

}  // namespace

std::vector<std::string> splitLibraryList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    // The <= lets the loop handle an empty list and the text after a trailing ";", since each pass
    // ends with start one past the separator. For example, " a.so ;;b.so;" yields "a.so" and
    // "b.so", and "" yields nothing.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        size_t first = start;
        size_t last = end;
        while (first < last && (list[first] == ' ' || list[first] == '\t')) ++first;
        while (last > first && (list[last - 1] == ' ' || list[last - 1] == '\t')) --last;
        if (last > first) names.push_back(list.substr(first, last - first));
        start = end + 1;
    }
    return names;
}

std::vector<std::string> ctapiLibraries(Config& config) {
#ifdef _WIN32
    (void)config;
    return std::vector<std::string>(std::begin(WINDOWS_CTAPI_LIBRARIES), std::end(WINDOWS_CTAPI_LIBRARIES));
#else
    std::string list = DEFAULT_LINUX_CTAPI_LIBRARIES;
    config.GetString(entry::CTAPI_LIBRARIES, &list);
    return splitLibraryList(list);
#endif
}

CtapiScanner::~CtapiScanner() {
    // Only libraries that resolved all three functions are put in m_loaded, so every handle freed
    // here was kept by this scanner.
    for (auto& loaded : m_loaded) platform::freeLibrary(loaded.second);
}

void CtapiScanner::scan(const std::vector<std::string>& libraries, std::vector<CtapiRow>* rows) {
    for (const std::string& library : libraries) scanLibrary(library, rows);
}

void CtapiScanner::scanLibrary(const std::string& library, std::vector<CtapiRow>* rows) {
    void* handle = nullptr;
    const auto known = m_loaded.find(library);
    // A library seen in an earlier scan reuses its handle: it is not loaded a second time, and it
    // is never freed on failure below.
    if (known != m_loaded.end()) {
        handle = known->second;
    } else {
        handle = platform::loadLibrary(library);
        if (handle == nullptr) return;
    }
    const auto init = reinterpret_cast<CtInit>(platform::librarySymbol(handle, "CT_init"));
    const auto data = reinterpret_cast<CtData>(platform::librarySymbol(handle, "CT_data"));
    const auto close = reinterpret_cast<CtClose>(platform::librarySymbol(handle, "CT_close"));
    if (init == nullptr || data == nullptr || close == nullptr) {
        // Only a handle loaded by this call is freed; a known handle stays owned by m_loaded.
        if (known == m_loaded.end()) platform::freeLibrary(handle);
        return;
    }
    // Stays loaded from now on: the program may use it again.
    m_loaded.emplace(library, handle);

    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        const auto number = static_cast<uint16_t>(port);
        // The terminal number and the port number are the same value. A port whose init fails is
        // skipped without a close.
        if (init(number, number) != 0) continue;
        // CT-BCS GET STATUS for the manufacturer data object.
        uint8_t command[5] = {0x20, 0x13, 0x00, 0x46, 0x00};
        uint8_t answer[ANSWER_BUFFER] = {};
        uint8_t dad = DAD_TERMINAL;
        uint8_t sad = SAD_HOST;
        // length goes in as the buffer size and comes back as the length of the answer.
        uint16_t length = ANSWER_BUFFER;
        if (data(number, &dad, &sad, sizeof command, command, &length, answer) == 0) {
            // A driver claiming more than the buffer holds is held to the buffer.
            const size_t got = length < ANSWER_BUFFER ? length : ANSWER_BUFFER;
            const KnownTerminal& terminal = matchTerminal(answer, got);
            CtapiRow row;
            row.library = registryLibraryName(library);
            row.port = port;
            row.displayName = terminal.displayName;
            row.isSecure = terminal.isSecure;
            row.useGui = terminal.useGui;
            row.closeOnExit = terminal.closeOnExit;
            rows->push_back(std::move(row));
        }
        // Every port that opened is closed again, whether or not the status request succeeded.
        close(number);
    }
}

}  // namespace Kolmara
