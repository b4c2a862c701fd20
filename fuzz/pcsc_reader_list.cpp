// The PC/SC reader list (a multi-string from the smart-card service) split into names
// by the administration program.
//
// Names hold no zero byte, and together with their terminators never reach beyond the
// buffer.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "readers/pcsc_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto names = Kolmara::splitReaderList(reinterpret_cast<const char*>(data), size);
    size_t used = 0;
    for (const std::string& name : names) {
        fuzz::check(!name.empty(), "empty name");
        fuzz::check(name.find('\0') == std::string::npos, "zero byte in a name");
        used += name.size() + 1;
    }
    fuzz::check(used <= size + 1, "names beyond the buffer");
    return 0;
}
