// Test card for the reader tests: a plain ISO card object whose card number the test
// chooses, and a card factory that builds it for any ATR.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "card/capdu.h"
#include "card/card_factory.h"
#include "card/pkcs11_scard.h"

class ReaderTestCard : public CPKCS11SCard {
public:
    static inline std::string cardNumber = "1234567890123456";
    // The serial the next card object is built with (what tells two cards apart).
    static inline std::string serialHex = "0530112233445566";

    ReaderTestCard(CICC* connection, CCardReaderLink* reader) : CPKCS11SCard(connection, reader, 0) {
        m_serial.fromHex(serialHex.c_str());
    }

    std::string getCardNumber() override { return cardNumber; }
    CardResult signInit(uint32_t, uint32_t) override { return CARD_E_BAD_ARGUMENT; }
    // Unblocking is not used here; both forms of the card layer's operation are answered.
    CardResult unblockPIN(const PinDescriptor&, const CBuffer&, uint8_t, const std::string&) {
        return CARD_E_BAD_ARGUMENT;
    }
    CardResult unblockPIN(const PinDescriptor&, const std::string&, const std::string&) { return CARD_E_BAD_ARGUMENT; }
    // VERIFY with the PIN as ASCII digits; an empty PIN asks for the verification state.
    CardResult verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t) override {
        CApdu apdu(0x00, 0x20, 0x00, pin.reference());
        if (!value.empty()) apdu.withData(reinterpret_cast<const uint8_t*>(value.data()), value.size());
        return command(apdu);
    }
    CardResult performVerification(const PinDescriptor& pin, const std::string& value) override {
        return verifyPIN(pin, value, 0);
    }
    CardResult changeReferenceData(const PinDescriptor&, const std::string&, const std::string&, uint8_t,
                                   bool) override {
        return CARD_E_BAD_ARGUMENT;
    }
    // SELECT of the MF: a harmless command to carry a transfer.
    CardResult selectMF() {
        CApdu apdu(0x00, 0xA4, 0x00, 0x0C);
        const uint8_t mf[] = {0x3F, 0x00};
        apdu.withData(mf, sizeof(mf));
        return command(apdu);
    }
};

inline std::unique_ptr<CSCard> makeReaderTestCard(const std::vector<uint8_t>& atr, CICC* connection,
                                                  CCardReaderLink* reader) {
    if (atr.empty()) return nullptr;
    return std::make_unique<ReaderTestCard>(connection, reader);
}

// Installs the test card factory for the life of the object.
class TestCardFactory {
public:
    TestCardFactory() : m_before(setCardFactory(&makeReaderTestCard)) {}
    ~TestCardFactory() { setCardFactory(m_before); }
    TestCardFactory(const TestCardFactory&) = delete;
    TestCardFactory& operator=(const TestCardFactory&) = delete;

private:
    CardFactory m_before;
};
