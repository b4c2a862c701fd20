// The PC/SC calls the card connection and the reader make, as a table of function
// pointers. The module uses the table of the system's WinSCard library; tests put in
// their own. The reader's calls (from `establishContext` on) default to none, so a table
// written for the card connection alone stays valid.
#pragma once

#include <winscard.h>

struct PcscCalls {
    LONG (*isValidContext)(SCARDCONTEXT context);
    LONG (*transmit)
    (SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send, DWORD sendLength,
     SCARD_IO_REQUEST* receivePci, BYTE* receive, DWORD* receiveLength);
    LONG (*reconnect)
    (SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
     DWORD* activeProtocol);
    LONG (*beginTransaction)(SCARDHANDLE card);
    LONG (*endTransaction)(SCARDHANDLE card, DWORD disposition);

    // Used by the readers and the reader factory.
    LONG (*establishContext)(DWORD scope, SCARDCONTEXT* context) = nullptr;
    LONG (*releaseContext)(SCARDCONTEXT context) = nullptr;
    // The multi-string of reader names; `names` null asks for the size in `length`.
    LONG (*listReaders)(SCARDCONTEXT context, char* names, DWORD* length) = nullptr;
    LONG (*connect)
    (SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols, SCARDHANDLE* card,
     DWORD* activeProtocol) = nullptr;
    LONG (*disconnect)(SCARDHANDLE card, DWORD disposition) = nullptr;
    LONG (*getAttrib)(SCARDHANDLE card, DWORD attribute, BYTE* value, DWORD* length) = nullptr;
    // The card's state word and ATR; `atr` holds `*atrLength` bytes.
    LONG (*status)(SCARDHANDLE card, DWORD* state, DWORD* protocol, BYTE* atr, DWORD* atrLength) = nullptr;
    LONG (*getStatusChange)
    (SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) = nullptr;
    LONG (*control)
    (SCARDHANDLE card, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
     DWORD* returned) = nullptr;
    // Ends a getStatusChange that another thread waits in on `context`.
    LONG (*cancel)(SCARDCONTEXT context) = nullptr;
};

// The table of the system's WinSCard library.
const PcscCalls& systemPcscCalls();

// The resource manager behind a context is gone (pcscd or the smart-card service was
// restarted): the context and every handle on it are dead, a new context is needed.
// pcsc-lite keeps answering SCardIsValidContext with success for such a context; only
// the calls that reach the service fail, with one of these codes.
inline bool pcscServiceGone(LONG rc) {
    return rc == static_cast<LONG>(SCARD_E_NO_SERVICE) || rc == static_cast<LONG>(SCARD_E_SERVICE_STOPPED) ||
           rc == static_cast<LONG>(SCARD_F_COMM_ERROR);
}
