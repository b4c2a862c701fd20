#include "inproc/inproc_reader.h"

#include <winscard.h>

#include "cardsim/card_simulator.h"

CardResult CInprocReader::getSoftwarePin(const PinDescriptor&, std::string& value) {
    ++pinRequests;
    if (pinResult == CARD_OK) value = pin;
    return pinResult;
}

CardResult CInprocReader::resetCard(const char*) {
    if (!m_card.present()) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    m_card.reset();
    return CARD_OK;
}
