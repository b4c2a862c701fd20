/*
 * Connects the module's card code to a card simulator: the PC/SC calls table answers context and
 * transaction calls with success and refuses the rest, while doIO passes each command to the
 * simulator and maps its status to a PC/SC result.
 */
#include "inproc/inproc_link.h"

#include "card/apdu_mask.h"
#include "card/pcsc_calls.h"
#include "cardsim/card_simulator.h"
#include "support/trace.h"

namespace {
// No reader behind the link: the context is always valid and transactions lock nothing.
// transmit and reconnect are never reached, since doIO is replaced.
const PcscCalls NO_READER{
    [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE*, DWORD*) -> LONG {
        return SCARD_E_READER_UNAVAILABLE;
    },
    [](SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*) -> LONG { return SCARD_E_READER_UNAVAILABLE; },
    [](SCARDHANDLE) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, DWORD) -> LONG { return SCARD_S_SUCCESS; },
};
}  // namespace

CInprocLink::CInprocLink(cardsim::CardSimulator& card, const std::string& readerName)
    : CICC(readerName, nullptr, &NO_READER), m_card(card) {
    update(1, 1);
}

uint32_t CInprocLink::doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) {
    // The command is traced in the form traceableCommandHex gives, and only when level 4 tracing
    // is wanted.
    if (objectTraceWanted(4)) {
        logTracef(this, "doIO", 4, 0, "simulator, in: 0x%s.\n", traceableCommandHex(command.data(), command.size()).c_str());
    }
    const cardsim::SimResult result = m_card.transmit(command.data(), command.size());
    uint32_t rc = 0;
    switch (result.status) {
        case cardsim::SimStatus::Ok:
            // The answer is appended, so bytes already in response stay in front of it; rc stays
            // 0.
            response.insert(response.end(), result.bytes.begin(), result.bytes.end());
            break;
        case cardsim::SimStatus::TransportError:
            rc = static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST);
            break;
        case cardsim::SimStatus::CardRemoved:
            rc = static_cast<uint32_t>(SCARD_W_REMOVED_CARD);
            break;
    }
    logTracef(this, "doIO", 4, 0, "Returned: 0x%x.\n", rc);
    return rc;
}
