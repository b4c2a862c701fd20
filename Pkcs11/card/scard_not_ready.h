// CPKCS11SCard_NotReady: the card-type classes whose card commands are not built yet
// (EPA, QRT, ECA, ECardG4) derive from it. They are recognised, report their type and
// subtypes, read their serial (so that the card check works), and refuse every other
// card operation with SCARD_E_CARD_UNSUPPORTED.
#pragma once

#include "card/pkcs11_scard.h"

class CPKCS11SCard_NotReady : public CPKCS11SCard {
public:
    using CPKCS11SCard::CPKCS11SCard;
    size_t getSize() const override { return sizeof(*this); }

    CardResult signInit(uint32_t, uint32_t) override { return unsupported(); }
    CardResult unblockPIN(const PinDescriptor&, const CBuffer&, uint8_t, const std::string&) override {
        return unsupported();
    }
    CardResult verifyPIN(const PinDescriptor&, const std::string&, uint8_t) override { return unsupported(); }
    CardResult changeReferenceData(const PinDescriptor&, const std::string&, const std::string&, uint8_t,
                                   bool) override {
        return unsupported();
    }
    CardResult decryptInit(const PinDescriptor&, uint32_t, uint32_t) override { return unsupported(); }
    CardResult encryptInit(uint32_t, uint32_t) override { return unsupported(); }
    CardResult sign(const PinDescriptor&, const CBuffer&, const CBuffer&, CBuffer&) override { return unsupported(); }
    // No command: what the card answers is not known yet.
    PinTries queryPinTries(const PinDescriptor&) override { return PinTries{}; }

protected:
    static CardResult unsupported();
    // The card's serial-number command (CLA INS P1 P2, Le 00): the answer data on 9000.
    // Traced "started.\n" and "returned: 0x%x.\n" under `traceName`.
    CardResult serialCommand(const char* traceName, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, CBuffer& out);
};
