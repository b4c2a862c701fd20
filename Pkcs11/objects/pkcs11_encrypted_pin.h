// PKCS11EncryptedPIN: keeps a card's update PIN encrypted in the user store, under a
// key named by the card number (value "InfoboxPIN"). The stored form is the Base64
// text, with its line end, of 16 bytes encrypted with two-key triple DES in CBC mode:
// two random bytes, the PIN length, the PIN's characters, random filling. The IV is
// the card number packed two digits per byte; the keys come from pinStoreKeys.
#pragma once

#include <string>

#include "cryptoki/cryptoki.h"
#include "support/logable.h"

// Name of the stored value below the card-number key.
extern const char* const INFOBOX_PIN_VALUE;

class PKCS11EncryptedPIN : public CLogable {
public:
    size_t getSize() const override { return sizeof(*this); }

    // The stored PIN of the card into `pin` (wipe it after use). 0, or
    // CKR_FUNCTION_FAILED when none is stored or it does not decrypt to a PIN of 4 to
    // 8 characters.
    CK_RV get(const std::string& cardNumber, std::string* pin);
    // Stores `pin` (at most 8 characters) for the card; creates the key file when it
    // is missing. 0 or CKR_FUNCTION_FAILED.
    CK_RV store(const std::string& cardNumber, const std::string& pin);
    // Removes the stored PIN of the card.
    void clear(const std::string& cardNumber);
};
