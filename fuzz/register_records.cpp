// The record walk of the card activation steps 3 and 6 over the caller's input (the
// vendor function's input bytes).
//
// Every command handed out must lie inside the input, with its data and checksum where
// the layout puts them; the walk reads nothing beyond the input (AddressSanitizer sees
// the input as an exact-size heap copy).
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "slots/register_records.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the step: 2 records (step 3) or 3 (step 6).
    const int records = (data[0] & 1) ? 3 : 2;
    const std::vector<uint8_t> input(data + 1, data + size);
    const uint8_t* begin = input.data();
    const uint8_t* end = begin + input.size();
    size_t commands = 0;
    const RecordWalk walk =
        walkRegisterRecords(begin, input.size(), records, [&](const RegisterCommand& c) {
            check(c.header >= begin + 3 && c.header + 4 <= end, "header outside the input");
            check(c.data == c.header + 5, "data not after header and unused byte");
            check(c.checksum == c.data + c.dataLength + 1, "checksum not after data and unused byte");
            check(c.checksum + 4 <= end, "checksum beyond the input");
            check(c.file == ((c.header[-3] << 8) | c.header[-2]), "file identifier not before the length byte");
            ++commands;
            return (commands % 7) != 0;  // stop now and then, as a failing card command does
        });
    check(walk == RecordWalk::Done || walk == RecordWalk::Malformed || walk == RecordWalk::Stopped, "unknown result");
    if (walk == RecordWalk::Stopped) check(commands % 7 == 0, "stopped without a refusal");
    return 0;
}
