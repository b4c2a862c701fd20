// Library flags: which slots the library builds and how it behaves. They are
// registered for the Cryptoki call context, so lower layers can read them.
#pragma once

#include <cstdint>

enum : uint32_t {
    LIB_READER_SLOTS = 0x01,  // one slot per free card reader
    LIB_STORE_SLOT = 0x02,    // the fixed root-store slot
    LIB_SILENT = 0x04,        // no message boxes or dialogs
    LIB_CRYPTOKI = 0x10,      // set by the library constructor
};
