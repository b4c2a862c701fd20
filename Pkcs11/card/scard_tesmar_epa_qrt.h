// EPA (type 5) and QRT (type 4) cards, which share one ATR. Recognition, the EPA subtype
// probe and the serial; card commands come with their own classes' work.
#pragma once

#include <string>

#include "card/scard_not_ready.h"

class CPKCS11SCard_TesmarEPA : public CPKCS11SCard_NotReady {
public:
    // Subtype 1, or 2 when the signature DF holds the newer card's marker in EF D0 02.
    CPKCS11SCard_TesmarEPA(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }

    // Whether the card offers the correspondence proof (the card activation and the
    // token's "CP" flag read it): yes, unless its initialisation table is the known one.
    bool hasCorrespondenceProof() const { return m_correspondenceProof; }
    // 80 F6 00 00 00.
    CardResult getSerial(CBuffer& out) override;
    // The first 8 bytes of EF D0 01 in DF 71 as lower-case hexadecimal, read once.
    std::string getCardNumber() override;
    // ATR bytes 11 to 18.
    bool getCustomerNumber(CBuffer& out) const override;

    // Reads the initialisation table (EF 00 05 of the MF) and clears the
    // correspondence-proof flag when it is the known table.
    CardResult getInitTab();

private:
    void probeSubtype();

    bool m_correspondenceProof = true;
    CBuffer m_customerNumber;
};

class CPKCS11SCard_TesmarQRT : public CPKCS11SCard_NotReady {
public:
    // The card number is ATR bytes 11 to 18 as lower-case hexadecimal.
    CPKCS11SCard_TesmarQRT(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }
    // 80 F6 00 00 00.
    CardResult getSerial(CBuffer& out) override;
};
