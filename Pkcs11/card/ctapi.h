// Ctapi: the calls of a CT-API driver library that the card connection uses. The reader
// code implements it for a loaded driver library.
#pragma once

#include <cstdint>

class Ctapi {
public:
    virtual ~Ctapi() = default;
    // CT_data: sends `command` to the destination `*dad` of terminal `ctn` and receives at
    // most `*responseLength` bytes; on return `*responseLength`, `*dad` and `*sad` hold the
    // answer's length and addresses. Returns the CT-API result (0 = OK, negative errors).
    virtual int8_t CT_data(uint16_t ctn, uint8_t* dad, uint8_t* sad, uint16_t commandLength,
                           const uint8_t* command, uint16_t* responseLength, uint8_t* response) = 0;
};
