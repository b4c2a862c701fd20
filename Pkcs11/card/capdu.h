// CApdu: one card exchange, the command (header, data, Le) and what came back (response
// data and status word). A plain record, usually on the caller's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CApdu {
    int32_t CLA = -1;  // header bytes; -1 means "not set"
    int32_t INS = -1;
    int32_t P1 = -1;
    int32_t P2 = -1;
    int32_t Le = -1;   // -1: no Le; 0: Le byte 00 (as many as available)
    bool hasData = false;
    std::vector<uint8_t> data;      // command data, used only when hasData is set
    std::vector<uint8_t> response;  // filled by perform: answer without the status word
    int32_t SW = -1;                // filled by perform: SW1 * 256 + SW2; -1 until an answer arrived

    CApdu() = default;
    CApdu(int cla, int ins, int p1, int p2, int le = -1) : CLA(cla), INS(ins), P1(p1), P2(p2), Le(le) {}

    CApdu& withData(const uint8_t* bytes, size_t count) {
        hasData = true;
        data.assign(bytes, bytes + count);
        return *this;
    }
    CApdu& withData(const std::vector<uint8_t>& bytes) { return withData(bytes.data(), bytes.size()); }
    CApdu& withLe(int32_t le) {
        Le = le;
        return *this;
    }
};
