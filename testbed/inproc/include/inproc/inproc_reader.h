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
    std::string pin;  // what getSoftwarePin hands out (and getSoftwareModifyPin as the old PIN)
    std::string newPin;  // what getSoftwareModifyPin hands out as the new PIN
    CardResult pinResult = CARD_OK;
    int pinRequests = 0;

    bool isVerifySecure() override { return pinPad; }
    CardResult getSoftwarePin(const PinDescriptor& descriptor, std::string& value) override;
    CardResult getSoftwareModifyPin(const PinDescriptor& descriptor, std::string& oldPin,
                                    std::string& newPin) override;
    // Warm reset of the simulator; SCARD_W_REMOVED_CARD when it holds no card.
    CardResult resetCard(const char* cardNumber) override;
    // A given PIN goes to the card's VERIFY; an empty one stands for the keypad, where
    // the card holder types `pin`. A wrong PIN gives SCARD_W_WRONG_CHV; without `card`
    // SCARD_W_REMOVED_CARD.
    CardResult performVerification(const PinDescriptor& descriptor, const std::string& value) override;
    // The card's CHANGE REFERENCE DATA with the PINs given (pad byte 0).
    CardResult modifyVerification(const PinDescriptor& descriptor, const std::string& oldPin,
                                  const std::string& newPin, bool usePuk) override;
    // The card object in this reader (not owned), as a real reader knows its card.
    CSCard* card = nullptr;
    int verifications = 0;

private:
    cardsim::CardSimulator& m_card;
};
