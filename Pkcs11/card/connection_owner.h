// The reader side of a PC/SC card connection: when the connection finds its context gone,
// it asks its owner to connect again (the owner then calls CICC::update); when it resets
// the card to retry a transfer, it reconnects in the owner's share mode.
#pragma once

#include <winscard.h>

#include <cstdint>

class CConnectionOwner {
public:
    virtual ~CConnectionOwner() = default;
    // Connects the reader again with its share mode and T=1; returns 0 or the PC/SC error.
    virtual uint32_t reconnectConnection() = 0;
    // The share mode the reader connects with; a reconnect keeps it (an exclusive
    // connection stays exclusive).
    virtual DWORD shareMode() const { return SCARD_SHARE_SHARED; }
};
