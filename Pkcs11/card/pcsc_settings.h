// The machine settings of PC/SC transfers and transactions, read lazily once per process.
#pragma once

#include <cstdint>

class CLogable;

// SCardTransmit_Retry (default 3). A count of 0 is read again at the next call.
// SCardTransmit_RetryTime (default 100) is read with it; it is only reported in the trace.
// Both are traced under `tracer`'s "doIo" when found.
uint32_t pcscTransmitRetries(const CLogable* tracer);
uint32_t pcscTransmitRetryTime();

// SCardTransactions (default 1): PC/SC transactions are used for 0 and 1 only.
uint32_t pcscTransactionsSetting(const CLogable* tracer);

// Forgets the values read, so that the next calls read the configuration again (tests).
void resetPcscSettings();
