// What the card layer needs from the reader its card sits in: PIN entry and the card
// reset. The reader classes implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "card/card_result.h"

struct PinDescriptor;

class CCardReaderLink {
public:
    virtual ~CCardReaderLink() = default;
    // Whether the reader takes the PIN on its own keypad for verification.
    virtual bool isVerifySecure() = 0;
    // Asks the card holder for the PIN described by `pin` (dialog or PIN cache).
    virtual CardResult getSoftwarePin(const PinDescriptor& pin, std::string& value) = 0;
    // Asks the card holder for the old and the new PIN of a PIN change (dialog);
    // CARD_E_CANCELLED when cancelled or when nobody can be asked.
    virtual CardResult getSoftwareModifyPin(const PinDescriptor&, std::string&, std::string&) {
        return CARD_E_CANCELLED;
    }
    // Resets the card; `cardNumber` null: any card. 0 or CARD_W_RESET_SKIPPED on success.
    virtual CardResult resetCard(const char* cardNumber) = 0;

    // The reader's PIN cache: a token's login with a PIN from the application puts it
    // here, every login and logout empties it. Readers without a cache ignore both.
    virtual void setPINCache(const uint8_t* /*pin*/, size_t /*length*/) {}
    virtual void clearPINCache() {}
    // A PIN was verified on the card (the card is in a verified state this module set up).
    virtual void noteCardVerified() {}
    // Ends that verified state again (logout, last session closed, library end): the PIN
    // cache is cleared and the card reset when this module verified a PIN on it.
    virtual CardResult endCardVerification() {
        clearPINCache();
        return CARD_OK;
    }

    // PIN verification for the card in this reader: a given PIN goes to the card's own
    // verifyPIN (dialog path), an empty one to the reader's keypad. A wrong PIN gives
    // SCARD_W_WRONG_CHV.
    virtual CardResult performVerification(const PinDescriptor& pin, const std::string& value) = 0;
    // PIN change for the card in this reader: with a new PIN through the card's own
    // changeReferenceData (pad byte 0, `usePuk` passed on), without one on the keypad.
    virtual CardResult modifyVerification(const PinDescriptor& pin, const std::string& oldPin,
                                          const std::string& newPin, bool usePuk) = 0;
};
