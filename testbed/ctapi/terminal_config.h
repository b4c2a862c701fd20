// The terminals of the CT-API test driver, read from the file that TESMAR_CTAPI_CONFIG
// names. One terminal per line; blank lines and lines starting with "#" are ignored:
//
//   <port> tagged <manufacturer data>   answers GET STATUS with 46 <len> <data> 90 00
//   <port> bare <manufacturer data>     answers with <data> 90 00 (no tag and length)
//   <port> init-fails                   CT_init refuses the port
//   <port> data-fails                   CT_data fails with a transmission error
//
// The manufacturer data is the rest of the line after one blank, kept as it stands
// (trailing blanks count), or "hex:" and pairs of hex digits. Ports are 1 to 65535.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctapi_testbed {

enum class Behaviour { Tagged, Bare, InitFails, DataFails };

struct TerminalConfig {
    uint16_t port = 0;
    Behaviour behaviour = Behaviour::Tagged;
    std::vector<uint8_t> manufacturerData;
};

// Most manufacturer data bytes a terminal may have: the tagged answer with its status
// word still fits the 255 bytes a CT-API caller usually offers.
constexpr size_t MAX_MANUFACTURER_DATA = 251;

// Parses the whole text; on a bad line nothing is taken and `problem` says which line
// and why.
bool parseTerminalConfig(std::string_view text, std::vector<TerminalConfig>* terminals, std::string* problem);

// The answer a terminal gives to GET STATUS for its manufacturer data, status word
// included.
std::vector<uint8_t> manufacturerAnswer(const TerminalConfig& terminal);

}  // namespace ctapi_testbed
