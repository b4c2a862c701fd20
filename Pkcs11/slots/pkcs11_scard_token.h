// PKCS11SCardToken: the token of a reader slot while a card of a known type stays in
// the reader. Fills the token information and the mechanism list, builds the card's
// objects from the profile of its card type, logs in and out against the card, draws
// random bytes from the card and runs the steps of the card activation.
#pragma once

#include <cstdint>

#include "card/card_ids.h"
#include "card/pin_descriptor.h"
#include "slots/pkcs11_token.h"

class CBuffer;
class CPKCS11SCard;

class PKCS11SCardToken : public PKCS11Token {
public:
    // `card` is not owned (the reader owns it); `pinPad`: the reader has a PIN pad the
    // module may use.
    PKCS11SCardToken(CPKCS11SCard* card, bool pinPad);
    ~PKCS11SCardToken() override;
    size_t getSize() const override { return sizeof(*this); }

    CPKCS11SCard* card() const { return m_card; }

private:
    CPKCS11SCard* m_card;
    CAID m_tokenApplication;
    CFID m_tokenFile;
    PinDescriptor m_tokenPin;
    bool m_automaticMode = false;
};
