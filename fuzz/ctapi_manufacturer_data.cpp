// The terminal's answer to GET STATUS for its manufacturer data, as the administration
// program's CT-API scan matches it against the known-terminal table. The answer comes
// from whatever driver library and terminal are installed.
//
// The row found either has the empty prefix or its prefix really begins the data.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "readers/terminal_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Kolmara::KnownTerminal& row = Kolmara::matchTerminal(data, size);
    const size_t start = size > 0 && data[0] == 0x46 ? 2 : 0;
    const size_t length = std::strlen(row.prefix);
    if (length == 0) {
        fuzz::check(row.displayName[0] == '\0', "the catch-all row has a name");
        return 0;
    }
    fuzz::check(start + length <= size, "prefix matched beyond the answer");
    fuzz::check(std::memcmp(data + start, row.prefix, length) == 0, "prefix does not begin the data");
    return 0;
}
