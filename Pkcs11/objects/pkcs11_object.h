// PKCS11Object: the attribute store of every object a token shows (certificates, keys,
// data objects, flags, trust records). Up to 32 entries that own their values, filled
// from slot 0 without gaps; an entry may be present with an unknown value, which a
// subclass's get() fills on first request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cryptoki/cryptoki.h"
#include "objects/attribute_entry.h"
#include "support/logable.h"

constexpr size_t OBJECT_ATTRIBUTE_SLOTS = 32;
// Values longer than this are traced as "Printing Buffer too small." instead of in hex.
constexpr CK_ULONG TRACE_VALUE_LIMIT = 921;

class PKCS11Object : public CLogable {
public:
    PKCS11Object() = default;
    ~PKCS11Object() override;
    PKCS11Object(const PKCS11Object&) = delete;
    PKCS11Object& operator=(const PKCS11Object&) = delete;

    size_t getSize() const override { return sizeof(*this); }

    // The first entry of that type, still owned by the object (valid while the object
    // lives and the attribute is not set again), or null. Subclasses fill unknown values.
    virtual CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type);
    // Traces every attribute (level 4).
    virtual void dump();

    // Stores a copy of the value: replaces the value of an existing entry of that type,
    // else takes the first empty slot. Gives 1, also when all 32 slots are full and the
    // attribute is dropped; 0 when memory runs out (object unchanged). Null `bytes`: see
    // setAttributeValue().
    int set(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length);
    int set(const CK_ATTRIBUTE& entry);

    // Enumeration: first() puts the cursor on slot 0 and gives that entry; next() gives
    // the entry at the cursor and moves the cursor one slot on. Null at an empty slot
    // and after slot 31. A walk over all entries: first(); while ((e = next())) ...
    CK_ATTRIBUTE* first();
    CK_ATTRIBUTE* next();

    // Card result of a PIN verification that failed while a value was read or written.
    uint32_t lastCardError() const { return m_lastCardError; }
    void setLastCardError(uint32_t result) { m_lastCardError = result; }

protected:
    // The entry of that type without tracing, or null.
    CK_ATTRIBUTE* find(CK_ATTRIBUTE_TYPE type) const;
    int setULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { return set(type, &value, sizeof(value)); }
    int setBool(CK_ATTRIBUTE_TYPE type, bool value) {
        const CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
        return set(type, &b, sizeof(b));
    }
    int setUnknown(CK_ATTRIBUTE_TYPE type) { return set(type, nullptr, ATTRIBUTE_UNKNOWN_LENGTH); }
    // Sets a text value; null text gives an unknown value.
    int setText(CK_ATTRIBUTE_TYPE type, const char* text);
    // Drops every attribute.
    void removeAll();

private:
    CK_ATTRIBUTE* m_entries[OBJECT_ATTRIBUTE_SLOTS] = {};
    size_t m_cursor = 0;
    uint32_t m_lastCardError = 0;
};

// Lower-case hex of an entry's value for the trace; false when the value is longer
// than TRACE_VALUE_LIMIT or unknown.
bool traceableValue(const CK_ATTRIBUTE* entry, std::string* hex);
