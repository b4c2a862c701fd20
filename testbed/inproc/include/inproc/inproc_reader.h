// CInprocReader: the reader side that the card layer asks for PINs and resets, for a card
// simulator: a fixed software PIN (or a PIN pad) and a warm reset of the simulator.
#pragma once

#include <string>

#include "card/card_reader_link.h"

namespace cardsim {
class CardSimulator;
}

class CInprocReader : public CCardReaderLink {
public:
    explicit CInprocReader(cardsim::CardSimulator& card) : m_card(card) {}

    bool pinPad = false;
    std::string pin;  // what getSoftwarePin hands out
    CardResult pinResult = CARD_OK;
    int pinRequests = 0;

    bool isVerifySecure() override { return pinPad; }
    CardResult getSoftwarePin(const PinDescriptor& descriptor, std::string& value) override;
    // Warm reset of the simulator; SCARD_W_REMOVED_CARD when it holds no card.
    CardResult resetCard(const char* cardNumber) override;

private:
    cardsim::CardSimulator& m_card;
};
