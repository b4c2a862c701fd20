// Base of the slots the library owns: a reader slot per free reader and the fixed
// root-store slot.
#pragma once

#include "slots/pkcs11_token.h"
#include "support/logable.h"

class PKCS11Slot : public CLogable {
public:
    ~PKCS11Slot() override = default;
    // The token in the slot, or none.
    virtual PKCS11Token* getToken() = 0;
};
