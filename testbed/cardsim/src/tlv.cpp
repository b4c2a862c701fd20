/*
 * Builds and scans BER-TLV with one-byte tags and lengths of up to two bytes. appendLength picks
 * the short form or the 81/82 long form, and appendTlv and tlv put tag, length and value together
 * on top of it. findTlv walks a flat list by letting readHeader measure each object and skipping
 * past its value.
 */
#include "tlv.h"

namespace cardsim {

void appendLength(Bytes& out, size_t length) {
    // Examples: 0x7F encodes as 7F, 0x80 as 81 80, and 300 as 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
    }
}

void appendTlv(Bytes& out, uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    appendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes tlv(uint8_t tag, const Bytes& value) {
    Bytes out;
    appendTlv(out, tag, value);
    return out;
}

// Accepts only the short form and the 81 and 82 long forms, so 80 and 83 or more fail. For
// example, 5A 82 01 2C gives header 4 and length 300. Whether the value itself is present is left
// to the caller.
bool readHeader(const Bytes& data, size_t& headerSize, size_t& valueLength) {
    if (data.size() < 2) return false;
    const uint8_t first = data[1];
    if (first < 0x80) {
        headerSize = 2;
        valueLength = first;
        return true;
    }
    const size_t count = first & 0x7F;
    if (count == 0 || count > 2 || data.size() < 2 + count) return false;
    valueLength = 0;
    for (size_t i = 0; i < count; ++i) valueLength = (valueLength << 8) | data[2 + i];
    headerSize = 2 + count;
    return true;
}

std::optional<Bytes> findTlv(const Bytes& data, uint8_t tag) {
    size_t pos = 0;
    while (pos < data.size()) {
        const Bytes rest(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
        size_t header = 0, length = 0;
        // A malformed header or an overrunning value ends the whole search with nullopt, even if a
        // later object would have carried the tag.
        if (!readHeader(rest, header, length) || header + length > rest.size()) return std::nullopt;
        if (rest[0] == tag) return Bytes(rest.begin() + static_cast<std::ptrdiff_t>(header),
                                         rest.begin() + static_cast<std::ptrdiff_t>(header + length));
        pos += header + length;
    }
    return std::nullopt;
}

}  // namespace cardsim
