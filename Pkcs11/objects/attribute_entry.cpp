/*
 * Helpers for CK_ATTRIBUTE entries that own heap copies of their value bytes, allocated with new[]
 * and released with delete[]. A null value pointer means either no value (length 0) or a value not
 * yet read (ATTRIBUTE_UNKNOWN_LENGTH), and storedLength picks between these two. The text and byte
 * readers check the value against plain strings.
 */
#include "objects/attribute_entry.h"

#include <cstring>
#include <new>

namespace {

// A copy of `length` bytes; null for an empty value. `ok` is false when memory runs out.
CK_BYTE* copyBytes(const void* bytes, CK_ULONG length, bool& ok) {
    ok = true;
    // No copy is made for an unknown length either, so storedLength then records 0 for a non-null
    // source.
    if (bytes == nullptr || length == 0 || length == ATTRIBUTE_UNKNOWN_LENGTH) return nullptr;
    CK_BYTE* copy = new (std::nothrow) CK_BYTE[length];
    if (copy == nullptr) {
        ok = false;
        return nullptr;
    }
    std::memcpy(copy, bytes, length);
    return copy;
}

CK_ULONG storedLength(const void* bytes, CK_ULONG length) {
    // Null bytes keep an unknown length as unknown, and any other length becomes 0. Non-null bytes
    // with an unknown length also give 0, matching the null copy.
    if (bytes == nullptr) return length == ATTRIBUTE_UNKNOWN_LENGTH ? ATTRIBUTE_UNKNOWN_LENGTH : 0;
    return length == ATTRIBUTE_UNKNOWN_LENGTH ? 0 : length;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool attributeValueUnknown(const CK_ATTRIBUTE* entry) {
    return entry != nullptr && entry->pValue == nullptr && entry->ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH;
}

CK_ATTRIBUTE* copyAttribute(const CK_ATTRIBUTE* source) {
    if (source == nullptr) return nullptr;
    CK_ATTRIBUTE* entry = new (std::nothrow) CK_ATTRIBUTE{};
    if (entry == nullptr) return nullptr;
    entry->type = source->type;
    if (source->pValue == nullptr) {
        entry->pValue = nullptr;
        entry->ulValueLen = source->ulValueLen;
        return entry;
    }
    bool ok = true;
    entry->pValue = copyBytes(source->pValue, source->ulValueLen, ok);
    if (!ok) {
        delete entry;
        return nullptr;
    }
    entry->ulValueLen = storedLength(source->pValue, source->ulValueLen);
    return entry;
}

void freeAttributeValue(CK_ATTRIBUTE* entry) {
    if (entry == nullptr) return;
    delete[] static_cast<CK_BYTE*>(entry->pValue);
    entry->pValue = nullptr;
    entry->ulValueLen = 0;
}

void deleteAttribute(CK_ATTRIBUTE* entry) {
    freeAttributeValue(entry);
    delete entry;
}

bool setAttributeValue(CK_ATTRIBUTE* entry, const void* bytes, CK_ULONG length) {
    if (entry == nullptr) return false;
    bool ok = true;
    CK_BYTE* copy = copyBytes(bytes, length, ok);
    if (!ok) return false;
    // The copy is made before the old value is freed, so a failed allocation leaves the entry as
    // it was.
    freeAttributeValue(entry);
    entry->pValue = copy;
    entry->ulValueLen = copy != nullptr ? length : storedLength(bytes, length);
    return true;
}

bool attributeEqualsText(const CK_ATTRIBUTE* entry, const char* text) {
    if (entry == nullptr || text == nullptr) return false;
    const size_t length = std::strlen(text);
    // An unknown entry has length 0xFFFFFFFF, so it never matches a text of ordinary length.
    if (entry->ulValueLen != length) return false;
    return length == 0 || (entry->pValue != nullptr && std::memcmp(entry->pValue, text, length) == 0);
}

bool attributeAtLeastText(const CK_ATTRIBUTE* entry, const char* text) {
    // Unknown entries are rejected explicitly, because their huge length would otherwise pass the
    // length test.
    if (entry == nullptr || text == nullptr || attributeValueUnknown(entry)) return false;
    const size_t length = std::strlen(text);
    if (entry->ulValueLen < length) return false;
    return length == 0 || (entry->pValue != nullptr && std::memcmp(entry->pValue, text, length) == 0);
}

uint8_t attributeAsByte(const CK_ATTRIBUTE* entry) {
    if (entry == nullptr || entry->pValue == nullptr || entry->ulValueLen != 4) return 0;
    const char* v = static_cast<const char*>(entry->pValue);
    if (v[0] != '0' || (v[1] != 'x' && v[1] != 'X')) return 0;
    const int high = hexDigit(v[2]);
    const int low = hexDigit(v[3]);
    if (high < 0 || low < 0) return 0;
    // For example, "0x7F" gives high 7 and low 15, so 0x7F. "0xG1" gives 0 because hexDigit('G')
    // is -1.
    return static_cast<uint8_t>(high << 4 | low);
}
