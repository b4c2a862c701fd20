// PKCS11SCardFlexbox: a data object whose attributes are kept as records in a byte
// range of a card file: 30 82, the big-endian count n of the bytes after byte 3, the
// number of records, then per record the attribute type (32-bit little-endian), the
// value's offset in the range (64-bit little-endian, not used when read), the value
// length (32-bit little-endian) and the value.
#pragma once

#include "objects/pkcs11_scard_infobox.h"

class PKCS11SCardFlexbox : public PKCS11SCardInfobox {
public:
    // As the infobox; the object starts with CKA_MODIFIABLE true alone.
    PKCS11SCardFlexbox(const CBuffer& location, const CFID& file, int32_t offset, int32_t length,
                       const PinDescriptor& readPin, const PinDescriptor& updatePin, CPKCS11SCard* card);
    size_t getSize() const override { return sizeof(*this); }

    // Drops every attribute but a CKA_CLASS of 0x80000000 and writes that to the card;
    // 1 on success, 0 for a read-only object or a failed write.
    int clear();

    // The byte range for the object's attributes in slot order; false when they do not
    // fit into `length` bytes.
    bool serialise(std::vector<uint8_t>* out);
    // Adds or replaces one attribute per record of `bytes` (a whole range from byte 0);
    // false for a range without valid header or with a record beyond its end.
    bool takeRecords(const std::vector<uint8_t>& bytes);

protected:
    bool readRange(CK_ATTRIBUTE_TYPE type) override;
    bool writeRange() override;
    const char* kindName() const override { return "Flexbox"; }
};
