/*
 * Implements the attribute store. Entries are owned pointers in a fixed array of 32 slots. set()
 * either replaces the value of the first entry of that type or copies a new entry into the first
 * empty slot. get() looks an entry up and, when tracing is on, traces its value in hex.
 * first()/next() and dump() stop at the first empty slot, so they rely on entries being packed
 * from slot 0. removeAll() and the destructor free every slot through deleteAttribute.
 */
#include "objects/pkcs11_object.h"

#include <cstring>
#include <string>

#include "support/trace.h"

namespace {

constexpr int LEVEL = 4;

unsigned traceType(CK_ATTRIBUTE_TYPE type) { return static_cast<unsigned>(type); }

}  // namespace

// The length is checked before the value is touched, so an over-long value is never read. A null
// value with an acceptable length gives an empty string and true. Each byte becomes two digits,
// high nibble first: 0x3A gives "3" (0x3A >> 4) then "a" (0x3A & 0x0F).
bool traceableValue(const CK_ATTRIBUTE* entry, std::string* hex) {
    const CK_ULONG length = entry->ulValueLen;
    if (length > TRACE_VALUE_LIMIT) return false;
    static const char digits[] = "0123456789abcdef";
    hex->clear();
    const auto* bytes = static_cast<const uint8_t*>(entry->pValue);
    if (bytes == nullptr) return true;
    hex->reserve(length * 2);
    for (CK_ULONG i = 0; i < length; ++i) {
        hex->push_back(digits[bytes[i] >> 4]);
        hex->push_back(digits[bytes[i] & 0x0F]);
    }
    return true;
}

PKCS11Object::~PKCS11Object() {
    logTrace(this, "dtor", "started.\n", LEVEL, 0);
    // Every slot is passed to deleteAttribute, empty ones included, and then cleared.
    for (CK_ATTRIBUTE*& entry : m_entries) {
        deleteAttribute(entry);
        entry = nullptr;
    }
}

void PKCS11Object::removeAll() {
    for (CK_ATTRIBUTE*& entry : m_entries) {
        deleteAttribute(entry);
        entry = nullptr;
    }
    // With the cursor back at 0, next() looks at slot 0, which is now empty, and gives null until
    // set() fills it again.
    m_cursor = 0;
}

// Linear scan over all 32 slots; with duplicate types the lowest slot wins.
CK_ATTRIBUTE* PKCS11Object::find(CK_ATTRIBUTE_TYPE type) const {
    for (CK_ATTRIBUTE* entry : m_entries) {
        if (entry != nullptr && entry->type == type) return entry;
    }
    return nullptr;
}

CK_ATTRIBUTE* PKCS11Object::get(CK_ATTRIBUTE_TYPE type) {
    static const char* const M = "get";
    logTrace(this, M, "started.\n", LEVEL, 0);
    CK_ATTRIBUTE* entry = find(type);
    if (entry == nullptr) {
        logTrace(this, M, "No Attribute.\n", LEVEL, 0);
        return nullptr;
    }
    // The hex string is built only when level-4 tracing is wanted, so untraced lookups cost no
    // formatting.
    if (objectTraceWanted(LEVEL)) {
        std::string hex;
        if (traceableValue(entry, &hex)) {
            logTracef(this, M, LEVEL, 0, "Attribute Type: 0x%08x, Value: %s.\n", traceType(type), hex.c_str());
        } else {
            logTracef(this, M, LEVEL, 0, "Attribute Type: 0x%08x, Printing Buffer too small.\n", traceType(type));
        }
    }
    return entry;
}

int PKCS11Object::set(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
    if (CK_ATTRIBUTE* existing = find(type)) {
        logTracef(this, "set", LEVEL, 0, "Attribute: 0x%08x exists.\n", traceType(type));
        // The existing entry keeps its slot and only its value is replaced.
        return setAttributeValue(existing, bytes, length) ? 1 : 0;
    }
    // A new entry takes its value the way an existing one does (a null value with a
    // length is empty, not a claim to bytes it does not have).
    CK_ATTRIBUTE empty{};
    empty.type = type;
    CK_ATTRIBUTE* entry = copyAttribute(&empty);
    // A failed copy returns 0 before any slot is touched, so the object stays unchanged.
    if (entry == nullptr) return 0;
    if (!setAttributeValue(entry, bytes, length)) {
        // The new entry is freed here so a value that cannot be stored leaves neither a leak nor a
        // half-filled slot.
        deleteAttribute(entry);
        return 0;
    }
    // The first empty slot is taken, which keeps entries packed from slot 0 as long as slots are
    // only emptied all together.
    for (CK_ATTRIBUTE*& slot : m_entries) {
        if (slot == nullptr) {
            slot = entry;
            return 1;
        }
    }
    logTracef(this, "set", LEVEL, 0, "No free slot for Attribute: 0x%08x.\n", traceType(type));
    // With all 32 slots full the attribute is dropped, yet 1 is still returned, so callers cannot
    // tell this case from success.
    deleteAttribute(entry);
    return 1;
}

int PKCS11Object::set(const CK_ATTRIBUTE& entry) { return set(entry.type, entry.pValue, entry.ulValueLen); }

int PKCS11Object::setText(CK_ATTRIBUTE_TYPE type, const char* text) {
    if (text == nullptr) return setUnknown(type);
    // strlen excludes the terminator, so "abc" is stored as 3 bytes with no trailing NUL.
    return set(type, text, static_cast<CK_ULONG>(std::strlen(text)));
}

CK_ATTRIBUTE* PKCS11Object::first() {
    m_cursor = 0;
    // The cursor is not advanced, so the following next() gives slot 0 again.
    return m_entries[0];
}

CK_ATTRIBUTE* PKCS11Object::next() {
    if (m_cursor >= OBJECT_ATTRIBUTE_SLOTS) return nullptr;
    CK_ATTRIBUTE* entry = m_entries[m_cursor];
    // The cursor moves only past a filled slot, so at an empty slot every further call gives null.
    if (entry != nullptr) ++m_cursor;
    return entry;
}

void PKCS11Object::dump() {
    if (!objectTraceWanted(LEVEL)) return;
    static const char* const M = "dump";
    for (const CK_ATTRIBUTE* entry : m_entries) {
        if (entry == nullptr) break;
        const unsigned type = traceType(entry->type);
        // A class value of exactly CK_ULONG size is printed as a number instead of in hex.
        if (entry->type == CKA_CLASS && entry->pValue != nullptr && entry->ulValueLen == sizeof(CK_ULONG)) {
            CK_ULONG value = 0;
            std::memcpy(&value, entry->pValue, sizeof(value));
            logTracef(this, M, LEVEL, 0, "Attribute Type: 0x%08x, Value: 0x%08x.\n", type, static_cast<unsigned>(value));
            continue;
        }
        // The length goes through uint32_t to int to match %i in the format.
        const int length = static_cast<int>(static_cast<uint32_t>(entry->ulValueLen));
        std::string hex;
        if (traceableValue(entry, &hex)) {
            logTracef(this, M, LEVEL, 0, "Attribute Type: 0x%08x, Length: %i, Value: %s.\n", type, length, hex.c_str());
        } else {
            logTracef(this, M, LEVEL, 0, "Attribute Type: 0x%08x, Length: %i, Printing Buffer too small.\n", type,
                      length);
        }
    }
}
