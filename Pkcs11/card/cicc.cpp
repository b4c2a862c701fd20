// CICC: construction, the PC/SC handle and the transaction bracket. The transfers are in
// cicc_pcsc.cpp and cicc_ctapi.cpp.
#include "card/cicc.h"

#include "card/card_result.h"
#include "card/pcsc_calls.h"
#include "card/pcsc_settings.h"
#include "platform/sync.h"
#include "support/trace.h"

CICC::CICC(const std::string& readerName, CConnectionOwner* owner, const PcscCalls* calls)
    : m_readerName(readerName),
      m_isPcsc(true),
      m_owner(owner),
      m_calls(calls != nullptr ? calls : &systemPcscCalls()) {
    logLifecycle(this, LIFE_CONSTRUCTED);
}

CICC::CICC(Ctapi* ctapi, const std::string& readerName, uint16_t ctn, uint8_t sad, uint8_t dad)
    : m_ctapi(ctapi),
      m_ctn(ctn),
      m_readerName(readerName),
      m_isPcsc(false),
      m_dad(dad),
      m_sad(sad),
      m_calls(&systemPcscCalls()) {
    logLifecycle(this, LIFE_CONSTRUCTED);
}

CICC::~CICC() { logLifecycle(this, LIFE_DESTRUCTED); }

void CICC::update(SCARDHANDLE card, SCARDCONTEXT context) {
    m_card = card;
    m_context = context;
    ++m_resetCount;
}

uint32_t CICC::doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) {
    return m_isPcsc ? transmitPcsc(command, response) : transmitCtapi(command, response);
}

uint32_t CICC::BeginTransaction(bool skipLock) {
    if (!m_isPcsc) {
        if (!skipLock) beginCtapiLock();
        return 0;
    }
    if (pcscTransactionsSetting(this) > 1) return 0;
    if (m_transactionDepth > 0) {
        ++m_transactionDepth;
        return 0;
    }
    const LONG rc = beginPcscTransaction();
    if (rc != SCARD_S_SUCCESS) return static_cast<uint32_t>(rc);
    m_transactionDepth = 1;
    ++m_transactionSerial;
    return 0;
}

void CICC::EndTransaction(bool skipLock) {
    if (!m_isPcsc) {
        if (!skipLock) endCtapiLock();
        return;
    }
    if (pcscTransactionsSetting(this) > 1) return;
    if (m_transactionDepth == 0) return;
    if (--m_transactionDepth == 0) {
        const LONG rc = m_calls->endTransaction(m_card, SCARD_LEAVE_CARD);
        logTracef(this, "EndTransaction", 4, TRACE_TIMED, "SCardEndTransaction returned 0x%x.\n",
                  static_cast<unsigned>(rc));
    }
}

uint32_t CICC::resetInTransaction() {
    static const char* const M = "resetInTransaction";
    if (!m_isPcsc || m_card == 0) return CARD_E_BAD_ARGUMENT;
    // Inside an open bracket of our own the reset waits for its end: the commands of
    // the bracket belong to the security state being ended.
    if (m_transactionDepth > 0) return CARD_E_BAD_ARGUMENT;
    LONG rc = beginPcscTransaction();
    if (rc == SCARD_S_SUCCESS) {
        rc = m_calls->endTransaction(m_card, SCARD_RESET_CARD);
        // Our own handle is told of the reset like every other one: take it in now.
        if (rc == SCARD_S_SUCCESS) reconnectAfter(SCARD_W_RESET_CARD, M);
    }
    ++m_resetCount;
    logTracef(this, M, 3, 0, "card reset to end its verification: 0x%x.\n", static_cast<unsigned>(rc));
    return static_cast<uint32_t>(rc);
}

bool CICC::transactionsGuardCard() const { return m_isPcsc && pcscTransactionsSetting(this) <= 1; }
