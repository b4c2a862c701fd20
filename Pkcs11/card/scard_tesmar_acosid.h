// CPKCS11SCard_TesmarAcosId: ACOS-ID signature cards (type 8). The same applications,
// files and commands as the CardOS cards, except: the card-PIN signature takes the hash
// out of a DigestInfo and chooses the algorithm by hash length (raw RSA for any other
// input, which is signed as given, and raw RSA for blocks the module pads itself), the
// GewSig key length is read from the card (once),
// a signature-PIN change with the PUK sends old and new PIN, and the serial is the chip
// data file (the card number when that cannot be read).
#pragma once

#include "card/scard_tesmar_cos.h"

class CPKCS11SCard_TesmarAcosId : public CPKCS11SCard_TesmarCOS {
public:
    CPKCS11SCard_TesmarAcosId(CICC* connection, CCardReaderLink* reader, const CBuffer& atr);
    size_t getSize() const override { return sizeof(*this); }

    // SELECT MF, SELECT EF 2F 02 (chip data, which holds the card number), READ BINARY of
    // the whole file: the same for one card, different between cards. When the card
    // answers that file with an error status, the 8 bytes of the card number file serve
    // instead. Selects again the DF or application the card was in before.
    CardResult getSerial(CBuffer& out) override;
    // Signs the PKCS #1 type-1 block around `data` with raw RSA; the block is as long
    // as the key's modulus. CARD_E_BAD_ARGUMENT, without a signature command, for data
    // longer than such a block takes.
    CardResult signEncRaw(const CBuffer& data, CBuffer& out);
    // The card-PIN key of GewSig computes raw RSA (the form signEncRaw uses).
    bool signsRawRsa(const PinDescriptor& pin) const override;
    // Raw RSA of `block`, which must be as long as the GewSig key's modulus, with the
    // card PIN: PIN, then (unless logged in) VERIFY, SELECT GewSig, MSE SET with the raw
    // algorithm reference, PSO COMPUTE DIGITAL SIGNATURE, in one transaction.
    // CARD_E_BAD_ARGUMENT, before any command, for another key or block length.
    CardResult signRaw(const PinDescriptor& pin, const CBuffer& block, CBuffer& out) override;

    // Whether `data` is a PKCS #1 DigestInfo of SHA-1, SHA-256, SHA-384 or SHA-512 (NULL
    // parameters); its hash into `hash` (when given).
    static bool hashInDigestInfo(const CBuffer& data, CBuffer* hash);
    // The hash inside such a DigestInfo, else the whole input.
    static CBuffer hashOfDigestInfo(const CBuffer& data);
    // Algorithm reference for a hash of `length` bytes; 0 for lengths without one.
    static uint8_t algorithmForHashLength(size_t length);

protected:
    const char* tracePrefix() const override { return "CPKCS11SCard_TesmarAcosId::"; }
    const char* cardPinTraceLine() const override { return "add digest info ACOS-ID DEC.\n"; }
    CardResult signENC(const PinDescriptor& pin, const CBuffer& data, const std::string& value, CBuffer& out) override;
    CardResult gewSigKeyLength(uint32_t& length) override;
    bool pukChangeSendsNewPinOnly(const PinDescriptor& pin) const override;

private:
    // SELECT EF 2F 02 in the current DF and READ BINARY of the whole file; empty: an error.
    CardResult readChipData(CBuffer& out);
    // SELECT GewSig, MSE SET with the raw algorithm reference, PSO COMPUTE DIGITAL
    // SIGNATURE of `block` in extended form: the raw key applied to the block.
    CardResult rawSignature(const CBuffer& block, CBuffer& out);

    // The GewSig key's length in bytes once read from the card; 0 before.
    uint32_t m_gewSigKeyLength = 0;
};
