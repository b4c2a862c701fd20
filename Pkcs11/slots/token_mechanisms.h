// The mechanism list of a smart-card token: which mechanisms, in which order, with the
// key sizes and flags of the mechanism table.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

class PKCS11Token;

// The entry of the mechanism table for `type`; a type the table does not hold (no token
// lists one) gets 0xFFFFFFFF as minimum, maximum and flags.
CK_MECHANISM_INFO mechanismInfo(CK_MECHANISM_TYPE type);

// Appends the mechanisms of a card of `cardType` and `subType` to the token's list.
void addCardMechanisms(PKCS11Token& token, int32_t cardType, int32_t subType, bool automaticMode,
                       bool signatureObjectsVisible);
