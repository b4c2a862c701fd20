// CPKCS11SCard_TesmarCOS: CardOS signature cards (type 7). Two applications, SicSig
// (signature PIN, EC signature key) and GewSig (card PIN, RSA key), the card number in
// EF D0 01 of the MF, PINs as format-2 blocks. The ACOS-ID class derives from it and
// replaces the few points where the cards differ (the protected hooks below).
#pragma once

#include <string>

#include "card/pkcs11_scard.h"

namespace cos_card {
// Applications and the fixed control reference template of both card types (made on
// each call: no card-layer object lives in static storage).
CAID sicSig();
CAID gewSig();
CBuffer fixedCrt();  // 84 01 03 95 01 40
}  // namespace cos_card

class CPKCS11SCard_TesmarCOS : public CPKCS11SCard {
public:
    // Reads the card number, then the serial, and keeps the customer number (ATR bytes
    // 11 to 18). Failing reads leave them empty.
    CPKCS11SCard_TesmarCOS(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }

    CardResult signInit(uint32_t keyReference, uint32_t algorithmReference) override;
    // RESET RETRY COUNTER: card PIN (kind 2) with PUK and new PIN after selecting the MF;
    // signature PIN (kind 1) with the PUK alone. `padByte` is not used.
    CardResult unblockPIN(const PinDescriptor& pin, const CBuffer& packedPuk, uint8_t padByte,
                          const std::string& newPin) override;
    // VERIFY with the format-2 block; `padByte` is not used.
    CardResult verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t padByte) override;
    CardResult changeReferenceData(const PinDescriptor& pin, const std::string& oldPin, const std::string& newPin,
                                   uint8_t padByte, bool usePuk) override;
    CardResult restoreMSE() override;
    // "SicSig/PIN-Status" and "GewSig/PIN-Status": one byte, the tries left or FF.
    CardResult getAttribute(const char* name, uint8_t* out, uint32_t* length) override;
    // PSO HASH 00 2A 90 A0 with the hash in tag 90; clears hash-in-CDS.
    CardResult PutHash(const CBuffer& hash) override;
    // Always the fixed template 84 01 03 95 01 40.
    CardResult buildCRT(uint32_t keyReference, uint32_t algorithmReference, CBuffer& out, uint8_t tag) override;
    CardResult sign(const PinDescriptor& pin, const CBuffer& prefix, const CBuffer& hash, CBuffer& out) override;
    CardResult getKeyLength(const CAID& aid, uint32_t keyReference, uint32_t& length) override;
    std::string getCardNumber() override;
    CardResult getSerial(CBuffer& out) override;
    // MSE SET 41 A4 with the fixed template, INTERNAL AUTHENTICATE 00 88 00 <key reference>.
    CardResult signSSL(const PinDescriptor& pin, const CBuffer& data, const std::string& value, CBuffer& out) override;
    bool getCustomerNumber(CBuffer& out) const override;

    // The card number file: 8 bytes of EF D0 01 as lower-case hexadecimal; empty when
    // the file cannot be read or holds fewer than 8 bytes.
    void getCINfromCard(std::string& out);

protected:
    // The 8 bytes of the card number file EF D0 01 in the current DF (the MF): open, read,
    // close. CARD_E_NO_DATA for a shorter file.
    CardResult readCardNumber(CBuffer& out);

protected:
    CPKCS11SCard_TesmarCOS(CICC* connection, CCardReaderLink* reader, const CBuffer& atr, int32_t type,
                           int32_t subType);
    // Card number, serial and customer number; called by the most-derived constructor,
    // so that the serial comes from that class's getSerial.
    void readCardIdentity(const CBuffer& atr);

    // "CPKCS11SCard_TesmarCOS::" or the derived class's prefix of the traced method names.
    virtual const char* tracePrefix() const { return "CPKCS11SCard_TesmarCOS::"; }
    virtual const char* cardPinTraceLine() const { return "add digest info CardOS DEC.\n"; }
    // Signature with the card PIN in GewSig; `data` is the DigestInfo.
    virtual CardResult signENC(const PinDescriptor& pin, const CBuffer& data, const std::string& value, CBuffer& out);
    virtual CardResult gewSigKeyLength(uint32_t& length);
    // Whether a PIN change with the PUK sends only the new PIN (P1 01).
    virtual bool pukChangeSendsNewPinOnly(const PinDescriptor& pin) const;
    // Signature with the signature PIN in SicSig (traced as "signNormal").
    CardResult signSicSig(const PinDescriptor& pin, const CBuffer& hash, const std::string& value, CBuffer& out);
    // SELECT of an application by AID (no login bookkeeping; where the card is, is
    // recorded); nothing is sent when the card is known to be there already (within
    // this transaction). 0, or the SELECT's failure, which ends the signature.
    CardResult selectApplication(const CAID& aid, bool withLe);
    // MSE SET for a signature (41 B6) with `crt`; 0 or its failure.
    CardResult setSignatureEnvironment(const uint8_t* crt, size_t length);
    CardResult pso(const CBuffer& data, int32_t le, CBuffer& out);
    std::string traceName(const char* method) const { return std::string(tracePrefix()) + method; }

private:
    CBuffer m_customerNumber;
};
