/*
 * Turns the terminal configuration text into TerminalConfig entries and builds each terminal's GET
 * STATUS answer. parseTerminalConfig cuts the text into lines, drops a trailing carriage return,
 * and skips blank lines and lines starting with '#'. It hands every other line to parseLine, which
 * uses parsePort and, for "hex:" data, parseHex, and it then refuses a port that appears twice.
 * Entries are gathered in a local vector and are moved into the caller's vector only when every
 * line has passed. manufacturerAnswer later reads the parsed behaviour and data.
 */
#include "terminal_config.h"

#include <algorithm>

namespace ctapi_testbed {

namespace {

// Returns 0 to 15 for a hex digit in either letter case and -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An odd length is refused before `out` is cleared. A bad digit is found only after earlier pairs
// were pushed, and in that case the caller fails the whole line. Example: "4445AB" gives 0x44 0x45
// 0xAB.
bool parseHex(std::string_view text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

bool parsePort(std::string_view text, uint16_t* port) {
    // Allowing at most five digits keeps `value` at or below 99999, so the unsigned sum cannot
    // overflow. "65536" passes this check and is refused at the range test. Leading zeros are
    // accepted, so "00080" is port 80, while signs and blanks are refused.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// One line, without its end; `why` says what is wrong.
bool parseLine(std::string_view line, TerminalConfig* terminal, const char** why) {
    // When there is no blank, substr(0, npos) takes the whole line. "1" therefore parses as a port
    // and then fails at the behaviour check. A line starting with a blank gives an empty port and
    // fails here.
    const size_t blank = line.find(' ');
    if (!parsePort(line.substr(0, blank), &terminal->port)) {
        *why = "no port number from 1 to 65535 at the start";
        return false;
    }
    if (blank == std::string_view::npos) {
        *why = "no behaviour after the port";
        return false;
    }
    // Exactly one blank separates the fields. "1  tagged" leaves an empty word and fails as an
    // unknown behaviour.
    std::string_view rest = line.substr(blank + 1);
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    // The data is everything after the blank that follows the word, trailing blanks included. "1
    // tagged" gives empty data.
    const std::string_view data = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (word == "init-fails" || word == "data-fails") {
        // Even a single trailing blank after init-fails counts as something following. These two
        // behaviours keep their manufacturer data empty.
        if (end != std::string_view::npos) {
            *why = "nothing may follow init-fails or data-fails";
            return false;
        }
        terminal->behaviour = word == "init-fails" ? Behaviour::InitFails : Behaviour::DataFails;
        return true;
    }
    if (word == "tagged") {
        terminal->behaviour = Behaviour::Tagged;
    } else if (word == "bare") {
        terminal->behaviour = Behaviour::Bare;
    } else {
        *why = "the behaviour is none of tagged, bare, init-fails, data-fails";
        return false;
    }
    // substr(0, 4) is safe on shorter data. Data that does not start with "hex:" is copied byte
    // for byte.
    if (data.substr(0, 4) == "hex:") {
        if (!parseHex(data.substr(4), &terminal->manufacturerData)) {
            *why = "hex: needs pairs of hex digits";
            return false;
        }
    } else {
        terminal->manufacturerData.assign(data.begin(), data.end());
    }
    // The limit is checked after decoding, so for hex it counts bytes, not digits. For example,
    // 502 hex digits make 251 bytes and pass.
    if (terminal->manufacturerData.size() > MAX_MANUFACTURER_DATA) {
        *why = "more than 251 bytes of manufacturer data";
        return false;
    }
    return true;
}

}  // namespace

bool parseTerminalConfig(std::string_view text, std::vector<TerminalConfig>* terminals, std::string* problem) {
    std::vector<TerminalConfig> parsed;
    // Every physical line is counted, skipped ones included, so messages name the real line of the
    // file.
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // On the last line without '\n', `end` is the size and `start` becomes size + 1, which
        // ends the loop. A final '\n' does not produce an extra empty line.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only a '#' in the first column marks a comment. " #x" fails as a bad port.
        if (line.empty() || line.front() == '#') continue;
        TerminalConfig terminal;
        const char* why = nullptr;
        if (!parseLine(line, &terminal, &why)) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        const bool taken = std::any_of(parsed.begin(), parsed.end(),
                                       [&](const TerminalConfig& t) { return t.port == terminal.port; });
        if (taken) {
            *problem = "line " + std::to_string(number) + ": port " + std::to_string(terminal.port) + " twice";
            return false;
        }
        parsed.push_back(std::move(terminal));
    }
    *terminals = std::move(parsed);
    problem->clear();
    return true;
}

// Only Tagged adds the tag and length byte; every other behaviour gets the data followed by 90 00.
// Parsed data is at most 251 bytes, so the cast fits. Example: data "AB" tagged gives 46 02 41 42
// 90 00, and bare gives 41 42 90 00.
std::vector<uint8_t> manufacturerAnswer(const TerminalConfig& terminal) {
    std::vector<uint8_t> answer;
    if (terminal.behaviour == Behaviour::Tagged) {
        answer.push_back(0x46);
        answer.push_back(static_cast<uint8_t>(terminal.manufacturerData.size()));
    }
    answer.insert(answer.end(), terminal.manufacturerData.begin(), terminal.manufacturerData.end());
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
}

}  // namespace ctapi_testbed
