// The PC/SC transfer of CICC: one SCardTransmit, retried after a reset reconnect.
#include <exception>

#include "card/apdu_mask.h"
#include "card/cicc.h"
#include "card/connection_owner.h"
#include "card/pcsc_calls.h"
#include "card/pcsc_settings.h"
#include "support/trace.h"

namespace {
constexpr DWORD RECEIVE_SIZE = 1024;
// Send and receive protocol control information: T=1.
constexpr SCARD_IO_REQUEST T1_PCI{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
}  // namespace

// A new connection from the owner (new context and handle) after the old context died.
// An open transaction belonged to the dead handle: it is taken again on the new one, so
// that the caller's end of the transaction meets a transaction it began.
uint32_t CICC::renewConnection() {
    if (m_owner == nullptr) return CARD_E_BAD_ARGUMENT;
    const uint32_t renewed = m_owner->reconnectConnection();
    ++m_resetCount;
    if (renewed == SCARD_S_SUCCESS && m_transactionDepth > 0) m_calls->beginTransaction(m_card);
    return renewed;
}

uint32_t CICC::transmitPcsc(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) {
    if (objectTraceWanted(4)) {
        logTracef(this, "doIO", 4, 0, "hCard: 0x%x, in: 0x%s.\n", static_cast<unsigned>(m_card),
                  traceableCommandHex(command.data(), command.size()).c_str());
    }
    logTrace(this, "doIO", "PCSC=TRUE\n", 4, TRACE_ENTER);

    const uint32_t retries = pcscTransmitRetries(this);
    uint8_t receive[RECEIVE_SIZE];
    DWORD received = 0;
    LONG rc = SCARD_F_UNKNOWN_ERROR;
    uint32_t failures = 0;
    try {
        for (;;) {
            logTrace(this, "doIO", "pre SCardTransmit\n", 4, 0);
            const LONG valid = m_calls->isValidContext(m_context);
            if (valid != SCARD_S_SUCCESS) {
                logTracef(this, "doIO", 0, 0, "SCardIsValidContext returned: 0x%x.\n", static_cast<unsigned>(valid));
                renewConnection();
            }
            SCARD_IO_REQUEST receivePci = T1_PCI;
            received = RECEIVE_SIZE;
            rc = m_calls->transmit(m_card, &T1_PCI, command.data(), static_cast<DWORD>(command.size()), &receivePci,
                                   receive, &received);
            if (rc == SCARD_S_SUCCESS) break;
            // At most 1 + retries transfers; the last failure is not followed by a reset
            // that nothing would use.
            if (++failures > retries) break;

            // The resource manager was restarted under us: the context and the handle are
            // dead, so a reconnect of the handle cannot help. The owner connects anew on a
            // fresh context, which powers the card up again.
            if (pcscServiceGone(rc) && m_owner != nullptr) {
                const uint32_t renewed = renewConnection();
                logTracef(this, "doIO", 0, 0, "SCardTransmit returned: 0x%x, new connection returned: 0x%x, retrying.\n",
                          static_cast<unsigned>(rc), static_cast<unsigned>(renewed));
                continue;
            }

            // The card may be stuck: reset it and try again. Any PIN verification is lost,
            // and the card is back in its MF: resetCount tells the card object. The
            // reconnect keeps the reader's share mode, so an exclusive connection does
            // not open the card to other processes.
            // An open transaction is given up around the reconnect and taken again; without
            // one, none is begun, or the card would stay locked for every other process.
            const bool inTransaction = m_transactionDepth > 0;
            if (inTransaction) m_calls->endTransaction(m_card, SCARD_LEAVE_CARD);
            DWORD protocol = 0;
            const DWORD share = m_owner != nullptr ? m_owner->shareMode() : static_cast<DWORD>(SCARD_SHARE_SHARED);
            const LONG reconnect = m_calls->reconnect(m_card, share, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol);
            ++m_resetCount;
            if (inTransaction) m_calls->beginTransaction(m_card);
            logTracef(this, "doIO", 0, 0, "SCardTransmit returned: 0x%x, SCardReconnect returned: 0x%x, retrying.\n",
                      static_cast<unsigned>(rc), static_cast<unsigned>(reconnect));
        }
    } catch (const std::exception&) {
        logTrace(this, "doIO", "catch SCardTransmit\n", 0, 0);
    } catch (...) {
        logTrace(this, "doIO", "catch SCardTransmit\n", 0, 0);
    }

    if (rc == SCARD_S_SUCCESS) {
        // A driver that reports more than the buffer holds must not make us read past it.
        if (received > RECEIVE_SIZE) received = RECEIVE_SIZE;
        response.insert(response.end(), receive, receive + received);
    }
    const uint32_t result = static_cast<uint32_t>(rc);
    if (objectTraceWanted(4)) {
        logTracef(this, "doIO", 4, 0, "Result: 0x%02x, hCard: 0x%x, out: 0x%s.\n", result,
                  static_cast<unsigned>(m_card),
                  rc == SCARD_S_SUCCESS
                      ? traceableAnswerHex(command.data(), command.size(), receive, received).c_str()
                      : "");
    }
    logTracef(this, "doIO", 3, TRACE_LEAVE, "Returned: 0x%x.\n", result);
    return result;
}
