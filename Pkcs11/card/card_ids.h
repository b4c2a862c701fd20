// Names of things on the card: an application identifier (DF name, any length), and the
// two-byte identifiers of dedicated and elementary files. All are byte strings.
#pragma once

#include <cstdint>

#include "support/buffer.h"

class CAID : public CBuffer {
public:
    CAID() = default;
    explicit CAID(const CBuffer& value);
    CAID(const uint8_t* bytes, size_t count);
    CAID(const CAID&) = default;
    CAID& operator=(const CAID&) = default;
    size_t getSize() const override { return sizeof(*this); }
};

class CDFID : public CBuffer {
public:
    CDFID() = default;
    // Throws Vex::CBadArgumentException unless `value` holds exactly 2 bytes.
    explicit CDFID(const CBuffer& value);
    // Two bytes at `bytes`; null throws Vex::CBadArgumentException.
    explicit CDFID(const uint8_t* bytes);
    CDFID(const CDFID&) = default;
    CDFID& operator=(const CDFID&) = default;
    size_t getSize() const override { return sizeof(*this); }
};

class CFID : public CBuffer {
public:
    CFID() = default;
    // Throws Vex::CBadArgumentException unless `value` holds exactly 2 bytes.
    explicit CFID(const CBuffer& value);
    // Two bytes at `bytes`; null throws Vex::CBadArgumentException.
    explicit CFID(const uint8_t* bytes);
    CFID(const CFID&) = default;
    CFID& operator=(const CFID&) = default;
    size_t getSize() const override { return sizeof(*this); }
};
