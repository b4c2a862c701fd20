// CSCard: SELECT of DFs, applications and EFs, the login bookkeeping, and where the card
// is. The login is skipped over only when the card is known to be in the logged-in DF or
// application: every DF or application SELECT this object sends records where the card
// went, and a reset of the connection forgets both the place and the login.
#include "card/capdu.h"
#include "card/cicc.h"
#include "card/scard.h"
#include "support/call_context.h"
#include "support/trace.h"

namespace {
CSCard::Location dfLocation(const std::vector<uint8_t>& id) {
    return CSCard::Location{CSCard::Location::Kind::DF, id};
}
CSCard::Location aidLocation(const std::vector<uint8_t>& id) {
    return CSCard::Location{CSCard::Location::Kind::Application, id};
}
}  // namespace

bool CSCard::locationTrusted() const {
    if (m_location.kind == Location::Kind::Unknown) return false;
    if (m_connection == nullptr || !m_connection->transactionsGuardCard()) return true;
    // Other applications use the card too: where our last SELECT left it holds only
    // within the transaction that sent it. After that anybody may have selected elsewhere.
    return m_locationTransaction != 0 && m_locationTransaction == m_connection->transactionSerial();
}

const CSCard::Location& CSCard::location() const {
    static const Location unknown{};
    return locationTrusted() ? m_location : unknown;
}

void CSCard::noteConnectionResets() {
    if (m_connection == nullptr) return;
    if (m_location.kind != Location::Kind::Unknown && !locationTrusted()) {
        logTrace(this, "CSCard::noteConnectionResets", "place from an earlier transaction forgotten.\n", 4, 0);
        forgetLocation();
    }
    if (m_connection->resetCount() == m_resetsSeen) return;
    m_resetsSeen = m_connection->resetCount();
    if (m_loginState != 0 || m_location.kind != Location::Kind::Unknown) {
        logTrace(this, "CSCard::noteConnectionResets", "card was reset, login state and DF forgotten.\n", 3, 0);
    }
    clearLoginState();
}

CardResult CSCard::selected(const Location& where, CardResult result) {
    m_location = result == CARD_OK ? where : Location{};
    m_locationCall = currentCallNumber();
    m_locationTransaction = m_connection != nullptr ? m_connection->transactionSerial() : 0;
    return result;
}

CardResult CSCard::selectDFID(const CDFID& dfid) {
    CApdu apdu(0x00, 0xA4, m_dfSelectP1, 0x0C);
    apdu.withData(dfid.bytes());
    return selected(dfLocation(dfid.bytes()), selectCommand(apdu));
}

CardResult CSCard::selectAID(const CAID& aid, int32_t le) {
    CApdu apdu(0x00, 0xA4, 0x04, 0x0C, le);
    apdu.withData(aid.bytes());
    return selected(aidLocation(aid.bytes()), selectCommand(apdu));
}

void CSCard::returnTo(const Location& where) {
    noteConnectionResets();
    if (where.kind == Location::Kind::Unknown || where == m_location) return;
    if (where.kind == Location::Kind::DF) {
        selectDFID(CDFID(CBuffer(where.id)));
    } else {
        selectAID(CAID(CBuffer(where.id)));
    }
}

CardResult CSCard::changeDF(const CDFID& dfid) {
    logTrace(this, "CSCard::changeDF", "started.\n", 3, TRACE_ENTER);
    noteConnectionResets();
    if (m_loginState != 0) {
        if (m_loginDF.empty()) {
            logTrace(this, "CSCard::changeDF", "dfLogin cleared.\n", 3, 0);
        } else if (m_loginDF.bytes() == dfid.bytes()) {
            if (m_location == dfLocation(dfid.bytes())) {
                logTrace(this, "CSCard::changeDF", "attempting to change to logged-in DF, skipping.\n", 3, 0);
                return traced("CSCard::changeDF", CARD_OK);
            }
            logTrace(this, "CSCard::changeDF", "card is not in the logged-in DF, selecting it.\n", 3, 0);
        } else {
            m_loginState = 0;
            logTrace(this, "CSCard::changeDF", "forced logout.\n", 3, 0);
        }
    }
    return traced("CSCard::changeDF", selectDFID(dfid));
}

CardResult CSCard::changeDirectory(const CAID& aid) {
    logTrace(this, "CSCard::changeDirectory", "started.\n", 3, TRACE_ENTER);
    if (aid.empty()) {
        logTrace(this, "CSCard::changeDirectory", "empty AID, skipping.\n", 3, 0);
        return traced("CSCard::changeDirectory", CARD_OK);
    }
    noteConnectionResets();
    if (m_loginState != 0) {
        if (m_loginAID.empty()) {
            logTrace(this, "CSCard::changeDirectory", "aidLogin cleared.\n", 3, 0);
            // A login without application (a global PIN) does not depend on the
            // application: a card selected into it within this call (the identity check
            // of some card types goes back to where the card was) needs no second SELECT.
            // A place from an earlier call is not trusted: another application may have
            // selected elsewhere in between.
            if (m_location == aidLocation(aid.bytes()) && m_locationCall != 0 &&
                m_locationCall == currentCallNumber()) {
                logTrace(this, "CSCard::changeDirectory", "card is in the AID already, skipping.\n", 3, 0);
                return traced("CSCard::changeDirectory", CARD_OK);
            }
        } else if (m_loginAID.bytes() == aid.bytes()) {
            if (m_location == aidLocation(aid.bytes())) {
                logTrace(this, "CSCard::changeDirectory", "attempting to change to logged-in AID, skipping.\n", 3, 0);
                return traced("CSCard::changeDirectory", CARD_OK);
            }
            logTrace(this, "CSCard::changeDirectory", "card is not in the logged-in AID, selecting it.\n", 3, 0);
        } else {
            m_loginState = 0;
            logTrace(this, "CSCard::changeDirectory", "forced logout.\n", 3, 0);
        }
    }
    return traced("CSCard::changeDirectory", selectAID(aid));
}

CardResult CSCard::changeEF(const CFID& fid) {
    logTrace(this, "CSCard::changeEF", "started.\n", 3, TRACE_ENTER);
    return traced("CSCard::changeEF", selectFile(fid, 0x0C));
}

CardResult CSCard::selectFile(const CFID& fid, uint8_t p2) {
    CApdu apdu(0x00, 0xA4, m_efSelectP1, p2);
    apdu.withData(fid.bytes());
    return selectCommand(apdu);
}

uint32_t CSCard::isLoggedin() {
    noteConnectionResets();
    logTracef(this, "isLoggedin", 4, 0, "isLoggedin=%d\n", static_cast<int>(m_loginState));
    return m_loginState;
}

void CSCard::setLoginState(uint32_t state, const CAID& aid, const CFID& df) {
    noteConnectionResets();
    m_loginState = state;
    if (state != 0) {
        m_loginAID = aid;
        m_loginDF = df;
    }
}

void CSCard::clearLoginState() {
    m_loginState = 0;
    m_loginAID.clear();
    m_loginDF.clear();
    forgetLocation();
}

bool CSCard::isLoggedInTo(uint32_t state, const CAID& aid, const CFID& df) {
    noteConnectionResets();
    if (m_loginState == 0 || m_loginState != state || m_loginAID.bytes() != aid.bytes() ||
        m_loginDF.bytes() != df.bytes()) {
        return false;
    }
    if (!aid.empty()) return m_location == aidLocation(aid.bytes());
    if (!df.empty()) return m_location == dfLocation(df.bytes());
    return true;
}
