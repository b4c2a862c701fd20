/*
 * Stands in for the reader's PIN entry and PIN pad for a simulated card: PIN requests are counted
 * and answered from the public fields, and verification and change go to the CSCard placed in
 * card.
 */
#include "inproc/inproc_reader.h"

#include <winscard.h>

#include "card/scard.h"
#include "cardsim/card_simulator.h"

CardResult CInprocReader::getSoftwarePin(const PinDescriptor&, std::string& value) {
    ++pinRequests;
    // On a failing pinResult the value is left untouched and the failure is returned.
    if (pinResult == CARD_OK) value = pin;
    return pinResult;
}

CardResult CInprocReader::getSoftwareModifyPin(const PinDescriptor&, std::string& oldPin, std::string& newPin) {
    ++pinRequests;
    if (pinResult == CARD_OK) oldPin = pin, newPin = this->newPin;
    return pinResult;
}

CardResult CInprocReader::resetCard(const char*) {
    // Without a card the simulator is not reset.
    if (!m_card.present()) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    m_card.reset();
    return CARD_OK;
}

CardResult CInprocReader::performVerification(const PinDescriptor& descriptor, const std::string& value) {
    ++verifications;
    if (card == nullptr) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    // An empty value stands for the keypad, so the configured pin is sent in its place.
    const CardResult r = card->verifyPIN(descriptor, value.empty() ? pin : value, 0x00);
    // Any result whose high 24 bits equal CARD_WRONG_PIN_BASE, whatever the low byte holds,
    // becomes the single SCARD_W_WRONG_CHV code.
    if ((r & 0xFFFFFF00u) == CARD_WRONG_PIN_BASE) return static_cast<CardResult>(SCARD_W_WRONG_CHV);
    return r;
}

CardResult CInprocReader::modifyVerification(const PinDescriptor& descriptor, const std::string& oldPin,
                                             const std::string& newPin, bool usePuk) {
    if (card == nullptr) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    return card->changeReferenceData(descriptor, oldPin, newPin, 0x00, usePuk);
}
