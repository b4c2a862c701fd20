// Test doubles of the card layer: a connection whose answers come from a function of the
// test, a PC/SC call table without a reader, and a reader link with a fixed PIN.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "card/capdu.h"
#include "card/card_reader_link.h"
#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "card/pin_descriptor.h"
#include "card/scard.h"
#include "support/buffer.h"

using Bytes = std::vector<uint8_t>;

inline Bytes hexBytes(const char* text) {
    CBuffer b;
    b.fromHex(text);
    return b.bytes();
}
inline std::string hexOf(const Bytes& bytes) { return CBuffer(bytes).toHex(); }

// PC/SC calls that succeed without a reader; transactions are counted.
struct NullPcsc {
    static inline int begins = 0;
    static inline int ends = 0;
    static const PcscCalls& calls() {
        static constexpr PcscCalls table{
            [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; },
            [](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE*, DWORD*) -> LONG {
                return SCARD_E_NOT_TRANSACTED;
            },
            [](SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*) -> LONG { return SCARD_S_SUCCESS; },
            [](SCARDHANDLE) -> LONG { return ++begins, SCARD_S_SUCCESS; },
            [](SCARDHANDLE, DWORD) -> LONG { return ++ends, SCARD_S_SUCCESS; },
        };
        return table;
    }
};

// A connection that hands every command to `answer` and keeps the commands sent.
class ScriptedLink : public CICC {
public:
    // Returns the raw answer (data + SW); a non-zero `*io` is a transport error.
    using Answer = std::function<Bytes(const Bytes& command, uint32_t* io)>;
    explicit ScriptedLink(Answer answer) : CICC("scripted", nullptr, &NullPcsc::calls()), m_answer(std::move(answer)) {}

    uint32_t doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) override {
        sent.push_back(command);
        uint32_t io = 0;
        Bytes answer = m_answer(command, &io);
        if (io == 0) response.insert(response.end(), answer.begin(), answer.end());
        return io;
    }
    std::vector<std::string> sentHex() const {
        std::vector<std::string> out;
        for (const auto& c : sent) out.push_back(hexOf(c));
        return out;
    }
    std::vector<Bytes> sent;

private:
    Answer m_answer;
};

// The card class part that CSCard leaves open; it records the verifications asked for.
class TestCard : public CSCard {
public:
    using CSCard::CSCard;
    CardResult verification = CARD_OK;
    std::vector<std::string> verifiedWith;
    CardResult signInit(uint32_t, uint32_t) override { return CARD_OK; }
    CardResult unblockPIN(const PinDescriptor&, const CBuffer&, uint8_t, const std::string&) override { return CARD_OK; }
    CardResult verifyPIN(const PinDescriptor&, const std::string&, uint8_t) override { return CARD_OK; }
    CardResult performVerification(const PinDescriptor&, const std::string& value) override {
        verifiedWith.push_back(value);
        return verification;
    }
    CardResult changeReferenceData(const PinDescriptor&, const std::string&, const std::string&, uint8_t,
                                   bool) override {
        return CARD_OK;
    }
    // A SELECT sent as a plain command, as a card class may (the application of a
    // signature, say): no login bookkeeping.
    void moveWithoutBookkeeping(const CAID& aid) {
        CApdu select(0x00, 0xA4, 0x04, 0x0C);
        select.withData(aid.bytes());
        exchange(select);
    }
};

// A reader without PIN pad that hands out a fixed PIN, or one with a PIN pad.
class FakeReader : public CCardReaderLink {
public:
    bool pinPad = false;
    CardResult pinResult = CARD_OK;
    std::string pin = "123456";
    CardResult resetResult = CARD_OK;
    int pinRequests = 0;
    int resets = 0;

    bool isVerifySecure() override { return pinPad; }
    CardResult getSoftwarePin(const PinDescriptor&, std::string& value) override {
        ++pinRequests;
        if (pinResult == CARD_OK) value = pin;
        return pinResult;
    }
    CardResult getSoftwareModifyPin(const PinDescriptor&, std::string& oldPin, std::string& newPin) override {
        ++pinRequests;
        if (pinResult == CARD_OK) oldPin = pin, newPin = pin;
        return pinResult;
    }
    CardResult resetCard(const char*) override {
        ++resets;
        return resetResult;
    }
    // The dialog path: `card` verifies the PIN it is given; on the keypad, `pin`.
    CardResult performVerification(const PinDescriptor& descriptor, const std::string& value) override {
        ++verifications;
        if (card == nullptr) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
        const CardResult r = card->verifyPIN(descriptor, value.empty() ? pin : value, 0x00);
        return (r & 0xFFFFFF00u) == CARD_WRONG_PIN_BASE ? static_cast<CardResult>(SCARD_W_WRONG_CHV) : r;
    }
    CardResult modifyVerification(const PinDescriptor& descriptor, const std::string& oldPin, const std::string& newPin,
                                  bool usePuk) override {
        if (card == nullptr) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
        return card->changeReferenceData(descriptor, oldPin, newPin, 0x00, usePuk);
    }
    CSCard* card = nullptr;  // the card in this reader, for the PIN routes
    int verifications = 0;
};
