// The reader tests' card with the card layer's PIN results, for the PIN-entry tests.
#pragma once

#include <winscard.h>

#include "reader_test_card.h"

// The test card with the card layer's PIN results: 63Cx gives 0x8002000x, 6983 a blocked
// PIN; PIN change sends the old and the new PIN as they are.
class PinTestCard : public ReaderTestCard {
public:
    using ReaderTestCard::ReaderTestCard;
    CardResult verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t pad) override {
        return pinResult(ReaderTestCard::verifyPIN(pin, value, pad));
    }
    CardResult changeReferenceData(const PinDescriptor& pin, const std::string& oldPin, const std::string& newPin,
                                   uint8_t, bool usePuk) override {
        CApdu apdu(0x00, 0x24, usePuk ? 0x10 : 0x00, pin.reference());
        const std::string data = oldPin + newPin;
        apdu.withData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        return pinResult(command(apdu));
    }
    static CardResult pinResult(CardResult result) {
        if ((result & 0xFFFFFFF0u) == (CARD_SW_BASE | 0x63C0u)) return CARD_WRONG_PIN_BASE | (result & 0x0Fu);
        if (result == (CARD_SW_BASE | 0x6983u)) return static_cast<CardResult>(SCARD_W_CHV_BLOCKED);
        return result;
    }
};

inline std::unique_ptr<CSCard> makePinTestCard(const std::vector<uint8_t>&, CICC* connection, CCardReaderLink* reader) {
    return std::make_unique<PinTestCard>(connection, reader);
}

// Installs makePinTestCard as the card factory for the life of the object.
struct PinTestCardFactory {
    PinTestCardFactory() : before(setCardFactory(&makePinTestCard)) {}
    ~PinTestCardFactory() { setCardFactory(before); }
    PinTestCardFactory(const PinTestCardFactory&) = delete;
    PinTestCardFactory& operator=(const PinTestCardFactory&) = delete;
    CardFactory before;
};
