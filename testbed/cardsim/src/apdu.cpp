/*
 * Decodes raw command APDUs into Command values by ISO 7816-4 case, renders bytes as uppercase
 * hex, and masks the data of PIN-bearing commands for the log. parseCommand tells the forms apart
 * by the first body byte: a nonzero byte is a short Lc, and a zero byte opens the three-byte
 * extended length fields.
 */
#include "apdu.h"

#include <algorithm>

namespace cardsim {

std::optional<Command> parseCommand(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < 4) return std::nullopt;
    Command c;
    c.cla = bytes[0];
    c.ins = bytes[1];
    c.p1 = bytes[2];
    c.p2 = bytes[3];
    const uint8_t* body = bytes + 4;
    const size_t n = length - 4;
    if (n == 0) return c;  // case 1
    if (n == 1) {          // case 2 short
        c.hasLe = true;
        // A short Le of 00 means 256 bytes, so 00 B0 00 00 00 gives ne 256.
        c.ne = body[0] == 0 ? 256 : body[0];
        return c;
    }
    if (body[0] != 0) {  // case 3 or 4 short
        const size_t lc = body[0];
        // Lc must account for the whole body. With Lc 03, a 4-byte body is case 3 and a 5-byte
        // body is case 4; any other length is rejected.
        if (n == 1 + lc) {
            c.data.assign(body + 1, body + 1 + lc);
            return c;
        }
        if (n == 2 + lc) {
            c.data.assign(body + 1, body + 1 + lc);
            c.hasLe = true;
            c.ne = body[1 + lc] == 0 ? 256 : body[1 + lc];
            return c;
        }
        return std::nullopt;
    }
    // Extended forms start with 00.
    c.extended = true;
    if (n == 3) {  // case 2 extended
        const size_t le = (size_t(body[1]) << 8) | body[2];
        c.hasLe = true;
        c.ne = le == 0 ? 65536 : le;
        return c;
    }
    if (n < 3) return std::nullopt;
    const size_t lc = (size_t(body[1]) << 8) | body[2];
    // An extended Lc of zero is refused because no case 3 or 4 form has empty data.
    if (lc == 0) return std::nullopt;
    if (n == 3 + lc) {
        c.data.assign(body + 3, body + 3 + lc);
        return c;
    }
    if (n == 5 + lc) {
        c.data.assign(body + 3, body + 3 + lc);
        const size_t le = (size_t(body[3 + lc]) << 8) | body[4 + lc];
        c.hasLe = true;
        c.ne = le == 0 ? 65536 : le;
        return c;
    }
    return std::nullopt;
}

std::string toHex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string commandForLog(const uint8_t* bytes, size_t length, const std::vector<uint8_t>& pinInstructions) {
    if (bytes == nullptr) return {};
    if (length < 2) return toHex(bytes, length);
    const uint8_t ins = bytes[1];
    const uint8_t even = ins & 0xFE;
    const bool pinBearing = even == 0x20 || even == 0x24 || even == 0x2C ||
                            std::find(pinInstructions.begin(), pinInstructions.end(), ins) != pinInstructions.end();
    // A header carries no secret, so non-PIN commands and commands of four bytes or fewer are
    // logged as plain hex.
    if (!pinBearing || length <= 4) return toHex(bytes, length);
    std::string text = toHex(bytes, 4);
    text.append((length - 4) * 2, '*');
    return text;
}

Response statusOnly(uint16_t sw) { return Response{{}, sw}; }

}  // namespace cardsim
