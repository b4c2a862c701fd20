// The card simulator's command parsing (APDU cases, BER-TLV in MSE SET and PSO data, the
// card types' own commands): in the test bed it receives whatever any PC/SC client on
// the machine sends to a virtual reader.
//
// Input: a byte choosing the card type, then commands, each a two-byte length and that
// many bytes. Every command must get a whole answer with a status word.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card_types.h"
#include "fuzz_check.h"

namespace {

using fuzz::check;

// Building a profile signs its certificates: each card type is built once and copied.
const cardsim::CardProfile& profile(const std::string& type) {
    static std::map<std::string, cardsim::CardProfile> built;
    auto it = built.find(type);
    if (it == built.end()) {
        auto made = makeCardProfile(type);
        check(made.has_value(), "unknown card type");
        it = built.emplace(type, std::move(*made)).first;
    }
    return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<std::string> types = cardTypeNames();
    cardsim::CardSimulator card(profile(types[data[0] % types.size()]));
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], size - at - 2);
        const cardsim::SimResult r = card.transmit(data + at + 2, length);
        at += 2 + length;
        check(r.ok(), "the card failed without an injected fault");
        check(r.bytes.size() >= 2, "an answer without a status word");
    }
    return 0;
}
