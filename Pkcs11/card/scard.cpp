// CSCard: construction, the command exchange, the transaction wrapper and the card
// attributes. SELECT and the login state are in scard_select.cpp.
#include "card/scard.h"

#include <cstring>
#include <exception>

#include "card/capdu.h"
#include "card/card_reader_link.h"
#include "card/cicc.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {
// m_efSelectP1 is 0x02 only for this card type; every other type uses 0x00.
constexpr int32_t CARD_TYPE_EF_SELECT_P1_02 = 6;
const uint8_t MF[2] = {0x3F, 0x00};
}  // namespace

// m_resetsSeen starts at the connection's current reset count, so resets that happened before
// construction do not end a login. With no connection it starts at 0.
CSCard::CSCard(CICC* connection, CCardReaderLink* reader, int32_t type, int32_t subType, int32_t subSubType)
    : m_connection(connection),
      m_reader(reader),
      m_type(type),
      m_subType(subType),
      m_subSubType(subSubType),
      m_efSelectP1(type == CARD_TYPE_EF_SELECT_P1_02 ? 0x02 : 0x00),
      m_resetsSeen(connection != nullptr ? connection->resetCount() : 0) {
    logLifecycle(this, LIFE_CONSTRUCTED);
}

CSCard::~CSCard() { logLifecycle(this, LIFE_DESTRUCTED); }

CardResult CSCard::traced(const char* method, CardResult result, int level) {
    logTracef(this, method, level, TRACE_LEAVE, "returned: 0x%x.\n", result);
    return result;
}

CardResult CSCard::exchange(CApdu& apdu) {
    // A SELECT sent other than through the selection functions goes wherever it goes:
    // the card's place is no longer known.
    if (apdu.INS == 0xA4) forgetLocation();
    // The selection functions call transmit instead of this, so that they can record the card's
    // place themselves.
    return transmit(apdu);
}

CardResult CSCard::transmit(CApdu& apdu) {
    // Cleared before every command, because the selected EF is known only after a command that
    // sets it again.
    m_selectedEF.clear();
    if (m_connection == nullptr) return CARD_E_BAD_ARGUMENT;
    // perform reports transport failures as results; what it throws (a header or length
    // it cannot encode) and anything unexpected stop here, inside the card layer.
    try {
        const CardResult r = m_connection->perform(apdu);
        // Reset tracking is updated after every command that returned from perform, whatever its
        // result.
        noteConnectionResets();
        return r == CARD_OK ? CARD_OK : cardIoError(r);
    } catch (const Vex::CException& e) {
        logTracef(this, "CSCard::exchange", 0, 0, "%s: %s", e.location().c_str(), e.reason().c_str());
        return CARD_E_BAD_ARGUMENT;
    } catch (const std::exception& e) {
        logTracef(this, "CSCard::exchange", 0, 0, "exchange failed: %s.\n", e.what());
        return cardIoError(CARD_MALFORMED_ANSWER_CODE);
    }
}

CardResult CSCard::command(CApdu& apdu) { return statusOf(apdu, exchange(apdu)); }

CardResult CSCard::selectCommand(CApdu& apdu) { return statusOf(apdu, transmit(apdu)); }

// A transport error wins over the status word. Otherwise, for example, SW 6A82 gives
// cardSwError(0x6A82), and only 9000 gives CARD_OK.
CardResult CSCard::statusOf(const CApdu& apdu, CardResult exchanged) {
    if (exchanged != CARD_OK) return exchanged;
    return apdu.SW == 0x9000 ? CARD_OK : cardSwError(apdu.SW);
}

CardResult CSCard::BeginTransaction() {
    m_selectedEF.clear();
    // With no connection this reports CARD_OK, and m_inTransaction becomes true without any lock
    // being taken.
    const CardResult r = m_connection != nullptr ? m_connection->BeginTransaction(false) : CARD_OK;
    m_inTransaction = r == CARD_OK;
    if (r != CARD_OK) logTracef(this, "CSCard::BeginTransaction", 0, 0, "no transaction: 0x%x.\n", r);
    return r;
}

void CSCard::EndTransaction() {
    // Only resets local state and forwards the call, so it may follow a failed BeginTransaction.
    m_inTransaction = false;
    m_selectedEF.clear();
    if (m_connection != nullptr) m_connection->EndTransaction(false);
}

// The type getters each trace their value at level 4.
int32_t CSCard::getType() const {
    logTracef(this, "CSCard::getType", 4, 0, "returns %d.\n", m_type);
    return m_type;
}

int32_t CSCard::getSubType() const {
    logTracef(this, "CSCard::getSubType", 4, 0, "returns %d.\n", m_subType);
    return m_subType;
}

int32_t CSCard::getSubSubType() const {
    logTracef(this, "CSCard::getSubSubType", 4, 0, "returns %d.\n", m_subSubType);
    return m_subSubType;
}

CardResult CSCard::getAttribute(const char* name, uint8_t* out, uint32_t* length) {
    logTrace(this, "CSCard::getAttribute", "started.\n", 3, TRACE_ENTER);
    if (name == nullptr || length == nullptr) return traced("CSCard::getAttribute", CARD_E_BAD_ARGUMENT);
    const bool atr = std::strcmp(name, "ATR") == 0;
    const bool reset = std::strcmp(name, "Reset") == 0;
    // These PIN-status names are known but answered SCARD_E_CARD_UNSUPPORTED. Any name other than
    // "ATR" or "Reset" gives CARD_E_BAD_ARGUMENT.
    if (std::strcmp(name, "SicSig/PIN-Status") == 0 || std::strcmp(name, "GewSig/PIN-Status") == 0) {
        return traced("CSCard::getAttribute", static_cast<CardResult>(SCARD_E_CARD_UNSUPPORTED));
    }
    if (!atr && !reset) return traced("CSCard::getAttribute", CARD_E_BAD_ARGUMENT);
    if (reset) {
        if (m_reader == nullptr) return traced("CSCard::getAttribute", CARD_E_BAD_ARGUMENT);
        const CardResult r = m_reader->resetCard(nullptr);
        // CARD_W_RESET_SKIPPED is accepted, but it keeps the login state. In both cases the MF is
        // selected next.
        if (r != CARD_OK && r != CARD_W_RESET_SKIPPED) return traced("CSCard::getAttribute", r);
        // Whatever the card had verified, and the DF it was in, are gone with the reset.
        if (r == CARD_OK) clearLoginState();
        const CardResult mf = changeDF(CDFID(MF));
        if (mf != CARD_OK) return traced("CSCard::getAttribute", mf);
    }
    // If the ATR is 12 bytes and *length is 8, the result is CARD_E_NO_DATA and *length is left
    // unchanged. With `out` null, only *length is set, to 12.
    if (out != nullptr && *length < m_atr.size()) return traced("CSCard::getAttribute", CARD_E_NO_DATA);
    if (out != nullptr && !m_atr.empty()) std::memcpy(out, m_atr.data(), m_atr.size());
    *length = static_cast<uint32_t>(m_atr.size());
    return traced("CSCard::getAttribute", CARD_OK);
}
