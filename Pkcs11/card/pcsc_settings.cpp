/*
 * Keeps the PC/SC settings in process-wide atomics, read from the machine section of the
 * configuration the first time they are asked for. Once a value is known, readers return it
 * without taking the mutex. The mutex serialises the reads of the configuration and
 * resetPcscSettings. Both retry settings are read together by pcscTransmitRetries, so
 * pcscTransmitRetryTime gives the default 100 until that has run once.
 */
#include "card/pcsc_settings.h"

#include <atomic>
#include <mutex>

#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {
// Trivially destructible process state.
std::mutex g_mutex;
// Zero stands for not yet read, and also for a configured count of 0, so such a count is read
// again at every call.
std::atomic<uint32_t> g_retries{0};
std::atomic<uint32_t> g_retryTime{100};
std::atomic<bool> g_transactionsRead{false};
std::atomic<uint32_t> g_transactions{1};

// Reads one machine number below the client key; false when it is not there.
bool readMachineNumber(const char* name, int32_t* value) {
    // A configuration that throws is logged and counted as not found, like a missing name.
    try {
        return getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey(name), cfgNumber(value)}) == 0;
    } catch (const Vex::CException& e) {
        logTextf(0, 0, "%s: settings unavailable: %s", name, e.reason().c_str());
        return false;
    }
}
}  // namespace

uint32_t pcscTransmitRetries(const CLogable* tracer) {
    // Fast path without the lock. There is no second check under the lock, so two threads can both
    // read the configuration; both store the same values.
    if (uint32_t known = g_retries.load()) return known;
    std::lock_guard<std::mutex> lock(g_mutex);
    int32_t retries = 3;
    int32_t retryTime = 100;
    if (readMachineNumber("SCardTransmit_Retry", &retries)) {
        logTracef(tracer, "doIo", 4, 0, "Retry for PCSC-SCardTransmit is %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(retries)));
    }
    if (readMachineNumber("SCardTransmit_RetryTime", &retryTime)) {
        logTracef(tracer, "doIo", 4, 0, "RetryTime for PCSC-SCardTransmit is %lu\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(retryTime)));
    }
    // A negative value read as a huge unsigned count would retry forever: treat it as 0.
    g_retries.store(retries < 0 ? 0u : static_cast<uint32_t>(retries));
    // A negative retry time keeps its bit pattern as a large unsigned number, with no clamping as
    // for the count.
    g_retryTime.store(static_cast<uint32_t>(retryTime));
    return g_retries.load();
}

uint32_t pcscTransmitRetryTime() { return g_retryTime.load(); }

uint32_t pcscTransactionsSetting(const CLogable* tracer) {
    if (g_transactionsRead.load()) return g_transactions.load();
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checked again under the lock, so the configuration is read by one thread only, even when
    // several met an unset flag.
    if (!g_transactionsRead.load()) {
        int32_t value = 1;
        if (readMachineNumber("SCardTransactions", &value)) {
            logTracef(tracer, "ReadHandleTransactions", 4, 0, " returns %lu\n",
                      static_cast<unsigned long>(static_cast<uint32_t>(value)));
        }
        g_transactions.store(static_cast<uint32_t>(value));
        // Set after the value, so a thread that sees the flag on the fast path also sees the
        // stored value.
        g_transactionsRead.store(true);
    }
    return g_transactions.load();
}

// Restores the initial values of all four atomics, so the next calls read the configuration again.
void resetPcscSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_retries.store(0);
    g_retryTime.store(100);
    g_transactionsRead.store(false);
    g_transactions.store(1);
}
