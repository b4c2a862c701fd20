// EPA (type 5) and QRT (type 4) cards, which share one ATR. Recognition and the EPA
// subtype probe only; card commands come with their own classes' work.
#pragma once

#include "card/scard_not_ready.h"

class CPKCS11SCard_TesmarEPA : public CPKCS11SCard_NotReady {
public:
    // Subtype 1, or 2 when the signature DF holds the newer card's marker in EF D0 02.
    CPKCS11SCard_TesmarEPA(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }

    // Whether the card offers the correspondence proof (the card activation and the
    // token's "CP" flag read it).
    bool hasCorrespondenceProof() const { return m_correspondenceProof; }

private:
    void probeSubtype();

    bool m_correspondenceProof = true;
};

class CPKCS11SCard_TesmarQRT : public CPKCS11SCard_NotReady {
public:
    CPKCS11SCard_TesmarQRT(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }
};
