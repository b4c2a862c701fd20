// The CT-API transfer of CICC and its exclusive lock, an unnamed semaphore per connection.
#include "card/apdu_mask.h"
#include "card/cicc.h"
#include "card/ctapi.h"
#include "platform/sync.h"
#include "support/trace.h"

namespace {
// received starts at this capacity and is cut back to it after the call, so at most 1024 answer
// bytes are kept.
constexpr uint16_t RECEIVE_SIZE = 1024;
// CT-API result for a missing terminal or driver (ERR_CT).
constexpr int8_t CTAPI_ERR_CT = -8;
}  // namespace

uint32_t CICC::transmitCtapi(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) {
    // Both hex dumps go through the apdu_mask functions, so PIN data fields and PSO DECIPHER
    // answers stay out of the trace.
    if (objectTraceWanted(4)) {
        logTracef(this, "doIO", 4, 0, "ctn: %d, sad: 0x%02x, dad: 0x%02x, in: 0x%s.\n", m_ctn, m_sad, m_dad,
                  traceableCommandHex(command.data(), command.size()).c_str());
    }
    logTrace(this, "doIO", "PCSC=FALSE\n", 4, TRACE_ENTER);

    uint8_t receive[RECEIVE_SIZE];
    uint16_t received = RECEIVE_SIZE;
    uint8_t dad = m_dad;
    uint8_t sad = m_sad;
    // Starting at ERR_CT means a missing Ctapi wrapper or an oversized command reports the
    // missing-terminal result without calling CT_data.
    int8_t rc = CTAPI_ERR_CT;
    // CT-API lengths are 16 bits: a longer command cannot be expressed.
    if (m_ctapi != nullptr && command.size() <= 0xFFFF) {
        rc = m_ctapi->CT_data(m_ctn, &dad, &sad, static_cast<uint16_t>(command.size()), command.data(), &received,
                              receive);
    }
    // Sign-extends the 8-bit result: ERR_CT (-8) becomes 0xFFFFFFF8, which perform turns into
    // 0x8001FFF8.
    const uint32_t result = static_cast<uint32_t>(static_cast<int32_t>(rc));
    if (rc == 0) {
        // Clamps the reported length so the copy never reads past the receive buffer.
        if (received > RECEIVE_SIZE) received = RECEIVE_SIZE;
        response.insert(response.end(), receive, receive + received);
    }
    if (objectTraceWanted(4)) {
        logTracef(this, "doIO", 4, 0, "Result: 0x%02x, ctn: %d, sad: 0x%02x, dad: 0x%02x, out: 0x%s.\n", result, m_ctn,
                  m_sad, m_dad,
                  rc == 0 ? traceableAnswerHex(command.data(), command.size(), receive, received).c_str() : "");
    }
    logTracef(this, "doIO", 3, TRACE_LEAVE, "Returned: 0x%x.\n", result);
    return result;
}

void CICC::beginCtapiLock() {
    // Count 1 of 1 makes the lock exclusive per connection: a second BeginTransaction waits for
    // the first one's release.
    if (!m_semaphore) m_semaphore = std::make_unique<platform::Semaphore>(1, 1);
    const platform::WaitResult wait = m_semaphore->wait(CTAPI_LOCK_WAIT_MS);
    // On a timeout or any other wait result the lock is not held, but the caller goes on
    // regardless; only the trace records it.
    if (wait == platform::WaitResult::Timeout) {
        logTrace(this, "BeginTransaction", "Wartezeit abgelaufen.\n", 0, 0);
    } else if (wait != platform::WaitResult::Signaled) {
        logTrace(this, "BeginTransaction", "Semaphore hat falschen Wert.\n", 0, 0);
    }
}

void CICC::endCtapiLock() {
    // An EndTransaction before any BeginTransaction finds no semaphore and only traces.
    if (!m_semaphore) {
        logTrace(this, "EndTransaction", "kein Semaphore.\n", 0, 0);
        return;
    }
    if (!m_semaphore->release()) logTrace(this, "EndTransaction", "kann Semaphore nicht zurücksetzen.\n", 0, 0);
}
