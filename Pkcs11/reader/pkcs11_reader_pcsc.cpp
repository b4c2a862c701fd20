/*
 * Drives a PC/SC reader through the connection helpers of CReader. goOnline and goOffline connect
 * and release the card handle and keep m_wasOffline in step with that. resetCard checks a held
 * handle by reading the presence attribute, or connects a new handle when there is none. Handles
 * that goOnline and resetCard connect reach the connection together with a feature refresh, so the
 * PIN-pad checks in isVerifySecure and isModifySecure see the current terminal. The keep-alive
 * thread is stopped before a handle it reads through is released.
 */
#include "reader/pkcs11_reader_pcsc.h"

#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "card/scard.h"
#include "platform/process.h"
#include "reader/reader_pcsc_codes.h"
#include "support/trace.h"

CPKCS11Reader_PCSC::CPKCS11Reader_PCSC(const PcscReaderConfig& config, const PcscCalls* calls)
    : CPKCS11Reader(config, calls), m_useBeep(config.useBeep ? 1 : 0) {
    logLifecycle(this, LIFE_CONSTRUCTED);
}

CPKCS11Reader_PCSC::~CPKCS11Reader_PCSC() {
    // Stopped here, before the base destructor releases the card object and the handle the thread
    // reads through.
    stopPollingThread();
    logLifecycle(this, LIFE_DESTRUCTED);
}

int CPKCS11Reader_PCSC::goOnline() {
    static const char* const M = "goOnline";
    logTracef(this, M, 4, 0, "started, wasOffline is %d.\n", m_wasOffline);
    int result = 1;
    // Only a reader marked offline connects; an online one just sets the mutex and returns 1.
    if (m_wasOffline) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG rc = LocalSCardConnect(m_pcscReaderName.c_str(), m_shareMode, SCARD_PROTOCOL_T1, &card, &protocol);
        logTracef(this, M, 4, 0, "retrieved hCard: 0x%x.\n", static_cast<unsigned>(card));
        if (rc == SCARD_S_SUCCESS && card != 0) {
            m_activeProtocol = protocol;
            adoptHandle(card);
        }
        // SCARD_W_REMOVED_CARD still counts as online even though no handle was adopted. A failed
        // connect leaves m_wasOffline set, so the next call tries again, and it returns 0.
        if (rc == SCARD_S_SUCCESS || rc == static_cast<LONG>(SCARD_W_REMOVED_CARD)) {
            logTrace(this, M, "Reader Online.\n", 4, 0);
            m_wasOffline = 0;
        } else {
            result = 0;
        }
    }
    setMutex();
    logTracef(this, M, 4, 0, "Result: %ld.\n", static_cast<long>(result));
    return result;
}

int CPKCS11Reader_PCSC::goOffline() {
    static const char* const M = "goOffline";
    logTracef(this, M, 4, 0, "started, wasOffline is %d.\n", m_wasOffline);
    if (!m_wasOffline) {
        logTrace(this, M, "Reader Offline.\n", 4, 0);
        const SCARDHANDLE card = m_connection->getCardHandle();
        if (card != 0) {
            // The keep-alive thread works on this handle. The card is left as it is: its
            // security state is every application's (a logout ends ours).
            stopPollingThread();
            logTracef(this, M, 4, 0, "releasing hCard: 0x%x.\n", static_cast<unsigned>(card));
            m_calls.disconnect(card, m_disconnectDisposition);
            m_connection->update(0, 0);
        }
        m_wasOffline = 1;
    }
    // The use count and mutex are cleared even when the reader was already offline.
    m_useCount = 0;
    clearMutex();
    logTracef(this, M, 4, 0, "Result: %ld.\n", 1L);
    return 1;
}

CardResult CPKCS11Reader_PCSC::resetCard(const char* cardNumber) {
    static const char* const M = "resetCard";
    LONG rc = SCARD_S_SUCCESS;
    const SCARDHANDLE card = m_connection->getCardHandle();
    if (card != 0) {
        logTracef(this, M, 4, 0, "retrieved hCard: 0x%x.\n", static_cast<unsigned>(card));
        uint8_t presence = 0;
        // The presence attribute tests the held handle without resetting the card. An unsupported
        // attribute or a sharing violation counts as success, a vanished service reconnects on a
        // new context, and any other error takes the handle back.
        rc = readPresence(&presence);
        if (reader_codes::attributeUnsupported(rc)) {
            logTrace(this, M, "SCardGetAttrib SCARD_ATTR_ICC_PRESENCE not supported\n", 4, 0);
            rc = SCARD_S_SUCCESS;
        } else if (reader_codes::serviceGone(rc)) {
            // pcscd was restarted: the handle is dead and so is its context.
            rc = recoverService(rc, M);
        } else if (rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION)) {
            // Another application holds the card in its transaction: it is there, busy.
            logTrace(this, M, "card in use by another application.\n", 4, 0);
            rc = SCARD_S_SUCCESS;
        } else if (rc != SCARD_S_SUCCESS) {
            // Reset by another application, or exchanged: take the handle back as the card
            // is now. The card is never reset to find out whether it is there.
            logTracef(this, M, 4, 0, "reconnecting hCard: 0x%x.\n", static_cast<unsigned>(card));
            rc = reconnectLeaving();
        }
    } else {
        logTrace(this, M, "no hCard present.\n", 4, 0);
        SCARDHANDLE newCard = 0;
        DWORD protocol = 0;
        // Five connects at most, each of which already retries once inside LocalSCardConnect. The
        // pause falls only between tries: with the default 1000 ms, that is at most 4 s of
        // sleeping.
        for (int attempt = 1; attempt <= SHARING_RETRIES; ++attempt) {
            rc = LocalSCardConnect(m_pcscReaderName.c_str(), m_shareMode, SCARD_PROTOCOL_T1, &newCard, &protocol);
            if (rc != static_cast<LONG>(SCARD_E_SHARING_VIOLATION)) break;
            logTrace(this, M, "sharing violation.\n", 4, 0);
            if (attempt < SHARING_RETRIES) platform::sleepMs(m_sharingRetryPauseMs);
        }
        // A failed connect may leave a value in newCard; zeroing it keeps the connection from
        // recording a handle.
        if (rc != SCARD_S_SUCCESS) newCard = 0;
        if (reader_codes::serviceGone(rc)) {
            rc = recoverService(rc, M);
            // recoverService connects and adopts the handle itself, so it is read back only for
            // the trace.
            newCard = m_connection->getCardHandle();
        } else {
            m_connection->update(newCard, m_context);
            if (newCard != 0) {
                m_activeProtocol = protocol;
                GetPCSCReaderFeatures();
            }
        }
        logTracef(this, M, 4, 0, "new hCard: 0x%x.\n", static_cast<unsigned>(newCard));
    }
    CardResult result = static_cast<CardResult>(rc);
    // Checked only on success with a card object. A null, empty or all-zero cardNumber never
    // yields SCARD_W_REMOVED_CARD.
    if (rc == SCARD_S_SUCCESS && m_card && wantsCard(cardNumber) && m_card->getCardNumber() != cardNumber) {
        result = static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    }
    logTracef(this, M, 4, 0, "Result: 0x%x.\n", result);
    return result;
}

CardResult CPKCS11Reader_PCSC::resetToEndVerification() {
    static const char* const M = "resetToEndVerification";
    // Decides whether a handle connected just for the reset is released afterwards with
    // SCARD_LEAVE_CARD; a handle held before is kept.
    const bool hadHandle = m_connection->getCardHandle() != 0;
    if (!hadHandle) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG rc = LocalSCardConnect(m_pcscReaderName.c_str(), m_shareMode, SCARD_PROTOCOL_T1, &card, &protocol);
        logTracef(this, M, 4, 0, "connect for the reset: 0x%x.\n", static_cast<unsigned>(rc));
        // A failed connect is returned as is, and no reset is attempted.
        if (rc != SCARD_S_SUCCESS || card == 0) return static_cast<CardResult>(rc);
        m_connection->update(card, m_context);
    }
    const CardResult result = m_connection->resetInTransaction();
    if (!hadHandle) {
        m_calls.disconnect(m_connection->getCardHandle(), SCARD_LEAVE_CARD);
        m_connection->update(0, 0);
    }
    return result;
}

bool CPKCS11Reader_PCSC::isVerifySecure() {
    // The m_isSecure setting gates the answer. Features are read again first, and with no handle
    // the earlier ones stay. A nonzero control code for MCT reader direct, PIN direct or PIN start
    // makes the result true.
    if (!m_isSecure) return false;
    GetPCSCReaderFeatures();
    if (feature(FEATURE_MCT_READER_DIRECT) != 0 || feature(FEATURE_VERIFY_PIN_DIRECT) != 0) return true;
    return feature(FEATURE_VERIFY_PIN_START) != 0;
}

bool CPKCS11Reader_PCSC::isModifySecure() {
    if (!m_isSecure) return false;
    GetPCSCReaderFeatures();
    if (feature(FEATURE_MCT_READER_DIRECT) != 0 || feature(FEATURE_MODIFY_PIN_DIRECT) != 0) return true;
    return feature(FEATURE_MODIFY_PIN_START) != 0;
}
