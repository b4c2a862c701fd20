// CReader's keep-alive thread: while a PC/SC card is connected it reads the presence
// attribute now and then, so that the terminal keeps the idle connection active.
#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "platform/process.h"
#include "reader/reader.h"
#include "reader/reader_pcsc_codes.h"
#include "support/trace.h"

namespace {
constexpr uint32_t POLL_SLEEP_MS = 100;
}

void CReader::startPollingThread() {
    if (!m_pollingEnabled) return;
    stopPollingThread();
    m_pollingRunning.store(true);
    logTracef(this, "startPollingThread", 4, 0, "started polling thread for pcsc reader %s.\n",
              m_pcscReaderName.c_str());
    // The thread works on the handle of this connection; whoever changes the handle
    // stops the thread first.
    const SCARDHANDLE card = m_connection->getCardHandle();
    m_pollingThread = std::thread([this, card] {
        uint64_t last = platform::tickCountMs();
        while (m_pollingRunning.load()) {
            if (platform::tickCountMs() - last > KEEP_ALIVE_MS) {
                uint8_t presence = 0;
                DWORD length = 1;
                m_calls.getAttrib(card, reader_codes::ATTR_ICC_PRESENCE, &presence, &length);
                last = platform::tickCountMs();
            }
            platform::sleepMs(POLL_SLEEP_MS);
        }
    });
}

void CReader::stopPollingThread() {
    m_pollingRunning.store(false);
    if (m_pollingThread.joinable()) {
        logTracef(this, "stopPollingThread", 4, 0, "stop polling thread for pcsc reader %s.\n",
                  m_pcscReaderName.c_str());
        m_pollingThread.join();
    }
}
