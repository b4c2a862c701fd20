// A PC/SC terminal with a PIN pad for the PIN-entry unit tests, behind a WinSCard table:
// either scripted by hand (features offered, GET_KEY_PRESSED keys, the answer of the
// PIN commands) or the virtual PIN pad of the testbed, which builds the card command
// from the structure like a real terminal. Card commands go to an in-process simulated
// card. Every control call is recorded with its input.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card/pcsc_calls.h"
#include "cardsim/card_simulator.h"
#include "pinpad.h"
#include "reader/pkcs11_reader_pcsc.h"
#include "reader/reader_pcsc_codes.h"
#include "reader_fake_pcsc.h"

struct FakeTerminal {
    struct Call {
        uint8_t tag;  // 0: the feature request
        std::vector<uint8_t> input;
    };
    std::vector<uint8_t> features;             // scripted: the tags offered
    std::deque<uint8_t> keys;                  // scripted: GET_KEY_PRESSED answers, then keyWhenEmpty
    uint8_t keyWhenEmpty = 0x40;               // scripted: the answer once `keys` ran out (0x00: no key)
    LONG keyError = SCARD_S_SUCCESS;           // scripted: GET_KEY_PRESSED fails with this
    // GET_KEY_PRESSED fails with SCARD_F_INTERNAL_ERROR after this many polls, so that a
    // loop that never stops polling ends the test instead of hanging it.
    static constexpr size_t KEY_POLL_CAP = 200000;
    std::vector<uint8_t> answer{0x90, 0x00};   // scripted: answer of DIRECT, FINISH and MCT
    std::unique_ptr<vreader::PinPad> pad;      // set: the virtual PIN pad answers instead
    std::unique_ptr<cardsim::CardSimulator> card;
    std::vector<Call> calls;
    size_t keyPolls = 0;

    std::vector<uint8_t> toCard(const std::vector<uint8_t>& apdu) {
        if (!card) return {};
        cardsim::SimResult r = card->transmit(apdu);
        return r.ok() ? r.bytes : std::vector<uint8_t>{};
    }
    // The inputs of the calls to `tag`, in order.
    std::vector<std::vector<uint8_t>> inputsOf(uint8_t tag) const {
        std::vector<std::vector<uint8_t>> out;
        for (const Call& c : calls)
            if (c.tag == tag) out.push_back(c.input);
        return out;
    }
};

inline FakeTerminal g_terminal;

inline LONG fakeTerminalControl(SCARDHANDLE, DWORD code, const void* in, DWORD inLength, void* out,
                                DWORD outLength, DWORD* returned) {
    const auto* bytes = static_cast<const uint8_t*>(in);
    std::vector<uint8_t> input(bytes, bytes + (bytes != nullptr ? inLength : 0));
    std::vector<uint8_t> answer;
    const uint8_t tag = code == reader_codes::GET_FEATURE_REQUEST ? 0 : static_cast<uint8_t>(code & 0xFF);
    g_terminal.calls.push_back({tag, input});
    if (g_terminal.pad) {
        if (!g_terminal.pad->control(code, input, [](const std::vector<uint8_t>& apdu) { return g_terminal.toCard(apdu); },
                                     &answer)) {
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
    } else if (tag == 0) {
        for (uint8_t t : g_terminal.features) {
            const uint32_t c = vreader::featureControlCode(t);
            answer.insert(answer.end(), {t, 4, static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                         static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        }
    } else if (tag == vreader::FEATURE_GET_KEY_PRESSED) {
        ++g_terminal.keyPolls;
        if (g_terminal.keyError != SCARD_S_SUCCESS) return g_terminal.keyError;
        if (g_terminal.keyPolls > FakeTerminal::KEY_POLL_CAP) return SCARD_F_INTERNAL_ERROR;
        answer = {FakeScard::take(g_terminal.keys, g_terminal.keyWhenEmpty)};
    } else if (tag == vreader::FEATURE_VERIFY_PIN_START || tag == vreader::FEATURE_MODIFY_PIN_START) {
        answer = {};
    } else {
        answer = g_terminal.answer;
    }
    if (answer.size() > outLength) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    *returned = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

inline LONG fakeTerminalTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE* send, DWORD sendLength,
                                 SCARD_IO_REQUEST*, BYTE* receive, DWORD* receiveLength) {
    const std::vector<uint8_t> answer = g_terminal.toCard(std::vector<uint8_t>(send, send + sendLength));
    if (answer.empty()) return SCARD_E_NOT_TRANSACTED;
    if (answer.size() > *receiveLength) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(receive, answer.data(), answer.size());
    *receiveLength = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

inline const PcscCalls& fakeTerminalCalls() {
    static const PcscCalls calls = [] {
        PcscCalls c = FAKE_PCSC;
        c.control = &fakeTerminalControl;
        c.transmit = &fakeTerminalTransmit;
        return c;
    }();
    return calls;
}
