#include "card/pcsc_calls.h"

namespace {
LONG transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send, DWORD sendLength,
              SCARD_IO_REQUEST* receivePci, BYTE* receive, DWORD* receiveLength) {
    return SCardTransmit(card, sendPci, send, sendLength, receivePci, receive, receiveLength);
}
LONG reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
               DWORD* activeProtocol) {
    return SCardReconnect(card, shareMode, preferredProtocols, initialization, activeProtocol);
}

// Constant-initialised: no constructor or destructor runs at load or unload.
constexpr PcscCalls SYSTEM_CALLS{&SCardIsValidContext, &transmit, &reconnect, &SCardBeginTransaction,
                                 &SCardEndTransaction};
}  // namespace

const PcscCalls& systemPcscCalls() { return SYSTEM_CALLS; }
