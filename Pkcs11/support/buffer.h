// CBuffer: an owned byte string (any byte values, known length) with hexadecimal
// conversion. Copies are deep. File and application identifiers derive from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logable.h"

class CBuffer : public CLogable {
public:
    CBuffer() = default;
    CBuffer(const uint8_t* bytes, size_t count) : m_bytes(bytes, bytes + count) {}
    explicit CBuffer(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    CBuffer(const CBuffer&) = default;
    CBuffer& operator=(const CBuffer&) = default;

    size_t getSize() const override { return sizeof(*this); }

    const uint8_t* data() const { return m_bytes.data(); }
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    uint8_t operator[](size_t i) const { return m_bytes[i]; }

    void assign(const uint8_t* bytes, size_t count) { m_bytes.assign(bytes, bytes + count); }
    void append(const uint8_t* bytes, size_t count) { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
    void append(uint8_t byte) { m_bytes.push_back(byte); }
    void clear() { m_bytes.clear(); }
    void resize(size_t count) { m_bytes.resize(count); }

    bool operator==(const CBuffer& other) const { return m_bytes == other.m_bytes; }

    // Replaces the bytes by those `text` spells in lower-case hexadecimal. Throws
    // Vex::CBadArgumentException for missing text, odd length or any other character
    // (upper case included); the bytes converted before the bad pair stay.
    void fromHex(const char* text);
    // Lower-case hexadecimal, two characters per byte, no separators.
    std::string toHex() const;
    // The buffer holds hexadecimal text; it becomes the bytes the text spells.
    void fromHexInPlace();
    // The bytes become their lower-case hexadecimal text.
    void toHexInPlace();

    // Packs the first 16 characters of `text` into 8 bytes, character 2i in the high and
    // 2i+1 in the low half of byte i (packed BCD for digits). A character beyond the end
    // of the text counts as 0. Returns 0 for missing text or output, else 1.
    static int packDigits(const char* text, uint8_t* out);

private:
    void fromHexText(const char* text, size_t length);
    std::vector<uint8_t> m_bytes;
};
