// CPKCS11SCard: the card as tokens, keys and sessions use it. Adds to CSCard the key and
// algorithm reference of the next signature, the generic signing flow (PIN, transaction,
// security environment, PSO), the PIN routes through the reader, the card number, the
// serial check and the key lengths. The card-type classes override the card-specific
// parts. Every operation returns a CardResult.
#pragma once

#include <cstdint>
#include <string>

#include "card/pin_block.h"
#include "card/scard.h"

class CPKCS11SCard : public CSCard {
public:
    // Key and algorithm reference before the first signInit.
    static constexpr uint32_t NO_REFERENCE = 0xFFFFFFFFu;

    CPKCS11SCard(CICC* connection, CCardReaderLink* reader, int32_t type, int32_t subType = 0,
                 int32_t subSubType = 0);
    size_t getSize() const override { return sizeof(*this); }

    // Stores the references for the next signature; no command.
    CardResult signInit(uint32_t keyReference, uint32_t algorithmReference) override;
    // The application of the key of the next signature (empty: none to select). The
    // signature selects it inside its own transaction: a SELECT sent before would not
    // hold, another application may select elsewhere in between.
    void setSigningApplication(const CAID& aid) { m_signingApplication = aid; }
    // The reader's verification: a given PIN goes to the card's verifyPIN, an empty one
    // to the reader's keypad. Without a reader: CARD_E_BAD_ARGUMENT.
    CardResult performVerification(const PinDescriptor& pin, const std::string& value) override;
    // The reader's PIN change with the same arguments (keypad when `newPin` is empty).
    CardResult modifyVerification(const PinDescriptor& pin, const std::string& oldPin, const std::string& newPin,
                                  bool usePuk);

    // What the card tells about a PIN without being given one.
    struct PinTries {
        enum class State { Verified, Left, Blocked, Unknown };
        State state = State::Unknown;
        uint8_t left = 0;  // with Left: the tries that remain
    };
    // VERIFY without data (00 20 00 P2, P2 = the descriptor's reference), which spends no
    // try: 9000 the PIN is verified, 63Cx x tries remain, 6983 it is blocked; any other
    // answer, or no answer, is Unknown.
    virtual PinTries queryPinTries(const PinDescriptor& pin);
    // The tries a PIN of this card has after a correct entry. Every card type is issued
    // with 3 tries per PIN; a card that counts more is at least at this value then.
    virtual uint8_t maxPinTries(const PinDescriptor& pin) const;

    // Signs `hash` (with the DigestInfo `prefix` where the signing form needs it) inside
    // one transaction: PIN (automatic PIN, software PIN or keypad), then the form the
    // PIN descriptor and card type select.
    virtual CardResult sign(const PinDescriptor& pin, const CBuffer& prefix, const CBuffer& hash, CBuffer& out);
    // Whether the card computes raw RSA (no padding: a block of the modulus length in,
    // the block raised to the private exponent out) with the key that signs under `pin`.
    // No card type does unless it says so.
    virtual bool signsRawRsa(const PinDescriptor& pin) const;
    // Raw RSA of `block` with that key, in one transaction with the PIN as sign has it.
    // CARD_E_BAD_ARGUMENT, without a command, where the card cannot.
    virtual CardResult signRaw(const PinDescriptor& pin, const CBuffer& block, CBuffer& out);
    // Length in bytes of a signature made with key `keyReference` of application `aid`;
    // CARD_E_BAD_ARGUMENT for keys the card class does not know.
    virtual CardResult getKeyLength(const CAID& aid, uint32_t keyReference, uint32_t& length);
    // Whether the card in the reader is still the card this object was built for: 0, or
    // SCARD_W_REMOVED_CARD when its serial cannot be read or differs. 0 at once while a
    // raw transmission of the vendor interface is in progress. A card that another
    // application holds beyond the wait gives the error of the transaction
    // (SCARD_E_SHARING_VIOLATION): busy, still there.
    virtual CardResult is();
    // Reads the card's serial from the card.
    virtual CardResult getSerial(CBuffer& out);
    // Authentication form: MSE SET 41 A4, INTERNAL AUTHENTICATE with `data`.
    virtual CardResult signSSL(const PinDescriptor& pin, const CBuffer& data, const std::string& value, CBuffer& out);
    // MSE RESTORE, PSO HASH, PIN, MSE SET B6, PSO COMPUTE DIGITAL SIGNATURE.
    virtual CardResult signNormal(const PinDescriptor& pin, const CBuffer& hash, const std::string& value,
                                  CBuffer& out);
    // The customer number kept from the ATR; false for card types that have none.
    virtual bool getCustomerNumber(CBuffer& out) const;

    // The name the PIN prompts show: the model label, with the card label appended by
    // the token for some card types.
    const std::string& getDisplayName() const { return getModelLabel(); }
    void appendToDisplayName(const std::string& text) { setModelLabel(getModelLabel() + text); }

    uint32_t keyReference() const { return m_keyReference; }
    uint32_t algorithmReference() const { return m_algorithmReference; }
    // The serial read when the object was built.
    const CBuffer& serial() const { return m_serial; }

protected:
    // The PIN of a signature: the automatic PIN when that is on, else the software PIN
    // unless the reader has a keypad (then empty). `traceAuto` writes the trace line of
    // the generic flow.
    CardResult signaturePin(const PinDescriptor& pin, std::string& value, bool traceAuto);
    // Result of a PIN command (VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER):
    // 0, 0x8002000n for 63Cn, SCARD_W_CHV_BLOCKED for 6983, else the SW error; a
    // transport failure as exchange gives it.
    CardResult pinCommand(CApdu& apdu);
    // As command, with the response data into `out` on 9000.
    CardResult commandWithData(CApdu& apdu, CBuffer& out);
    // The connection's transaction without the CT-API lock (signing takes no lock),
    // and in it the key's application selected; 0 or why the signature cannot go on.
    CardResult beginSigningTransaction();
    void endSigningTransaction();
    // One signature's transaction: left, and the PIN wiped, when the scope ends, also
    // when an exception (a PIN that is no digit string) leaves it. result() is not 0
    // when no transaction could be begun or the key's application not selected: then
    // nothing of the signature may be sent.
    class SigningScope {
    public:
        SigningScope(CPKCS11SCard& card, std::string& pin)
            : m_card(card), m_pin(pin), m_result(m_card.beginSigningTransaction()) {}
        ~SigningScope();
        SigningScope(const SigningScope&) = delete;
        SigningScope& operator=(const SigningScope&) = delete;
        CardResult result() const { return m_result; }

    private:
        CPKCS11SCard& m_card;
        std::string& m_pin;
        CardResult m_result;
    };
    CardResult leave(const char* method, CardResult result, int level = 3);
    // Traces why a PIN, new PIN or PUK was refused before any command (never its value)
    // and returns `reason` (CARD_E_PIN_LENGTH, CARD_E_PIN_CHARACTERS, or
    // CARD_E_BAD_ARGUMENT for a block length no card takes).
    CardResult refusePin(const char* method, CardResult reason);

    CBuffer m_serial;

private:
    uint32_t m_keyReference = NO_REFERENCE;
    uint32_t m_algorithmReference = NO_REFERENCE;
    CAID m_signingApplication;
};
