// Unblocking a PIN with the PUK the card holder types, shared by the private keys (their
// signature or card PIN) and the data objects (their update PIN).
#pragma once

#include "card/pin_descriptor.h"
#include "cryptoki/cryptoki.h"

class CLogable;
class CPKCS11SCard;

// With the card already in the PIN's application: RESET RETRY COUNTER with the PUK alone
// when byte 2 of the descriptor's flags is set, else with the PUK and a new PIN, each from
// its dialog. Maps the card's answer (CKR_OK, CKR_FUNCTION_CANCELED, CKR_PIN_INCORRECT
// with the "tries left" message, CKR_PIN_LOCKED with the blocked-PUK message,
// CKR_FUNCTION_FAILED) and traces under `owner` and `method`. PUK and new PIN are wiped.
CK_RV unblockWithPukDialog(const CLogable* owner, const char* method, CPKCS11SCard* card, const PinDescriptor& pin);
