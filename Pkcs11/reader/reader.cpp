// CReader: construction, connect and disconnect, presence polling and the CT-API
// placeholders. Feature discovery and the keep-alive thread are in reader_features.cpp
// and reader_polling.cpp.
#include "reader/reader.h"

#include <algorithm>
#include <cstring>

#include "card/capdu.h"
#include "card/card_factory.h"
#include "card/card_reader_link.h"
#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "card/scard.h"
#include "platform/process.h"
#include "reader/reader_pcsc_codes.h"
#include "support/trace.h"

using namespace reader_codes;

namespace {
constexpr size_t ATR_BUFFER = 256;
constexpr DWORD STATUS_CHANGE_WAIT_MS = 1000;
// Current and event state of the notification entry waited on after a sharing violation.
constexpr DWORD NOTIFICATION_STATE = 0x120;
const char* const PNP_NOTIFICATION = "\\\\?PnP?\\Notification";
const char* const NO_CARD_NUMBER = "0000000000000000";

unsigned hex32(LONG value) {
    return static_cast<unsigned>(value);
}
}  // namespace

CReader::CReader(const PcscReaderConfig& config, const PcscCalls* calls)
    : CReader_base(config.name, "", "", true, config.useGui),
      m_calls(calls != nullptr ? *calls : systemPcscCalls()),
      m_connection(std::make_unique<CICC>(config.name, this, &m_calls)),
      m_pcscReaderName(config.name),
      m_context(config.context),
      m_shareMode(config.shareMode),
      m_isSecure(config.isSecure),
      m_pollingEnabled(config.pollingThread) {}

CReader::CReader(const std::string& name, const std::string& manufacturer, const std::string& library,
                 uint16_t ctn, bool useGui, bool isSecure)
    : CReader_base(name, manufacturer, library, false, useGui),
      m_calls(systemPcscCalls()),
      m_ctn(ctn),
      m_isSecure(isSecure) {}

CReader::~CReader() {
    // The thread reads through this reader's handle; it ends before anything goes away.
    // The card object points to the connection, so it goes first.
    stopPollingThread();
    m_card.reset();
    // The card handle is ours; the context belongs to the reader factory unless the
    // reader had to establish one of its own.
    if (m_connection && m_connection->getCardHandle() != 0) {
        m_calls.disconnect(m_connection->getCardHandle(), m_disconnectDisposition);
        m_connection->update(0, 0);
    }
    if (m_ownContext != 0)
        m_calls.releaseContext(m_ownContext);
}

bool CReader::wantsCard(const char* cardNumber) {
    return cardNumber != nullptr && cardNumber[0] != '\0' && std::strcmp(cardNumber, NO_CARD_NUMBER) != 0;
}

CardResult CReader::connect(const char* cardNumber) {
    if (m_card)
        return CARD_OK;
    return m_isPcsc ? connect_pcsc(cardNumber) : connect_ctapi(cardNumber);
}

CardResult CReader::disconnect() {
    if (!m_card)
        return CARD_OK;
    return m_isPcsc ? disconnect_pcsc() : disconnect_ctapi();
}

int32_t CReader::getStatus(int32_t unit) {
    if (unit < 1 || unit > 255)
        return static_cast<int32_t>(CARD_E_BAD_ARGUMENT);
    return m_isPcsc ? getStatus_pcsc() : getStatus_ctapi(unit);
}

CardResult CReader::getCT(std::string& out) {
    if (!m_isPcsc)
        return CARD_E_BAD_ARGUMENT;
    out += "PC/SC Reader";
    return CARD_OK;
}

// RESET CT (CT-BCS, 20 11 00 00) to the terminal over the reader's connection: 9000
// gives 0, another status word 0x80010000 | SW, a transport failure the result of
// perform. A reader without a connection of its own has nothing to send it on.
CardResult CReader::resetCT() {
    static const char* const M = "resetCT";
    logTrace(this, M, "started.\n", 5, TRACE_ENTER);
    CardResult result = CARD_E_BAD_ARGUMENT;
    if (m_connection) {
        CApdu reset(0x20, 0x11, 0x00, 0x00);
        result = m_connection->perform(reset);
        if (result == CARD_OK && reset.SW != 0x9000)
            result = 0x80010000u | static_cast<uint32_t>(reset.SW & 0xFFFF);
    }
    logTracef(this, M, 6, TRACE_LEAVE, "returned: 0x%x.\n", result);
    return result;
}

CardResult CReader::connect_ctapi(const char*) {
    return CARD_E_BAD_ARGUMENT;
}
CardResult CReader::disconnect_ctapi() {
    m_card.reset();
    m_atr.clear();
    return CARD_OK;
}
int32_t CReader::getStatus_ctapi(int32_t) {
    return static_cast<int32_t>(CARD_E_BAD_ARGUMENT);
}

LONG CReader::LocalSCardConnect(const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* card,
                                DWORD* protocol) {
    logTracef(this, "LocalSCardConnect", 4, 0, "connect to reader %s \n", reader);
    LONG rc = m_calls.connect(m_context, reader, shareMode, protocols, card, protocol);
    logTracef(this, "LocalSCardConnect first connect", 4, 0, "SCardConnect result: 0x%x.\n", hex32(rc));
    if (rc != static_cast<LONG>(SCARD_E_SHARING_VIOLATION) &&
        rc != static_cast<LONG>(SCARD_E_PROTO_MISMATCH)) {
        return rc;
    }
    // Someone else holds the card (or it spoke the wrong protocol): wait for a change of
    // the reader set, then try once more.
    SCARD_READERSTATE state{};
    state.szReader = PNP_NOTIFICATION;
    state.dwCurrentState = NOTIFICATION_STATE;
    state.dwEventState = NOTIFICATION_STATE;
    const LONG wait = m_calls.getStatusChange(m_context, STATUS_CHANGE_WAIT_MS, &state, 1);
    logTracef(this, "LocalSCardConnect", 4, 0, "SCardGetStatusChange result: 0x%x.\n", hex32(wait));
    rc = m_calls.connect(m_context, reader, shareMode, protocols, card, protocol);
    logTracef(this, "LocalSCardConnect scond connect", 4, 0, "SCardConnect result: 0x%x.\n", hex32(rc));
    return rc;
}

void CReader::setCardWaitLimit(uint32_t ms) {
    if (m_connection)
        m_connection->setWaitLimit(ms);
}

void CReader::adoptHandle(SCARDHANDLE card) {
    m_connection->update(card, m_context);
    GetPCSCReaderFeatures();
}

LONG CReader::renewContext() {
    static const char* const M = "renewContext";
    SCARDCONTEXT fresh = 0;
    LONG rc = m_calls.establishContext(SCARD_SCOPE_SYSTEM, &fresh);
    if (rc != SCARD_S_SUCCESS)
        rc = m_calls.establishContext(SCARD_SCOPE_USER, &fresh);
    logTracef(this, M, 3, 0, "new SCard context 0x%x, returned 0x%x.\n", static_cast<unsigned>(fresh),
              hex32(rc));
    if (rc != SCARD_S_SUCCESS)
        return rc;
    // The dead context of the reader factory stays with the factory, which releases it.
    if (m_ownContext != 0)
        m_calls.releaseContext(m_ownContext);
    m_ownContext = fresh;
    m_context = fresh;
    return SCARD_S_SUCCESS;
}

uint32_t CReader::reconnectConnection() {
    static const char* const M = "reconnectConnection";
    if (!m_isPcsc)
        return CARD_E_BAD_ARGUMENT;
    // The keep-alive thread works on the old handle: it ends before the handle changes.
    stopPollingThread();
    const SCARDHANDLE old = m_connection->getCardHandle();
    if (old != 0) {
        const LONG released = m_calls.disconnect(old, m_disconnectDisposition);
        logTracef(this, M, 3, 0, "releasing old hCard 0x%x returns 0x%x.\n", static_cast<unsigned>(old),
                  hex32(released));
        m_connection->update(0, m_context);
    }
    // Whatever the card had verified belonged to the old connection.
    if (m_card)
        m_card->clearLoginState();
    LONG rc = renewContext();
    SCARDHANDLE card = 0;
    if (rc == SCARD_S_SUCCESS) {
        DWORD protocol = 0;
        rc = LocalSCardConnect(m_pcscReaderName.c_str(), m_shareMode, SCARD_PROTOCOL_T1, &card, &protocol);
        if (rc == SCARD_S_SUCCESS && card != 0)
            m_activeProtocol = protocol;
    }
    logTracef(this, M, 3, 0, "LocalSCardConnect: hCtx was 0x%x, returned 0x%x, retrieved hCard: 0x%x.\n",
              static_cast<unsigned>(m_context), hex32(rc), static_cast<unsigned>(card));
    if (rc == SCARD_S_SUCCESS && card != 0) {
        adoptHandle(card);
        if (m_card)
            startPollingThread();
    } else {
        m_connection->update(0, m_context);
    }
    return static_cast<uint32_t>(rc);
}

LONG CReader::recoverService(LONG rc, const char* method) {
    if (!reader_codes::serviceGone(rc))
        return rc;
    logTracef(this, method, 3, 0, "resource manager gone (0x%x), connecting on a new context.\n", hex32(rc));
    return static_cast<LONG>(reconnectConnection());
}

LONG CReader::reconnectLeaving() {
    DWORD protocol = 0;
    const LONG rc = m_calls.reconnect(m_connection->getCardHandle(), m_shareMode, SCARD_PROTOCOL_T1,
                                      SCARD_LEAVE_CARD, &protocol);
    if (rc == SCARD_S_SUCCESS)
        m_activeProtocol = protocol;
    // Whatever the card had verified, and the DF it was in, may be gone.
    if (m_card)
        m_card->clearLoginState();
    return rc;
}

LONG CReader::readTakingInResets(LONG rc, const char* method, const std::function<LONG()>& read) {
    constexpr int RESETS_TAKEN_IN = 8;
    for (int taken = 0; taken < RESETS_TAKEN_IN; ++taken) {
        if (rc != static_cast<LONG>(SCARD_W_RESET_CARD) && rc != static_cast<LONG>(SCARD_W_REMOVED_CARD))
            break;
        const LONG reconnect = reconnectLeaving();
        logTracef(this, method, 3, 0,
                  "card removed or reset, SCardReconnect SCARD_LEAVE_CARD: returned: 0x%x.\n",
                  hex32(reconnect));
        if (reconnect != SCARD_S_SUCCESS)
            return reconnect;
        rc = read();
    }
    return rc;
}

LONG CReader::readWhileHeld(LONG rc, const std::function<LONG()>& read) {
    // A terminal that cannot tell whether the card is held (no presence attribute) ends
    // each wait at once: the tries are then spaced by this much.
    constexpr uint64_t RETRY_PAUSE_MS = 50;
    const uint64_t start = platform::tickCountMs();
    const uint64_t limit = m_connection->waitLimit();
    while (rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION) && m_connection->getCardHandle() != 0) {
        const uint64_t tryStart = platform::tickCountMs();
        if (tryStart - start >= limit)
            break;
        // Held for the whole wait: the request would meet the same answer.
        if (m_connection->waitForCard() == static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION))
            break;
        rc = read();
        const uint64_t now = platform::tickCountMs();
        if (rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION) && now - tryStart < RETRY_PAUSE_MS &&
            now - start < limit)
            platform::sleepMs(static_cast<uint32_t>(std::min(RETRY_PAUSE_MS, limit - (now - start))));
    }
    return rc;
}

LONG CReader::readPresence(uint8_t* value) {
    *value = 0;
    DWORD length = 1;
    return m_calls.getAttrib(m_connection->getCardHandle(), ATTR_ICC_PRESENCE, value, &length);
}

CardResult CReader::connect_pcsc(const char* cardNumber) {
    static const char* const M = "connect_pcsc";
    logTrace(this, M, ("reader " + m_pcscReaderName + "\n").c_str(), 4, 0);

    uint8_t atr[ATR_BUFFER];
    DWORD atrLength = 0;
    auto readAtr = [&]() {
        atrLength = sizeof(atr);
        return m_calls.getAttrib(m_connection->getCardHandle(), ATTR_ATR_STRING, atr, &atrLength);
    };

    LONG rc = SCARD_S_SUCCESS;
    if (m_connection->getCardHandle() != 0) {
        rc = readAtr();
    } else {
        logTrace(this, M, "no handle yet - connect", 4, 0);
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        rc = LocalSCardConnect(m_pcscReaderName.c_str(), m_shareMode, SCARD_PROTOCOL_T1, &card, &protocol);
        logTracef(this, M, 3, 0, "LocalSCardConnect: hCtx was 0x%x, returned 0x%x, retrieved hCard: 0x%x.\n",
                  static_cast<unsigned>(m_context), hex32(rc), static_cast<unsigned>(card));
        if (rc == static_cast<LONG>(SCARD_E_PROTO_MISMATCH))
            logTrace(this, M, "scard connect - protocol mismatch", 0, 0);
        if (rc == SCARD_S_SUCCESS && card != 0) {
            m_activeProtocol = protocol;
            adoptHandle(card);
            rc = readAtr();
        }
    }
    if (reader_codes::serviceGone(rc)) {
        rc = recoverService(rc, M);
        if (rc == SCARD_S_SUCCESS && m_connection->getCardHandle() != 0)
            rc = readAtr();
    }
    if (rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION) && m_connection->getCardHandle() != 0) {
        // Another application holds the card in its transaction: wait for it (within the
        // reader time-out) and read again.
        logTrace(this, M, "card in use by another application.\n", 4, 0);
        rc = readWhileHeld(rc, readAtr);
    }
    if (rc != SCARD_S_SUCCESS && m_connection->getCardHandle() != 0) {
        // The card was reset or exchanged since the handle was obtained: take the handle
        // back as the card is now, without resetting it (other applications use it too).
        DWORD protocol = 0;
        m_calls.reconnect(m_connection->getCardHandle(), m_shareMode, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                          &protocol);
        rc = readTakingInResets(readAtr(), M, readAtr);
    }
    if (rc != SCARD_S_SUCCESS) {
        logTracef(this, M, 3, 0, "returned: 0x%x.\n", hex32(rc));
        return static_cast<CardResult>(rc);
    }
    if (atrLength > sizeof(atr))
        atrLength = sizeof(atr);
    const std::vector<uint8_t> atrBytes(atr, atr + atrLength);

    m_card = createCard(atrBytes, m_connection.get(), cardReaderLink());
    if (m_card && wantsCard(cardNumber)) {
        const std::string inserted = m_card->getCardNumber();
        if (inserted != cardNumber) {
            logTracef(this, M, 3, 0, "wrong card inserted. inserted: %s, expected: %s.\n", inserted.c_str(),
                      cardNumber);
            m_card.reset();
        }
    }
    if (!m_card)
        return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    m_atr = atrBytes;
    startPollingThread();
    return CARD_OK;
}

CardResult CReader::disconnect_pcsc() {
    stopPollingThread();
    const SCARDHANDLE card = m_connection->getCardHandle();
    if (card != 0) {
        const LONG rc = m_calls.disconnect(card, m_disconnectDisposition);
        logTracef(this, "disconnect_pcsc", 3, 0, "disconnecting hCard %d returns %ld.\n",
                  static_cast<int>(card), static_cast<long>(rc));
        m_connection->update(0, 0);
    }
    m_card.reset();
    m_atr.clear();
    return CARD_OK;
}

int32_t CReader::getStatus_pcsc() {
    static const char* const M = "getStatus_pcsc";
    LONG rc = SCARD_S_SUCCESS;
    if (m_connection->getCardHandle() == 0) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        rc = LocalSCardConnect(m_pcscReaderName.c_str(), m_shareMode, SCARD_PROTOCOL_T1, &card, &protocol);
        logTracef(this, M, 3, 0, "LocalSCardConnect: hCtx was 0x%x, returned 0x%x, retrieved hCard: 0x%x.\n",
                  static_cast<unsigned>(m_context), hex32(rc), static_cast<unsigned>(card));
        if (rc == SCARD_S_SUCCESS && card != 0) {
            m_activeProtocol = protocol;
            adoptHandle(card);
        }
        rc = recoverService(rc, M);
    }
    uint8_t presence = 0;
    if (m_connection->getCardHandle() != 0) {
        rc = readPresence(&presence);
        logTracef(this, M, 4, 0, "SCardGetAttrib: returned: 0x%x, iccstate is 0x%x.\n", hex32(rc), presence);
        if (reader_codes::serviceGone(rc)) {
            rc = recoverService(rc, M);
            if (rc == SCARD_S_SUCCESS && m_connection->getCardHandle() != 0) {
                rc = readPresence(&presence);
                logTracef(this, M, 4, 0, "SCardGetAttrib: returned: 0x%x, iccstate is 0x%x.\n", hex32(rc),
                          presence);
            }
        }
        // Reset by another application, or exchanged: the card lost its security state.
        // The handle is taken back as the card is now; asking whether a card is there
        // never resets it.
        rc = readTakingInResets(rc, M, [&] {
            const LONG read = readPresence(&presence);
            logTracef(this, M, 4, 0, "SCardGetAttrib: returned: 0x%x, iccstate is 0x%x.\n", hex32(read),
                      presence);
            return read;
        });
    }
    // Another application holds the card in its transaction: present, and busy.
    if (rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION)) {
        logTrace(this, M, "card in use by another application.\n", 4, 0);
        return 3;
    }
    if (rc == SCARD_S_SUCCESS)
        return presence == 1 ? 3 : presence == 2 ? 5 : 0;
    if (meansNoCard(rc))
        return 0;
    if (attributeUnsupported(rc)) {
        logTrace(this, M, "SCardGetAttrib SCARD_ATTR_ICC_PRESENCE not supported\n", 4, 0);
        return IsTokenPresent_PCSC() ? 1 : 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(rc));
}

bool CReader::IsTokenPresent_PCSC() {
    static const char* const M = "IsTokenPresent_PCSC";
    DWORD state = 0;
    DWORD protocol = 0;
    uint8_t atr[32];
    DWORD atrLength = sizeof(atr);
    const LONG rc = m_calls.status(m_connection->getCardHandle(), &state, &protocol, atr, &atrLength);
    if (rc != SCARD_S_SUCCESS) {
        logTrace(this, M, "SCardStatus failed\n", 4, 0);
        return false;
    }
    // pcsc-lite reports a bit set: absent wins; a card present (also powered or
    // negotiated, which imply presence) or swallowed is there.
    bool present = false;
    if (state & SCARD_ABSENT) {
        logTrace(this, M, "SCARD_ABSENT\n", 4, 0);
    } else if (state & (SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE | SCARD_SPECIFIC)) {
        logTrace(this, M, "SCARD_PRESENT\n", 4, 0);
        present = true;
    } else if (state & SCARD_SWALLOWED) {
        logTrace(this, M, "SCARD_SWALLOWED\n", 4, 0);
        present = true;
    } else {
        logTrace(this, M, "State could not be determined\n", 4, 0);
    }
    logTrace(this, M, "finished", 4, 0);
    return present;
}
