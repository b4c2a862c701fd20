// CPKCS11SCardFactory: recognises the card type from the ATR (for the EPA and QRT cards
// together with a probing SELECT) and builds the card object of that type. One factory
// per process, created at first use and destroyed when the module unloads.
#pragma once

#include <memory>
#include <vector>

#include "support/buffer.h"
#include "support/logable.h"

class CICC;
class CCardReaderLink;
class CPKCS11SCard;
class CSCard;

class CPKCS11SCardFactory : public CLogable {
public:
    // The process's factory, created under the factory lock on the first call.
    static CPKCS11SCardFactory& instance();
    // Frees the factory and its lock (module unload).
    static void destroy();

    size_t getSize() const override { return sizeof(*this); }

    // The card object for `atr`, or null when no rule matches or connection or reader is
    // missing. Rules in order: ACOS-ID, CardOS, ECA, ECardG4, EPA (ATR and probe), QRT
    // (ATR and probe). The card constructors run their own reads and probes.
    virtual std::unique_ptr<CPKCS11SCard> getSCard(const CBuffer& atr, CICC* connection, CCardReaderLink* reader);

    bool isTesmarAcosId(const CBuffer& atr);
    bool isTesmarCOS(const CBuffer& atr);
    // Subtype 2 or 3, 0 when no ECA rule matches.
    int32_t isTesmarECA(const CBuffer& atr);
    bool isTesmarECardG4(const CBuffer& atr);
    // ATR rule, then SELECT of the EPA application answered 9000.
    bool isTesmarEPA(const CBuffer& atr, CICC& connection);
    // ATR rule, then SELECT of the QRT application answered 9000.
    bool isTesmarQRT(const CBuffer& atr, CICC& connection);

private:
    CPKCS11SCardFactory() = default;
    bool probe(CICC& connection, const uint8_t* aid, size_t length);
};

// The factory as the readers' card hook takes it (see card/card_factory.h).
std::unique_ptr<CSCard> recogniseTesmarCard(const std::vector<uint8_t>& atr, CICC* connection,
                                            CCardReaderLink* reader);
