/*
 * Binds the PcscCalls table to the system PC/SC library. Where the table's signature leaves out
 * arguments the card layer never uses (the reserved pointers of SCardEstablishContext, the reader
 * groups, the reader name of SCardStatus), a thin wrapper fills them in. The other entries point
 * straight at the library functions. systemPcscCalls hands every caller the one constant table, so
 * all of them share the same pointers.
 */
#include "card/pcsc_calls.h"

namespace {
// Passes its arguments through unchanged, so the table entry has exactly the signature PcscCalls
// declares.
LONG transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send, DWORD sendLength,
              SCARD_IO_REQUEST* receivePci, BYTE* receive, DWORD* receiveLength) {
    return SCardTransmit(card, sendPci, send, sendLength, receivePci, receive, receiveLength);
}
LONG reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
               DWORD* activeProtocol) {
    return SCardReconnect(card, shareMode, preferredProtocols, initialization, activeProtocol);
}
// Both reserved arguments of SCardEstablishContext are always null.
LONG establishContext(DWORD scope, SCARDCONTEXT* context) {
    return SCardEstablishContext(scope, nullptr, nullptr, context);
}
// Null groups ask for the readers of every group; with `names` null the size needed is written to
// *length instead of the names.
LONG listReaders(SCARDCONTEXT context, char* names, DWORD* length) {
    return SCardListReaders(context, nullptr, names, length);
}
LONG connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols,
             SCARDHANDLE* card, DWORD* activeProtocol) {
    return SCardConnect(context, reader, shareMode, preferredProtocols, card, activeProtocol);
}
LONG status(SCARDHANDLE card, DWORD* state, DWORD* protocol, BYTE* atr, DWORD* atrLength) {
    // The reader name is not wanted; pcsc-lite still needs a length to write to.
    DWORD nameLength = 0;
    // After the call nameLength holds whatever length the library reported; it is dropped.
    return SCardStatus(card, nullptr, &nameLength, state, protocol, atr, atrLength);
}
LONG getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) {
    return SCardGetStatusChange(context, timeoutMs, states, count);
}
LONG control(SCARDHANDLE card, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD* returned) {
    return SCardControl(card, code, in, inLength, out, outLength, returned);
}

// Constant-initialised: no constructor or destructor runs at load or unload.
constexpr PcscCalls SYSTEM_CALLS{&SCardIsValidContext,
                                 &transmit,
                                 &reconnect,
                                 &SCardBeginTransaction,
                                 &SCardEndTransaction,
                                 &establishContext,
                                 &SCardReleaseContext,
                                 &listReaders,
                                 &connect,
                                 &SCardDisconnect,
                                 &SCardGetAttrib,
                                 &status,
                                 &getStatusChange,
                                 &control,
                                 &SCardCancel};
}  // namespace

// The reference is to an object of static storage, so it stays valid for the whole process and may
// be kept by callers.
const PcscCalls& systemPcscCalls() {
    return SYSTEM_CALLS;
}
