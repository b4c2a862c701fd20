/*
 * Keeps the object's attributes as a list of type-length-value records in a byte range of a card
 * file. readRange reads the five header bytes and checks them. It then reads the rest of the list
 * and hands the bytes to takeRecords, which stores each record with set. writeRange has serialise
 * lay out every attribute in a zero-filled range of m_length bytes and writes all of it at the
 * offset; the base class's withFile supplies the transaction, the selection and the PIN. clear
 * drops all attributes, keeps only a class marker and writes that list back.
 */
#include "objects/pkcs11_scard_flexbox.h"

#include "card/pkcs11_scard.h"
#include "objects/attribute_entry.h"
#include "support/trace.h"

namespace {

constexpr int LEVEL = 4;
// Header bytes: 30 82, the two bytes of n, then the record count.
constexpr size_t HEADER = 5;
// Per record: 4 bytes of type, 8 bytes of offset and 4 bytes of length.
constexpr size_t RECORD_HEADER = 16;
constexpr CK_OBJECT_CLASS CLEARED_CLASS = 0x80000000UL;

// The top byte is widened before its shift so that bit 31 does not land in a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void putLe(std::vector<uint8_t>& out, size_t at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Whether the first five bytes of a range start a record list that fits into `length`.
bool validHeader(const std::vector<uint8_t>& head, int32_t length) {
    if (head.size() < HEADER || head[0] != 0x30 || head[1] != 0x82) return false;
    // n must be at least 1 and below the range length, and the record count must not be zero. For
    // example, 30 82 01 00 03 with length 512 gives n 256 and three records, which passes.
    const size_t n = head[2] * 256u + head[3];
    return n != 0 && n < static_cast<size_t>(length) && head[4] != 0;
}

}  // namespace

PKCS11SCardFlexbox::PKCS11SCardFlexbox(const CBuffer& location, const CFID& file, int32_t offset, int32_t length,
                                       const PinDescriptor& readPin, const PinDescriptor& updatePin,
                                       CPKCS11SCard* card)
    : PKCS11SCardInfobox(NoAttributes{}, location, file, offset, length, readPin, updatePin, card) {
    setBool(CKA_MODIFIABLE, true);
}

bool PKCS11SCardFlexbox::takeRecords(const std::vector<uint8_t>& bytes) {
    if (!validHeader(bytes, m_length)) {
        logTrace(this, "read", "invalid Flexbox header.\n", 0, 0);
        return false;
    }
    // n counts the bytes after byte 3, so the list ends at 4 + n, clipped to what was read: n
    // 0x0100 gives end 260.
    const size_t end = std::min(bytes.size(), 4 + static_cast<size_t>(bytes[2] * 256u + bytes[3]));
    size_t at = HEADER;
    for (unsigned record = 0; record < bytes[4]; ++record) {
        // at never passes end, since validHeader keeps end at 5 or more and every advance is
        // checked first, so the subtractions here and below cannot wrap.
        if (end - at < RECORD_HEADER) return false;
        const uint32_t type = le32(&bytes[at]);
        const uint32_t length = le32(&bytes[at + 12]);
        at += RECORD_HEADER;
        if (end - at < length) {
            logTrace(this, "read", "Flexbox record beyond the end.\n", 0, 0);
            return false;
        }
        // Stops at the first record that set refuses; records taken before it stay on the object.
        if (set(type, bytes.data() + at, length) == 0) return false;
        at += length;
    }
    return true;
}

bool PKCS11SCardFlexbox::serialise(std::vector<uint8_t>* out) {
    // Bytes past the last record stay zero.
    out->assign(static_cast<size_t>(m_length), 0);
    if (out->size() < HEADER) return false;
    (*out)[0] = 0x30;
    (*out)[1] = 0x82;
    size_t at = HEADER;
    unsigned count = 0;
    first();
    while (const CK_ATTRIBUTE* entry = next()) {
        const size_t length = attributeValueUnknown(entry) || entry->pValue == nullptr ? 0 : entry->ulValueLen;
        // A record must leave at least one byte free at the end, and the count must fit in one
        // byte. With m_length 64 the first record may hold 42 value bytes (5 + 16 + 42 = 63), but
        // not 43.
        if (at + RECORD_HEADER + length >= out->size() || count == 255) {
            logTrace(this, "write", "Flexbox attributes do not fit.\n", 0, 0);
            return false;
        }
        putLe(*out, at, entry->type, 4);
        // The stored offset is where the value starts in the range, just after its record header.
        putLe(*out, at + 4, at + RECORD_HEADER, 8);
        putLe(*out, at + 12, length, 4);
        if (length > 0) std::copy_n(static_cast<const uint8_t*>(entry->pValue), length, out->begin() + at + RECORD_HEADER);
        at += RECORD_HEADER + length;
        ++count;
    }
    (*out)[4] = static_cast<uint8_t>(count);
    (*out)[2] = static_cast<uint8_t>((at - 4) >> 8);
    (*out)[3] = static_cast<uint8_t>(at - 4);
    // Byte 4 holds the count and bytes 2 and 3 hold the big-endian n = at - 4: one record with a
    // 10-byte value ends at 31, so n is 27 (00 1B).
    return true;
}

bool PKCS11SCardFlexbox::readRange(CK_ATTRIBUTE_TYPE) {
    std::vector<uint8_t> bytes;
    const bool ok = withFile(m_readPin, [&](int32_t handle) {
        CBuffer head;
        // Only the header is read first, because its n gives the size of the rest.
        if (m_card->read(handle, head, static_cast<int32_t>(HEADER)) < static_cast<int32_t>(HEADER)) return false;
        bytes = head.bytes();
        if (!validHeader(bytes, m_length)) return false;
        // Byte 4 is already read and is counted by n, so one byte fewer remains: n 27 leaves 26.
        const int32_t rest = bytes[2] * 256 + bytes[3] - 1;
        CBuffer body;
        if (rest > 0 && m_card->read(handle, body, rest) != rest) return false;
        bytes.insert(bytes.end(), body.bytes().begin(), body.bytes().end());
        return true;
    });
    if (!ok) {
        logTrace(this, "read", "error reading Flexbox.\n", 0, 0);
        return false;
    }
    // The records are parsed after withFile has closed the file and ended the transaction.
    return takeRecords(bytes);
}

// Writes the whole range of m_length bytes, so records left from an earlier, longer list are
// overwritten with zeros.
bool PKCS11SCardFlexbox::writeRange() {
    std::vector<uint8_t> bytes;
    if (!serialise(&bytes)) return false;
    const CBuffer data(std::move(bytes));
    const bool ok = withFile(m_updatePin, [&](int32_t handle) {
        return m_card->write(handle, data) == static_cast<int32_t>(data.size());
    });
    if (!ok) logTrace(this, "write", "error writing Flexbox.\n", 0, 0);
    return ok;
}

int PKCS11SCardFlexbox::clear() {
    static const char* const M = "clear";
    logTrace(this, M, "clearing Flexbox.\n", LEVEL, 0);
    if (!given(m_updatePin)) {
        logTrace(this, M, "error: Flexbox is read only.\n", 0, 0);
        return 0;
    }
    removeAll();
    // The class record keeps the count at one, which validHeader needs before the cleared range
    // can be read back.
    setULong(CKA_CLASS, CLEARED_CLASS);
    return writeRange() ? 1 : 0;
}
