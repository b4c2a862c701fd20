// CInprocReader: the reader side that the card layer asks for PINs and resets, for a card
// simulator: a fixed software PIN (or a PIN pad) and a warm reset of the simulator.
#pragma once

#include <string>

#include "card/card_reader_link.h"

namespace cardsim {
class CardSimulator;
}
class CSCard;

class CInprocReader : public CCardReaderLink {
public:
    explicit CInprocReader(cardsim::CardSimulator& card) : m_card(card) {}

    bool pinPad = false;
    std::string pin;  // what getSoftwarePin hands out
    CardResult pinResult = CARD_OK;
    int pinRequests = 0;

    // What the PIN-change dialog, or the keypad, hands out as old and new PIN.
    std::string changeOldPin, changeNewPin;
    CardResult changeResult = CARD_OK;
    int changeRequests = 0;
    int keypadChanges = 0;

    bool isVerifySecure() override { return pinPad; }
    CardResult getSoftwareModifyPin(const PinDescriptor& descriptor, std::string& oldPin,
                                    std::string& newPin) override;
    CardResult getSoftwarePin(const PinDescriptor& descriptor, std::string& value) override;
    // Warm reset of the simulator; SCARD_W_REMOVED_CARD when it holds no card.
    CardResult resetCard(const char* cardNumber) override;
    // A given PIN goes to the card's VERIFY; an empty one stands for the keypad, where
    // the card holder types `pin`. A wrong PIN gives SCARD_W_WRONG_CHV; without `card`
    // SCARD_W_REMOVED_CARD.
    CardResult performVerification(const PinDescriptor& descriptor, const std::string& value) override;
    // The card's CHANGE REFERENCE DATA with the PINs given (pad byte 0); without a new PIN
    // the card holder types changeOldPin and changeNewPin on the keypad.
    CardResult modifyVerification(const PinDescriptor& descriptor, const std::string& oldPin,
                                  const std::string& newPin, bool usePuk) override;
    // The PIN cache as a token's login and logout leave it (never used for a PIN here).
    std::string cachedPin;
    int cacheClears = 0;
    void setPINCache(const uint8_t* value, size_t length) override {
        cachedPin.append(reinterpret_cast<const char*>(value), length);
    }
    void clearPINCache() override {
        cachedPin.clear();
        ++cacheClears;
    }

    // The card object in this reader (not owned), as a real reader knows its card.
    CSCard* card = nullptr;
    int verifications = 0;

private:
    cardsim::CardSimulator& m_card;
};
