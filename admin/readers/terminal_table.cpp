/*
 * Identifies CT-API terminals by comparing the start of their manufacturer data with a table of
 * prefixes, where the first match wins. It also rewrites driver library paths into the name stored
 * in the registry.
 */
#include "readers/terminal_table.h"

#include <cstring>
#include <iterator>

namespace Kolmara {

namespace {

constexpr uint8_t MANUFACTURER_TAG = 0x46;

// Tried in this order; the first matching prefix wins, the empty last row matches all.
const KnownTerminal KNOWN_TERMINALS[] = {
    {"DExxxCT399", "KOBIL KAAN Professional", true, true, true},
    {"DEKOBCT399", "KOBIL KAAN Professional", true, true, true},
    {"DExxxCT198", "KOBIL KAAN Standard plus", true, true, true},
    {"DExxxCT101V1.70", "KOBIL KAAN Standard plus", true, true, true},
    {"DExxxCT199", "KOBIL B1 S", true, false, true},
    {"DExxxCT101V2.06", "KOBIL B1 PCMCIA", true, false, true},
    {"DExxxCT199V1.63", "KOBIL B1 PCMCIA", true, false, true},
    {"DEUTICM   ", "Cardman 8630", true, true, true},
    {"DEUTI3621 ", "Cardman 3621", true, true, true},
    {"DESCTECUSB", "cyberJack e-com", true, true, true},
    {"DESCTECLPT", "cyberJack e-com", true, true, true},
    {"DESCTCJECA", "cyberJack e-com", true, true, true},
    {"DESCTPPUSB", "cyberJack pinpad", true, true, true},
    {"DESCTPPLPT", "cyberJack pinpad", true, true, true},
    {"DESCTCJPPA", "cyberJack pinpad", true, true, true},
    {"DESCTCJECP", "cyberJack e-com plus", true, true, true},
    {"DESCTCJSEC", "cyberJack Secoder", true, true, true},
    {"DESCT     ", "cyberJack kb", true, true, true},
    {"DECYMPC/SC", "Cherry G83-67xx", true, true, true},
    {"DESCMSCR24", "SCM SCR241", false, false, true},
    {"DESCMSPRx3", "SCM SPR532", false, true, true},
    {"ATSAGCT600", "Siemens Signator", true, true, true},
    {"", "", true, true, true},
};

const char* const WOW64_FOLDER = "C:\\Windows\\SysWOW64\\";

}  // namespace

const KnownTerminal& matchTerminal(const uint8_t* answer, size_t length) {
    size_t start = 0;
    // When the tag is present, two bytes (tag and length) are skipped. data and available are
    // clamped, so an answer of one or two bytes compares against nothing and falls through to the
    // empty last row.
    if (length > 0 && answer[0] == MANUFACTURER_TAG) start = 2;
    const uint8_t* data = answer + (start < length ? start : length);
    const size_t available = start < length ? length - start : 0;
    // The three flags in each table row are, in field order, closeOnExit, isSecure and useGui. For
    // example, "DESCMSCR24" gives closeOnExit false, isSecure false and useGui true.
    for (const KnownTerminal& row : KNOWN_TERMINALS) {
        const size_t n = std::strlen(row.prefix);
        // A shorter answer cannot begin with a longer prefix.
        if (n == 0 || (n <= available && std::memcmp(data, row.prefix, n) == 0)) return row;
    }
    // The empty last row always matches inside the loop, so this line only keeps the result
    // defined.
    return KNOWN_TERMINALS[std::size(KNOWN_TERMINALS) - 1];
}

std::string registryLibraryName(const std::string& library) {
    std::string name = library;
    // rfind(..., 0) == 0 tests for a prefix. For example, "C:\Windows\SysWOW64\ctrsct64.dll" first
    // loses its folder and then becomes "ctrsct32.dll".
    if (name.rfind(WOW64_FOLDER, 0) == 0) name.erase(0, std::strlen(WOW64_FOLDER));
    if (name.rfind("ctrsct64.dll", 0) == 0) name = "ctrsct32.dll";
    return name;
}

}  // namespace Kolmara
