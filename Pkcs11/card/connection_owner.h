// The reader side of a PC/SC card connection: when the connection finds its context gone,
// it asks its owner to connect again (the owner then calls CICC::update).
#pragma once

#include <cstdint>

class CConnectionOwner {
public:
    virtual ~CConnectionOwner() = default;
    // Connects the reader again with its share mode and T=1; returns 0 or the PC/SC error.
    virtual uint32_t reconnectConnection() = 0;
};
