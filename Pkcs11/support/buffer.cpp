/*
 * Implements CBuffer's hexadecimal conversion and digit packing: fromHex and fromHexInPlace both
 * feed fromHexText, which accepts only lower-case digits, and toHexInPlace reuses toHex.
 */
#include "buffer.h"

#include <cstdio>
#include <cstring>

#include "vex_exception.h"

namespace {
const char HEX_DIGITS[] = "0123456789abcdef";

// Searches only the 16 digits, so upper case gives -1.
int hexValue(char c) {
    const char* p = c != '\0' ? static_cast<const char*>(memchr(HEX_DIGITS, c, 16)) : nullptr;
    return p == nullptr ? -1 : static_cast<int>(p - HEX_DIGITS);
}
}  // namespace

void CBuffer::fromHexText(const char* text, size_t length) {
    // An odd length throws before the bytes are cleared, so they stay unchanged.
    if (length % 2 != 0) throw Vex::CBadArgumentException("CBuffer::fromHex", "Länge kein vielfaches von zwei.\n");
    m_bytes.clear();
    m_bytes.reserve(length / 2);
    for (size_t p = 0; p < length; p += 2) {
        const int high = hexValue(text[p]);
        // The low character is not read once the high one is bad; the position reported is the bad
        // character's, e.g. "0g" reports 1.
        const int low = high < 0 ? -1 : hexValue(text[p + 1]);
        if (high < 0 || low < 0) {
            char reason[64];
            snprintf(reason, sizeof(reason), "Ungültiges Zeichen. Position: %u.\n",
                     static_cast<unsigned>(high < 0 ? p : p + 1));
            throw Vex::CBadArgumentException("CBuffer::fromHex", reason);
        }
        // Example: "a5" gives 10*16+5 = 0xA5.
        m_bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
}

void CBuffer::fromHex(const char* text) {
    if (text == nullptr) throw Vex::CBadArgumentException("CBuffer::fromHex", "Pointer gleich NULL.\n");
    fromHexText(text, strlen(text));
}

std::string CBuffer::toHex() const {
    std::string text;
    text.reserve(m_bytes.size() * 2);
    for (uint8_t b : m_bytes) {
        text.push_back(HEX_DIGITS[b >> 4]);
        text.push_back(HEX_DIGITS[b & 0x0F]);
    }
    return text;
}

void CBuffer::fromHexInPlace() {
    // A copy, because fromHexText clears m_bytes before reading the text.
    const std::vector<uint8_t> text = m_bytes;
    fromHexText(reinterpret_cast<const char*>(text.data()), text.size());
}

void CBuffer::toHexInPlace() {
    const std::string text = toHex();
    m_bytes.assign(text.begin(), text.end());
}

int CBuffer::packDigits(const char* text, uint8_t* out) {
    if (text == nullptr || out == nullptr) return 0;
    // Stop at the terminator: a PIN shorter than 16 digits is never read beyond its end.
    const size_t length = strnlen(text, 16);
    auto nibble = [&](size_t i) -> uint8_t {
        if (i >= length) return 0;
        return static_cast<uint8_t>(text[i]) & 0x0F;
    };
    // Example: "1234" gives 12 34 followed by six 00 bytes; a non-digit keeps its low four bits.
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>((nibble(2 * i) << 4) | nibble(2 * i + 1));
    return 1;
}
