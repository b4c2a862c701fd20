// The PC/SC transfer of CICC: one SCardTransmit, retried after a reconnect that leaves
// the card as it is; and the PC/SC side of the transaction bracket. The card is shared by
// every application on the machine: its security state belongs to all of them, so this
// module never resets it to retry, and waits for another application's transaction only
// as long as the wait limit.
#include <algorithm>
#include <exception>

#include "card/apdu_mask.h"
#include "card/cicc.h"
#include "card/connection_owner.h"
#include "card/pcsc_calls.h"
#include "card/pcsc_settings.h"
#include "platform/process.h"
#include "support/trace.h"

namespace {
constexpr DWORD RECEIVE_SIZE = 1024;
// Send and receive protocol control information: T=1.
constexpr SCARD_IO_REQUEST T1_PCI{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
// SCARD_ATTR_ICC_PRESENCE: refused at once while another handle holds the card.
constexpr DWORD ATTR_ICC_PRESENCE = (9u << 16) | 0x0300u;
constexpr uint32_t HELD_POLL_MS = 50;

bool isSharingViolation(LONG rc) { return rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION); }
// The card is gone from the reader: a reconnect would reach whatever card is there now.
bool cardGone(LONG rc) {
    return rc == static_cast<LONG>(SCARD_W_REMOVED_CARD) || rc == static_cast<LONG>(SCARD_E_NO_SMARTCARD);
}
}  // namespace

LONG CICC::waitWhileHeld(const char* method) {
    if (m_calls->getAttrib == nullptr) return SCARD_S_SUCCESS;
    const uint64_t start = platform::tickCountMs();
    bool traced = false;
    for (;;) {
        BYTE presence = 0;
        DWORD length = 1;
        const LONG rc = m_calls->getAttrib(m_card, ATTR_ICC_PRESENCE, &presence, &length);
        if (!isSharingViolation(rc)) {
            if (traced) {
                logTracef(this, method, 3, 0, "card free after %lu ms.\n",
                          static_cast<unsigned long>(platform::tickCountMs() - start));
            }
            return rc;
        }
        const uint64_t waited = platform::tickCountMs() - start;
        if (waited >= m_waitLimitMs) {
            logTracef(this, method, 0, 0, "card held by another application for %lu ms, giving up.\n",
                      static_cast<unsigned long>(waited));
            return rc;
        }
        if (!traced) logTrace(this, method, "card held by another application, waiting.\n", 3, 0);
        traced = true;
        platform::sleepMs(static_cast<uint32_t>(std::min<uint64_t>(HELD_POLL_MS, m_waitLimitMs - waited)));
    }
}

LONG CICC::reconnectAfter(LONG rc, const char* method) {
    if (pcscServiceGone(rc) && m_owner != nullptr) {
        const uint32_t renewed = m_owner->reconnectConnection();
        ++m_resetCount;
        logTracef(this, method, 0, 0, "0x%x: new connection returned: 0x%x.\n", static_cast<unsigned>(rc),
                  static_cast<unsigned>(renewed));
        return static_cast<LONG>(renewed);
    }
    if (rc != static_cast<LONG>(SCARD_W_RESET_CARD)) return rc;
    // Another application reset the card: its security state and DF are gone, for us
    // as for everybody. Take the handle back without resetting the card once more.
    DWORD protocol = 0;
    const DWORD share = m_owner != nullptr ? m_owner->shareMode() : static_cast<DWORD>(SCARD_SHARE_SHARED);
    const LONG reconnect = m_calls->reconnect(m_card, share, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol);
    ++m_resetCount;
    logTracef(this, method, 3, 0, "card was reset, SCardReconnect SCARD_LEAVE_CARD returned: 0x%x.\n",
              static_cast<unsigned>(reconnect));
    return reconnect;
}

LONG CICC::beginPcscTransaction() {
    static const char* const M = "BeginTransaction";
    // Every reset by another application (its logout, its end) is taken in and the
    // transaction tried again, as long as the wait limit lasts; any other failure once.
    const uint64_t start = platform::tickCountMs();
    LONG rc = SCARD_S_SUCCESS;
    for (int otherFailures = 0;;) {
        rc = waitWhileHeld(M);
        // A terminal without the presence attribute still takes the transaction.
        if (rc == SCARD_S_SUCCESS || rc == static_cast<LONG>(SCARD_E_UNSUPPORTED_FEATURE)) {
            rc = m_calls->beginTransaction(m_card);
        }
        logTracef(this, M, 4, TRACE_TIMED, "SCardBeginTransaction returned 0x%x.\n", static_cast<unsigned>(rc));
        if (rc == SCARD_S_SUCCESS || isSharingViolation(rc)) break;
        const bool reset = rc == static_cast<LONG>(SCARD_W_RESET_CARD);
        if (!reset && ++otherFailures > 1) break;
        if (reset && platform::tickCountMs() - start >= m_waitLimitMs) break;
        const LONG reconnected = reconnectAfter(rc, M);
        // Nothing to recover from (the card is gone, the handle is invalid): the call fails.
        if (reconnected == rc || reconnected != SCARD_S_SUCCESS) break;
    }
    if (rc != SCARD_S_SUCCESS) logTracef(this, M, 0, 0, "no transaction: 0x%x.\n", static_cast<unsigned>(rc));
    return rc;
}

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
    uint64_t heldSince = 0;  // first time another application's transaction was met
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
            // Another application holds the card in its transaction (we are outside one of
            // our own): wait for it, within the limit, and send again. No reconnect, and
            // no failure counted: the transfer never reached the card.
            if (isSharingViolation(rc) && m_transactionDepth == 0) {
                if (heldSince == 0) heldSince = platform::tickCountMs();
                if (platform::tickCountMs() - heldSince >= m_waitLimitMs) break;
                if (isSharingViolation(waitWhileHeld("doIO"))) break;
                continue;
            }
            // At most 1 + retries transfers; the last failure is not followed by a
            // reconnect that nothing would use.
            if (++failures > retries) break;
            // The card left the reader: a reconnect would reach the next card.
            if (cardGone(rc)) break;

            // The resource manager was restarted under us: the context and the handle are
            // dead, so a reconnect of the handle cannot help. The owner connects anew on a
            // fresh context, which powers the card up again.
            if (pcscServiceGone(rc) && m_owner != nullptr) {
                const uint32_t renewed = renewConnection();
                logTracef(this, "doIO", 0, 0, "SCardTransmit returned: 0x%x, new connection returned: 0x%x, retrying.\n",
                          static_cast<unsigned>(rc), static_cast<unsigned>(renewed));
                continue;
            }

            // Reset by another application, or a transfer that failed: take the handle
            // back without resetting the card (its security state is every application's)
            // and try again. The card object forgets its DF and login through resetCount.
            // An open transaction is given up around the reconnect and taken again; without
            // one, none is begun, or the card would stay locked for every other process.
            const bool inTransaction = m_transactionDepth > 0;
            if (inTransaction) m_calls->endTransaction(m_card, SCARD_LEAVE_CARD);
            DWORD protocol = 0;
            const DWORD share = m_owner != nullptr ? m_owner->shareMode() : static_cast<DWORD>(SCARD_SHARE_SHARED);
            const LONG reconnect = m_calls->reconnect(m_card, share, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol);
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
