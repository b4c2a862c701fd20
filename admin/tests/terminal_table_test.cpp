// Recognising CT-API terminals by their manufacturer data, and the library name rule.
#include <gtest/gtest.h>

#include <string>

#include "readers/terminal_table.h"

namespace {

// Reinterprets the string's bytes as the byte buffer and length that matchTerminal takes, so the
// cases can be written as string literals.
const Kolmara::KnownTerminal& match(const std::string& answer) {
    return Kolmara::matchTerminal(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
}

// Each answer must select the expected row: a leading 0x46 tag with its length byte is skipped, a
// prefix is compared byte for byte and case-sensitively, and an answer that matches no row gets a
// row with an empty name and all three flags true.
TEST(TerminalTable, FirstMatchingPrefixWins) {
    const struct {
        std::string answer;
        const char* name;
        bool closeOnExit, isSecure, useGui;
    } cases[] = {
        {"\x46\x0E" "DESCT     kb\x90\x00", "cyberJack kb", true, true, true},
        {"DESCT     \x90\x00", "cyberJack kb", true, true, true},      // without tag and length
        {"DESCT    X\x90\x00", "", true, true, true},                  // one blank short
        {"\x46\x10" "DESCTCJSEC 3.0..", "cyberJack Secoder", true, true, true},
        {"\x46\x10" "DExxxCT199V1.63.", "KOBIL B1 S", true, false, true},  // the shorter row comes first
        {"DExxxCT101V2.06", "KOBIL B1 PCMCIA", true, false, true},
        {"DExxxCT101V1.70", "KOBIL KAAN Standard plus", true, true, true},
        {"DEUTICM   8630", "Cardman 8630", true, true, true},
        {"DESCMSCR24", "SCM SCR241", false, false, true},
        {"\x46\x0A" "DESCMSPRx3", "SCM SPR532", false, true, true},
        {"ATSAGCT600", "Siemens Signator", true, true, true},
        {"\x46\x04" "DESC", "", true, true, true},                     // shorter than every prefix
        {"\x46", "", true, true, true},                                // tag without length
        {"", "", true, true, true},
        {"desct     ", "", true, true, true},                          // byte for byte
    };
    // SCOPED_TRACE adds the answer to every failure message, so a failing case can be told apart
    // from the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const Kolmara::KnownTerminal& row = match(c.answer);
        EXPECT_STREQ(row.displayName, c.name);
        EXPECT_EQ(row.closeOnExit, c.closeOnExit);
        EXPECT_EQ(row.isSecure, c.isSecure);
        EXPECT_EQ(row.useGui, c.useGui);
    }
}

// The SysWOW64 folder is dropped only when written in exactly this case, and ctrsct64.dll always
// becomes ctrsct32.dll. For example, "C:\Windows\SysWOW64\ctrsct64.dll" is stored as
// "ctrsct32.dll". The lowercase path and other names are kept unchanged.
TEST(TerminalTable, LibraryNameRule) {
    const struct {
        const char* library;
        const char* stored;
    } cases[] = {
        {"C:\\Windows\\SysWOW64\\ctrsct64.dll", "ctrsct32.dll"},
        {"ctrsct64.dll", "ctrsct32.dll"},
        {"C:\\Windows\\SysWOW64\\ct32.dll", "ct32.dll"},
        {"c:\\windows\\syswow64\\ct32.dll", "c:\\windows\\syswow64\\ct32.dll"},
        {"ctpcsc32.dll", "ctpcsc32.dll"},
        {"/usr/lib/libctapi.so", "/usr/lib/libctapi.so"},
    };
    // The streamed library name shows which input failed.
    for (const auto& c : cases) EXPECT_EQ(Kolmara::registryLibraryName(c.library), c.stored) << c.library;
}

}  // namespace
