// PKCS11EncryptedPIN: keeps a card's update PIN encrypted in the user store, under a
// key named by the card number (value "InfoboxPIN"). The stored form is the Base64
// text, with its line end, of 16 bytes encrypted with two-key triple DES in CBC mode:
// two random bytes, the PIN length, the PIN's characters, random filling. The IV is
// the card number packed two digits per byte; the keys come from pinStoreKeys.
#pragma once

#include <cstdint>
#include <string>

#include "cryptoki/cryptoki.h"
#include "support/logable.h"

// Name of the stored value below the card-number key.
extern const char* const INFOBOX_PIN_VALUE;
// Name of the number beside it: the low byte of the reference of the PIN that was stored.
// Absent for a PIN stored without one (by an older version): such a PIN counts for any
// reference.
extern const char* const INFOBOX_PIN_REFERENCE_VALUE;

class PKCS11EncryptedPIN : public CLogable {
public:
    // No reference: the PIN is not tied to one.
    static constexpr uint32_t ANY_REFERENCE = 0;

    size_t getSize() const override { return sizeof(*this); }

    // The stored PIN of the card into `pin` (wipe it after use). 0, or
    // CKR_FUNCTION_FAILED when none is stored, it does not decrypt to a PIN of 4 to 8
    // characters, it was stored for another PIN reference than `reference`, or it could
    // not be removed from the hive when it had to go (see clear).
    CK_RV get(const std::string& cardNumber, std::string* pin, uint32_t reference = ANY_REFERENCE);
    // Stores `pin` (at most 8 characters) for the card and the PIN `reference`; creates
    // the key file when it is missing. 0 or CKR_FUNCTION_FAILED.
    CK_RV store(const std::string& cardNumber, const std::string& pin, uint32_t reference = ANY_REFERENCE);
    // Removes the stored PIN of the card. When the hive refuses, the PIN is not used by
    // this process any more (until a new one is stored) and the result is false.
    bool clear(const std::string& cardNumber);
    // A PIN of the card with `reference` was changed or unblocked: the stored PIN goes
    // when it was stored for that reference or for none.
    void pinChanged(const std::string& cardNumber, uint32_t reference);

private:
    // The reference the stored PIN was stored for; ANY_REFERENCE when none was recorded.
    uint32_t storedReference(const std::string& cardNumber);
    // Writes the reference beside the PIN (removes it for ANY_REFERENCE); false when the
    // hive refuses.
    bool storeReference(const std::string& cardNumber, uint32_t reference);
};
