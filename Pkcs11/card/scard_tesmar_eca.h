// ECA (type 6, subtypes 2 and 3) and ECardG4 (type 6, subtype 4) cards. Recognition, the
// ECA version probe and the serial; card commands come with their own classes' work.
#pragma once

#include "card/scard_not_ready.h"

class CPKCS11SCard_TesmarECA : public CPKCS11SCard_NotReady {
public:
    // `subType` from the ATR; subtype 3 probes the card for its version (sub-subtype).
    CPKCS11SCard_TesmarECA(CICC* connection, CCardReaderLink* reader, const CBuffer& atr, int32_t subType);
    size_t getSize() const override { return sizeof(*this); }
    // GET DATA CLA CA DF 20 00, CLA A0 on subtype 3, else 00.
    CardResult getSerial(CBuffer& out) override;

private:
    void probeVersion();
};

class CPKCS11SCard_TesmarECardG4 : public CPKCS11SCard_NotReady {
public:
    CPKCS11SCard_TesmarECardG4(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }
    // GET DATA 00 CA 01 81 00.
    CardResult getSerial(CBuffer& out) override;
};
