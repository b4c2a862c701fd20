// CT-API terminals: recognising a terminal by its manufacturer data (the answer to the
// CT-BCS GET STATUS request for the manufacturer data object) and the library name the
// registry gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kolmara {

// One row of the known-terminal table.
struct KnownTerminal {
    const char* prefix;       // compared byte for byte over its own length
    const char* displayName;  // empty for the last row, which every terminal matches
    bool closeOnExit;
    bool isSecure;
    bool useGui;
};

// The first row whose prefix begins the manufacturer data in `answer` (`length` bytes
// as the terminal returned them). The data starts after tag and length when the answer
// begins with the tag 0x46, else at the first byte. Never null.
const KnownTerminal& matchTerminal(const uint8_t* answer, size_t length);

// The library name as written to the registry: a leading "C:\Windows\SysWOW64\" is
// removed, and a name beginning with "ctrsct64.dll" becomes "ctrsct32.dll".
std::string registryLibraryName(const std::string& library);

}  // namespace Kolmara
