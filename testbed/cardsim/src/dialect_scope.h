// What the card-type dialects share: DF-bound PIN and key references with a default
// security environment per DF, and format-2 PIN block checks.
#pragma once

#include <map>
#include <optional>

#include "sim_state.h"

namespace cardsim::dialect_detail {

// PINs and keys that belong to one DF (a child of the MF, by its FID): a command that
// names them while another DF is current is answered 6A88, and leaving the DF drops
// the verification of its PINs. With `environmentPerDf` a change of DF empties the
// security environment; without, it stays across DF changes. Entering a DF with a
// default signature template installs that template either way.
struct DfRules {
    std::map<uint8_t, uint16_t> localPins;
    std::map<uint8_t, uint16_t> localKeys;
    std::map<uint16_t, SecurityTemplate> defaultSignature;
    bool environmentPerDf = true;
};

// SELECT with the rules above.
Response selectWithRules(CardSimulator::State& state, const DfRules& rules, const Command& command);

// 6A88 for VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER naming a PIN of another
// DF, and for MSE SET naming a key of another DF; std::nullopt otherwise.
std::optional<Response> checkScope(const CardSimulator::State& state, const DfRules& rules, const Command& command);

// True when `block` is a well-formed ISO 9564 format-2 block: 2N, N = 4..12 BCD
// digits, the rest of the nibbles F.
bool isFormatTwoBlock(const Bytes& block);

// For cards that take format-2 blocks of `blockLength` bytes: the length and format
// checks of VERIFY (00 with data), CHANGE REFERENCE DATA (P1 00: old and new block,
// P1 01: new block, P1 10: PUK and new block) and RESET RETRY COUNTER (P1 00: PUK and new PIN block, P1 01: PUK
// block). Wrong length 6700, malformed block 6A80 (no try is counted); std::nullopt
// when the command may go on to the ISO handling.
std::optional<Response> checkFormatTwoCommand(const Command& command, size_t blockLength);

// The DF the card is in (the FID of the current DF).
inline uint16_t currentDfId(const CardSimulator::State& state) {
    return state.currentDf != nullptr ? state.currentDf->fid : 0x3F00;
}

}  // namespace cardsim::dialect_detail
