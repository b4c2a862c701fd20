// The PC/SC calls a card connection makes, as a table of function pointers. The module
// uses the table of the system's WinSCard library; tests put in their own.
#pragma once

#include <winscard.h>

struct PcscCalls {
    LONG (*isValidContext)(SCARDCONTEXT context);
    LONG (*transmit)(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send, DWORD sendLength,
                     SCARD_IO_REQUEST* receivePci, BYTE* receive, DWORD* receiveLength);
    LONG (*reconnect)(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
                      DWORD* activeProtocol);
    LONG (*beginTransaction)(SCARDHANDLE card);
    LONG (*endTransaction)(SCARDHANDLE card, DWORD disposition);
};

// The table of the system's WinSCard library.
const PcscCalls& systemPcscCalls();
