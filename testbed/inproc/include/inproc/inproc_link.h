// CInprocLink: the module's card connection with a card simulator in place of the reader.
// Commands go through CICC_base::perform like on a real connection; doIO hands the bytes
// to the simulator and turns its outcomes into PC/SC results. The transaction bracket is
// counted but locks nothing.
#pragma once

#include <string>

#include "card/cicc.h"

namespace cardsim {
class CardSimulator;
}

class CInprocLink : public CICC {
public:
    explicit CInprocLink(cardsim::CardSimulator& card, const std::string& readerName = "Simulated Reader 0");
    size_t getSize() const override { return sizeof(*this); }

    // 0 and the answer; SCARD_E_COMM_DATA_LOST for a transport error of the simulator;
    // SCARD_W_REMOVED_CARD when the card is gone.
    uint32_t doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) override;

    cardsim::CardSimulator& card() { return m_card; }

private:
    cardsim::CardSimulator& m_card;
};
