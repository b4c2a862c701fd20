// DF-bound references, SELECT among sibling DFs, format-2 checks and ATR check bytes.
#include "dialect_scope.h"

#include "apdu.h"
#include "cardsim/dialect_profiles.h"
#include "handlers.h"
#include "tlv.h"

namespace cardsim {

// TCK is the XOR of every byte after TS, from T0 to the end. For example, 3B 80 01 gives 80 XOR 01
// = 81, which is appended.
Bytes withCheckByte(const Bytes& atrWithoutCheck) {
    Bytes atr = atrWithoutCheck;
    uint8_t check = 0;
    for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

// The control byte is 2N, then the digits two per byte with a final F nibble for an odd count,
// then FF up to blockLength. "12345" with length 8 gives 25 12 34 5F FF FF FF FF. A longer block
// is not cut.
Bytes formatTwoBlock(const std::string& digits, size_t blockLength) {
    Bytes block{uint8_t(0x20 + digits.size())};
    for (size_t i = 0; i < digits.size(); i += 2) {
        const uint8_t high = uint8_t(digits[i] - '0');
        const uint8_t low = i + 1 < digits.size() ? uint8_t(digits[i + 1] - '0') : 0x0F;
        block.push_back(uint8_t(high << 4 | low));
    }
    block.resize(std::max(blockLength, block.size()), 0xFF);
    return block;
}

namespace dialect_detail {

namespace {

// Runs for the DF being entered. Every local PIN owned by any other DF loses its verification, not
// only the PINs of the DF just left.
void enterDf(CardSimulator::State& s, const DfRules& rules, uint16_t df) {
    for (const auto& [pin, owner] : rules.localPins) {
        if (owner != df) s.verified.erase(pin);
    }
    if (rules.environmentPerDf) {
        s.signature = s.decipher = s.encipher = s.authentication = {};
        s.dialectData.clear();
    }
    // Installed after the clearing above, so the default template survives it.
    auto it = rules.defaultSignature.find(df);
    if (it != rules.defaultSignature.end()) s.signature = it->second;
}

}  // namespace

Response selectWithRules(CardSimulator::State& s, const DfRules& rules, const Command& c) {
    const uint16_t before = currentDfId(s);
    Response r = handleSelect(s, c);
    // Compared by FID, so selecting an EF or reselecting the current DF doesn't run enterDf.
    if (currentDfId(s) != before) enterDf(s, rules, currentDfId(s));
    return r;
}

std::optional<Response> checkScope(const CardSimulator::State& s, const DfRules& rules, const Command& c) {
    const uint16_t df = currentDfId(s);
    // INS 20, 24 and 2C carry the PIN reference in P2. A PIN not in localPins is accepted in every
    // DF.
    if (c.ins == 0x20 || c.ins == 0x24 || c.ins == 0x2C) {
        auto it = rules.localPins.find(c.p2);
        if (it != rules.localPins.end() && it->second != df) return statusOnly(0x6A88);
    } else if (c.ins == 0x22 && c.p1 != 0xF3) {
        // Uses the same key-tag rule as MSE SET (84 before 83, last byte), so both see the same
        // reference.
        auto key = findTlv(c.data, 0x84);
        if (!key) key = findTlv(c.data, 0x83);
        if (key && !key->empty()) {
            auto it = rules.localKeys.find(key->back());
            if (it != rules.localKeys.end() && it->second != df) return statusOnly(0x6A88);
        }
    }
    return std::nullopt;
}

bool isFormatTwoBlock(const Bytes& block) {
    if (block.empty() || (block[0] >> 4) != 0x2) return false;
    const size_t digits = block[0] & 0x0F;
    // N counts digits. The block needs room for the control nibbles plus N digit nibbles, so N =
    // 12 needs at least 7 bytes.
    if (digits < 4 || digits > 12 || block.size() * 2 < 2 + digits) return false;
    // Walks every nibble after the control byte. The first N must be 0 to 9 and the rest must be
    // F.
    for (size_t i = 0; i < (block.size() - 1) * 2; ++i) {
        const uint8_t nibble = (i % 2 == 0) ? block[1 + i / 2] >> 4 : block[1 + i / 2] & 0x0F;
        if (i < digits ? nibble > 9 : nibble != 0x0F) return false;
    }
    return true;
}

std::optional<Response> checkFormatTwoCommand(const Command& c, size_t blockLength) {
    size_t blocks = 0;
    if (c.ins == 0x20) {
        // VERIFY with a P1 other than 00, or with no data, is left to the ISO handler.
        if (c.p1 != 0x00 || c.data.empty()) return std::nullopt;  // status query, reset
        blocks = 1;
    } else if (c.ins == 0x24 || c.ins == 0x2C) {
        if (c.p1 == 0x00 || (c.ins == 0x24 && c.p1 == 0x10)) blocks = 2;
        else if (c.p1 == 0x01) blocks = 1;
        else return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The data must be exactly the blocks. For example, CHANGE REFERENCE DATA with P1 00 and
    // 8-byte blocks needs 16 bytes.
    if (c.data.size() != blocks * blockLength) return statusOnly(0x6700);
    for (size_t i = 0; i < blocks; ++i) {
        const Bytes block(c.data.begin() + static_cast<std::ptrdiff_t>(i * blockLength),
                          c.data.begin() + static_cast<std::ptrdiff_t>((i + 1) * blockLength));
        if (!isFormatTwoBlock(block)) return statusOnly(0x6A80);
    }
    return std::nullopt;
}

}  // namespace dialect_detail

}  // namespace cardsim
