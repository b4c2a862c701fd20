// The FCI (6F) and FCP (62) walks over a SELECT answer, which comes from the card.
//
// An accepted answer must give a known-sized result: the size from one or two bytes,
// the FCP type from three bits, never a type of 0.
#include <cstdint>
#include <vector>

#include "card/fci_parser.h"
#include "fuzz_check.h"
#include "fuzz_hives.h"

using fuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::isolateHives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> answer(data, data + size);
    if (const auto fci = parseFCI(answer, nullptr)) {
        check(!answer.empty() && answer[0] == 0x6F && answer.size() <= 256, "FCI accepted from another template");
        check(fci->type > 0 && fci->type <= 0xFF, "FCI type out of range");
        check(fci->size >= 0 && fci->size <= 0xFFFF, "FCI size out of range");
    }
    if (const auto fcp = parseFCP(answer, nullptr)) {
        check(!answer.empty() && answer[0] == 0x62 && answer.size() <= 256, "FCP accepted from another template");
        check(fcp->type > 0 && fcp->type <= 7, "FCP type out of range");
        check(fcp->size >= 0 && fcp->size <= 0xFFFF, "FCP size out of range");
    }
    return 0;
}
