// CT-API test driver: a CT-API driver library (CT_init, CT_data, CT_close) whose
// terminals are simulated. Which ports have a terminal and what each answers comes from
// the file named by TESMAR_CTAPI_CONFIG (terminal_config.h), read at every CT_init. When
// TESMAR_CTAPI_LOG names a file, every call is appended to it as one line
// ("CT_init 3 3 -> 0"), so tests can check what a caller did.
//
// Terminal commands (destination 1, the terminal): GET STATUS for the manufacturer data
// object (20 13 00 46). Other terminal commands answer 6D 00, other classes 6E 00.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_config.h"

namespace {

using ctapi_testbed::Behaviour;
using ctapi_testbed::TerminalConfig;

// CT-API results.
constexpr int8_t OK = 0;
constexpr int8_t ERR_INVALID = -1;
constexpr int8_t ERR_CT = -8;
constexpr int8_t ERR_TRANS = -10;
constexpr int8_t ERR_MEMORY = -11;
constexpr int8_t ERR_HOST = -127;

// Addresses.
constexpr uint8_t DAD_TERMINAL = 1;
constexpr uint8_t SAD_TERMINAL = 1;
constexpr uint8_t DAD_HOST = 2;

std::mutex g_lock;
std::map<uint16_t, TerminalConfig>* g_open = nullptr;  // by terminal number; made at first use

std::map<uint16_t, TerminalConfig>& openTerminals() {
    if (g_open == nullptr) g_open = new std::map<uint16_t, TerminalConfig>;
    return *g_open;
}

void log(const std::string& line) {
    const char* path = std::getenv("TESMAR_CTAPI_LOG");
    if (path == nullptr || *path == '\0') return;
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

int8_t logged(const std::string& call, int8_t result) {
    log(call + " -> " + std::to_string(result));
    return result;
}

// The terminals of the configuration file; none when it is missing or does not parse.
std::vector<TerminalConfig> configuredTerminals() {
    const char* path = std::getenv("TESMAR_CTAPI_CONFIG");
    if (path == nullptr || *path == '\0') return {};
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<TerminalConfig> terminals;
    std::string problem;
    if (!ctapi_testbed::parseTerminalConfig(text.str(), &terminals, &problem)) {
        log("config refused: " + problem);
        return {};
    }
    return terminals;
}

// A terminal command: the answer with its status word.
std::vector<uint8_t> terminalCommand(const TerminalConfig& terminal, const uint8_t* command, uint16_t length) {
    if (length < 4) return {0x67, 0x00};
    if (command[0] != 0x20) return {0x6E, 0x00};
    if (command[1] == 0x13 && command[2] == 0x00 && command[3] == 0x46) {
        return ctapi_testbed::manufacturerAnswer(terminal);
    }
    return {0x6D, 0x00};
}

int8_t ctInit(uint16_t ctn, uint16_t pn) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& open = openTerminals();
    if (open.count(ctn) != 0) return ERR_INVALID;
    for (TerminalConfig& terminal : configuredTerminals()) {
        if (terminal.port != pn) continue;
        if (terminal.behaviour == Behaviour::InitFails) return ERR_CT;
        open.emplace(ctn, std::move(terminal));
        return OK;
    }
    return ERR_CT;
}

int8_t ctData(uint16_t ctn, uint8_t* dad, uint8_t* sad, uint16_t lenc, const uint8_t* command, uint16_t* lenr,
              uint8_t* response) {
    if (dad == nullptr || sad == nullptr || lenr == nullptr || (command == nullptr && lenc > 0) ||
        response == nullptr) {
        return ERR_INVALID;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    const auto& open = openTerminals();
    const auto it = open.find(ctn);
    if (it == open.end()) return ERR_INVALID;
    // Cards come with a later version of the driver: only the terminal answers.
    if (*dad != DAD_TERMINAL) return ERR_INVALID;
    if (it->second.behaviour == Behaviour::DataFails) return ERR_TRANS;
    const std::vector<uint8_t> answer = terminalCommand(it->second, command, lenc);
    if (answer.size() > *lenr) return ERR_MEMORY;
    std::copy(answer.begin(), answer.end(), response);
    *lenr = static_cast<uint16_t>(answer.size());
    *dad = DAD_HOST;
    *sad = SAD_TERMINAL;
    return OK;
}

int8_t ctClose(uint16_t ctn) {
    std::lock_guard<std::mutex> guard(g_lock);
    return openTerminals().erase(ctn) == 1 ? OK : ERR_INVALID;
}

std::string hexOf(const uint8_t* bytes, size_t length) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

// Nothing may escape into the caller, which may not be C++ at all.
template <typename Call>
int8_t guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return ERR_HOST;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int8_t CT_init(uint16_t ctn, uint16_t pn) {
    return guarded([&] {
        return logged("CT_init " + std::to_string(ctn) + " " + std::to_string(pn), ctInit(ctn, pn));
    });
}

__attribute__((visibility("default"))) int8_t CT_data(uint16_t ctn, uint8_t* dad, uint8_t* sad, uint16_t lenc,
                                                      uint8_t* command, uint16_t* lenr, uint8_t* response) {
    return guarded([&] {
        const std::string call = "CT_data " + std::to_string(ctn) + " " +
                                 (command != nullptr ? hexOf(command, lenc) : std::string("-"));
        return logged(call, ctData(ctn, dad, sad, lenc, command, lenr, response));
    });
}

__attribute__((visibility("default"))) int8_t CT_close(uint16_t ctn) {
    return guarded([&] { return logged("CT_close " + std::to_string(ctn), ctClose(ctn)); });
}

}  // extern "C"

// The table of open terminals goes when the library is unloaded.
__attribute__((destructor)) static void freeOpenTerminals() {
    delete g_open;
    g_open = nullptr;
}
