// A scripted WinSCard for the reader unit tests: each call appends a letter to `events`
// and takes its result from a queue (or a default once the queue is empty).
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "card/pcsc_calls.h"
#include "reader/reader_pcsc_codes.h"

// One object holds every scripted result and recorded argument. Queued results are used front
// first, and each field's default applies once its queue is empty. Tests reset it by assigning
// FakeScard{}.
struct FakeScard {
    // C connect, W status-change wait, P presence read, A ATR read, R reconnect,
    // D disconnect, S status, X control, E establish, L list, F release, T transmit.
    std::string events;
    std::deque<LONG> connectResults;
    LONG connectDefault = SCARD_S_SUCCESS;
    // This handle is handed out only by a successful connect; a failed connect writes 0.
    SCARDHANDLE nextHandle = 0x77;
    // Each presence read takes a pair: the call result, then the byte written when that result is
    // success.
    std::deque<std::pair<LONG, BYTE>> presence;
    std::pair<LONG, BYTE> presenceDefault{SCARD_S_SUCCESS, 1};
    std::deque<LONG> reconnectResults;
    std::vector<DWORD> reconnectKinds;  // initialization of each reconnect
    std::deque<LONG> atrResults;
    // The answer of every successful ATR read. It is copied whole or not at all.
    std::vector<BYTE> atr{0x3B, 0x80, 0x80, 0x01, 0x01};
    LONG statusResult = SCARD_S_SUCCESS;
    // Returned by every status call together with statusResult.
    DWORD statusState = SCARD_PRESENT | SCARD_POWERED;
    LONG controlResult = SCARD_S_SUCCESS;
    std::deque<LONG> controlResults;  // taken first, one per request
    std::vector<BYTE> features;       // answer to the feature request
    DWORD lastControlCode = 0;
    std::string waitedReader;
    DWORD waitedTimeout = 0;
    DWORD lastShareMode = 0;
    DWORD lastProtocols = 0;
    std::deque<LONG> establishResults;
    // Written to the caller by every establish, even one whose queued result is a failure.
    SCARDCONTEXT nextContext = 0x5C;
    std::vector<DWORD> establishScopes;
    // A non-success value is returned before anything is copied or sized.
    LONG listResult = SCARD_S_SUCCESS;
    std::string readerList;  // names separated by '\0', ending in "\0\0"
    int releases = 0;
    std::vector<SCARDHANDLE> disconnected;
    // Transmit fails by default, so a test must set success and an answer for a transfer to go
    // through.
    LONG transmitResult = SCARD_E_NOT_TRANSACTED;
    std::vector<BYTE> transmitAnswer;
    std::vector<BYTE> lastTransmit;

    // The front value is copied before pop_front, so the returned value does not refer to removed
    // storage.
    template <typename T>
    static T take(std::deque<T>& queue, T fallback) {
        if (queue.empty())
            return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

// As a C++17 inline variable, one instance is shared by every translation unit that includes this
// header.
inline FakeScard g_fake;

// Captureless lambdas in the PcscCalls member order reach the script only through g_fake. The
// three entries that take just a context or handle, or a handle and a flag, return success and
// record nothing.
inline const PcscCalls FAKE_PCSC{
    [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE* send, DWORD sendLength, SCARD_IO_REQUEST*,
       BYTE* receive, DWORD* receiveLength) -> LONG {
        g_fake.events += 'T';
        g_fake.lastTransmit.assign(send, send + sendLength);
        // The request is recorded even when the transfer then fails.
        if (g_fake.transmitResult != SCARD_S_SUCCESS)
            return g_fake.transmitResult;
        // An answer larger than the caller's buffer fails, and the length is left unchanged.
        if (*receiveLength < g_fake.transmitAnswer.size())
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(g_fake.transmitAnswer.begin(), g_fake.transmitAnswer.end(), receive);
        *receiveLength = static_cast<DWORD>(g_fake.transmitAnswer.size());
        return SCARD_S_SUCCESS;
    },
    [](SCARDHANDLE, DWORD, DWORD, DWORD init, DWORD* protocol) -> LONG {
        g_fake.events += 'R';
        // Each reconnect's initialization value is kept, so tests can tell whether the card was
        // left alone or reset.
        g_fake.reconnectKinds.push_back(init);
        *protocol = SCARD_PROTOCOL_T1;
        return FakeScard::take(g_fake.reconnectResults, static_cast<LONG>(SCARD_S_SUCCESS));
    },
    [](SCARDHANDLE) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, DWORD) -> LONG { return SCARD_S_SUCCESS; },
    [](DWORD scope, SCARDCONTEXT* context) -> LONG {
        g_fake.events += 'E';
        // The scope is recorded before the result is taken, so refused attempts show up in
        // establishScopes too.
        g_fake.establishScopes.push_back(scope);
        *context = g_fake.nextContext;
        return FakeScard::take(g_fake.establishResults, static_cast<LONG>(SCARD_S_SUCCESS));
    },
    [](SCARDCONTEXT) -> LONG {
        g_fake.events += 'F';
        ++g_fake.releases;
        return SCARD_S_SUCCESS;
    },
    [](SCARDCONTEXT, char* names, DWORD* length) -> LONG {
        g_fake.events += 'L';
        if (g_fake.listResult != SCARD_S_SUCCESS)
            return g_fake.listResult;
        // A null buffer is a size query: only the length is written. With machine()'s list, the
        // first call reports 27 and the second copies all 27 bytes.
        if (names != nullptr) {
            if (*length < g_fake.readerList.size())
                return SCARD_E_INSUFFICIENT_BUFFER;
            g_fake.readerList.copy(names, g_fake.readerList.size());
        }
        *length = static_cast<DWORD>(g_fake.readerList.size());
        return SCARD_S_SUCCESS;
    },
    [](SCARDCONTEXT, const char*, DWORD share, DWORD protocols, SCARDHANDLE* card, DWORD* protocol) -> LONG {
        g_fake.events += 'C';
        g_fake.lastShareMode = share;
        g_fake.lastProtocols = protocols;
        // The connect result comes from the queue, or from connectDefault once the queue is empty.
        const LONG rc = FakeScard::take(g_fake.connectResults, g_fake.connectDefault);
        *card = rc == SCARD_S_SUCCESS ? g_fake.nextHandle : 0;
        *protocol = SCARD_PROTOCOL_T1;
        return rc;
    },
    [](SCARDHANDLE card, DWORD) -> LONG {
        g_fake.events += 'D';
        g_fake.disconnected.push_back(card);
        return SCARD_S_SUCCESS;
    },
    [](SCARDHANDLE, DWORD attribute, BYTE* value, DWORD* length) -> LONG {
        // Only the ATR attribute gets the ATR path. Any other attribute is answered as a presence
        // read and logged as 'P'.
        if (attribute == reader_codes::ATTR_ATR_STRING) {
            g_fake.events += 'A';
            const LONG rc = FakeScard::take(g_fake.atrResults, static_cast<LONG>(SCARD_S_SUCCESS));
            if (rc != SCARD_S_SUCCESS)
                return rc;
            if (*length < g_fake.atr.size())
                return SCARD_E_INSUFFICIENT_BUFFER;
            std::copy(g_fake.atr.begin(), g_fake.atr.end(), value);
            *length = static_cast<DWORD>(g_fake.atr.size());
            return SCARD_S_SUCCESS;
        }
        g_fake.events += 'P';
        const auto [rc, present] = FakeScard::take(g_fake.presence, g_fake.presenceDefault);
        // The byte and length are written only on success; on failure the caller's buffer is
        // untouched.
        if (rc == SCARD_S_SUCCESS) {
            value[0] = present;
            *length = 1;
        }
        return rc;
    },
    [](SCARDHANDLE, DWORD* state, DWORD* protocol, BYTE*, DWORD* atrLength) -> LONG {
        g_fake.events += 'S';
        *state = g_fake.statusState;
        *protocol = SCARD_PROTOCOL_T1;
        *atrLength = 0;
        return g_fake.statusResult;
    },
    [](SCARDCONTEXT, DWORD timeout, SCARD_READERSTATE* states, DWORD count) -> LONG {
        g_fake.events += 'W';
        g_fake.waitedTimeout = timeout;
        // The reader name is kept only when exactly one state is passed. The call always times
        // out, so no change is ever reported.
        if (count == 1)
            g_fake.waitedReader = states[0].szReader;
        return SCARD_E_TIMEOUT;
    },
    [](SCARDHANDLE, DWORD code, const void*, DWORD, void* out, DWORD outLength, DWORD* returned) -> LONG {
        g_fake.events += 'X';
        g_fake.lastControlCode = code;
        // Results queued per request come first, then controlResult. A success always answers with
        // the feature bytes, whatever the control code.
        const LONG rc = FakeScard::take(g_fake.controlResults, g_fake.controlResult);
        if (rc != SCARD_S_SUCCESS)
            return rc;
        if (outLength < g_fake.features.size())
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(g_fake.features.begin(), g_fake.features.end(), static_cast<BYTE*>(out));
        *returned = static_cast<DWORD>(g_fake.features.size());
        return SCARD_S_SUCCESS;
    },
};
