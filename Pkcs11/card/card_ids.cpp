/*
 * Constructors of the card identifier types: each copies its bytes into the CBuffer base and
 * traces the new value as hex. The DFID and FID forms hold exactly two bytes; a buffer of another
 * size or a null pointer throws Vex::CBadArgumentException.
 */
#include "card/card_ids.h"

#include "support/trace.h"
#include "support/vex_exception.h"

namespace {
// The hex string is built only when level-4 object tracing is wanted.
void traceNew(const CLogable* object, const char* what, const CBuffer& value) {
    if (objectTraceWanted(4)) logTracef(object, "Ctor", 4, 0, "New %s: 0x%s.\n", what, value.toHex().c_str());
}

void requireTwoBytes(const CBuffer& value, const char* location, const char* reason) {
    if (value.size() != 2) throw Vex::CBadArgumentException(location, reason);
}

const uint8_t* requirePointer(const uint8_t* bytes, const char* location) {
    if (bytes == nullptr) throw Vex::CBadArgumentException(location, "Invalid Parameter.\n");
    return bytes;
}
}  // namespace

CAID::CAID(const CBuffer& value) : CBuffer(value) { traceNew(this, "AID", *this); }
CAID::CAID(const uint8_t* bytes, size_t count) : CBuffer(bytes, count) { traceNew(this, "AID", *this); }

CDFID::CDFID(const CBuffer& value) : CBuffer(value) {
    requireTwoBytes(value, "CDFID::CDFID", "Es wurde kein gültiger DFID übergeben.\n");
    traceNew(this, "DFID", *this);
}
// requirePointer runs inside the base initialiser, so a null pointer throws before CBuffer reads
// two bytes from it.
CDFID::CDFID(const uint8_t* bytes) : CBuffer(requirePointer(bytes, "CDFID::CDFID"), 2) {
    traceNew(this, "DFID", *this);
}

CFID::CFID(const CBuffer& value) : CBuffer(value) {
    requireTwoBytes(value, "CFID::CFID", "Es wurde kein gültiger FID übergeben.\n");
    traceNew(this, "FID", *this);
}
CFID::CFID(const uint8_t* bytes) : CBuffer(requirePointer(bytes, "CFID::CFID"), 2) { traceNew(this, "FID", *this); }
