// CICC: construction, the PC/SC handle and the transaction bracket. The transfers are in
// cicc_pcsc.cpp and cicc_ctapi.cpp.
#include "card/cicc.h"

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

void CICC::BeginTransaction(bool skipLock) {
    if (!m_isPcsc) {
        if (!skipLock) beginCtapiLock();
        return;
    }
    if (pcscTransactionsSetting(this) > 1) return;
    if (m_transactionDepth++ == 0) {
        const LONG rc = m_calls->beginTransaction(m_card);
        logTracef(this, "BeginTransaction", 4, TRACE_TIMED, "SCardBeginTransaction returned 0x%x.\n",
                  static_cast<unsigned>(rc));
    }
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
