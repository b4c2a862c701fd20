// CFileInfo: what the card layer knows about one opened elementary file.
#pragma once

#include <cstdint>

#include "card/card_ids.h"
#include "support/logable.h"

enum CardFileType : int32_t {
    FILE_TRANSPARENT = 1,
    FILE_FIXED = 2,
    FILE_RECORD = 5,
    FILE_CYCLIC = 7,
    FILE_OBJECT = 17,
    FILE_COMPUTE = 23,
};

// Flag bits.
constexpr uint32_t FILE_FLAG_EOF = 0x1;

class CFileInfo : public CLogable {
public:
    CFileInfo(const CFID& fid, int32_t type, int32_t size) : m_type(type), m_fid(fid), m_size(size) {}
    size_t getSize() const override { return sizeof(*this); }

    const CFID& getFID() const;
    int32_t getTyp() const;
    int32_t getFileSize() const;  // getSize is the object size of the lifecycle trace
    int32_t getPosition() const;
    uint32_t getFlags() const;
    // Both setters return the previous value.
    int32_t setPosition(int32_t position);
    uint32_t setFlags(uint32_t flags);

private:
    int32_t m_type;
    CFID m_fid;
    int32_t m_size;
    int32_t m_position = 0;
    uint32_t m_flags = 0;
};
