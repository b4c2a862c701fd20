// ISO 9564 format-2 PIN blocks as the signature cards take them: 0x20 + number of digits,
// the digits packed two to a byte (an odd last digit followed by the nibble F), then FF
// up to the block length.
#pragma once

#include <cstddef>
#include <string>

#include "support/buffer.h"

// Appends the block of `digits` to `out`, filled with FF to `blockLength` bytes (a longer
// PIN is not cut). The packing is CBuffer::fromHex: a character other than 0-9 and a-f
// throws Vex::CBadArgumentException, and nothing is appended then.
void appendFormat2Block(const std::string& digits, size_t blockLength, CBuffer& out);
