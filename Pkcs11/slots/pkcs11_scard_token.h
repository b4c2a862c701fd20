// PKCS11SCardToken: the token of a reader slot while a card of a known type stays in
// the reader. Fills the token information and the mechanism list, builds the card's
// objects from the profile of its card type, logs in and out against the card, draws
// random bytes from the card and runs the steps of the card activation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card/card_ids.h"
#include "card/pin_descriptor.h"
#include "slots/pkcs11_token.h"

class CBuffer;
class CPKCS11SCard;
class PKCS11SCardCertificate;
struct ProfileBuild;

// The progress of the card activation, shared by all tokens of the module: the step that
// last succeeded in order (0 to 6). The setter is for tests.
uint32_t registerProgress();
void setRegisterProgress(uint32_t value);

class PKCS11SCardToken : public PKCS11Token {
public:
    // `card` is not owned (the reader owns it); `pinPad`: the reader has a PIN pad the
    // module may use.
    PKCS11SCardToken(CPKCS11SCard* card, bool pinPad);
    ~PKCS11SCardToken() override;
    size_t getSize() const override { return sizeof(*this); }

    CPKCS11SCard* card() const { return m_card; }

    // 0 when `card` (the token's card when null) is the token's card and still holds the
    // serial number it had; TOKEN_NOT_PRESENT otherwise.
    uint32_t isCard(CPKCS11SCard* card) override;
    // Random bytes from the card's GET CHALLENGE, as many as the buffer holds now (at
    // least 8): 0, CARD_E_BAD_ARGUMENT for fewer, or the failing card result with the
    // bytes gathered so far.
    uint32_t generateRandom(CBuffer& buffer) override;
    // Verifies the token PIN: the given one, else the reader's dialog or PIN pad.
    // A successful login with a PIN from the application fills the reader's PIN cache.
    CK_RV login(const CK_UTF8CHAR* pin, CK_ULONG pinLength) override;
    // Makes the card forget its login and empties the reader's PIN cache; always CKR_OK.
    CK_RV logout() override;
    // The card forgets its login, the reader's PIN cache is emptied and the reader ends
    // the card's verification (a reset in a transaction of our own when this module
    // verified a PIN on the card); always CKR_OK.
    CK_RV endLogin() override;
    // One step (0 to 6) of the card activation exchange, in automatic mode only. `input`
    // holds `inputLength` bytes; the bytes the step produces go to `output` when
    // `outputLength` holds them (the length itself is left as it is), else
    // CKR_BUFFER_TOO_SMALL. The order of the steps is kept module-wide
    // (registerProgress).
    CK_RV registerStep(uint32_t step, const uint8_t* input, size_t inputLength, uint8_t* output,
                       size_t outputLength);

    // Values the profile chose, for the token's own users and the tests.
    bool signatureObjectsVisible() const { return m_signatureVisible; }
    bool encryptionObjectsVisible() const { return m_encryptionVisible; }
    bool automaticMode() const { return m_automaticMode; }
    const PinDescriptor& tokenPin() const { return m_tokenPin; }
    const CAID& tokenApplication() const { return m_tokenApplication; }
    const CFID& tokenFile() const { return m_tokenFile; }
    uint32_t encryptionPublicKeyHandle() const { return m_encryptionKeyHandles[0]; }
    uint32_t encryptionPrivateKeyHandle() const { return m_encryptionKeyHandles[1]; }

private:
    friend struct ProfileBuild;

    void fillLabelAndModel();
    void buildObjects();
    // The login's card part once the PIN is known (empty: PIN pad).
    CK_RV verify(const std::string& pin, bool fromCaller);
    // Activation steps (slots/scard_token_register.cpp).
    bool readIdIcc(const char* method, CBuffer& id);
    CK_RV registerStep0(std::vector<uint8_t>& out);
    CK_RV registerStep4(std::vector<uint8_t>& out);
    CK_RV registerStep3and6(const uint8_t* input, size_t length, int records);

    CPKCS11SCard* m_card;
    CAID m_tokenApplication;
    CFID m_tokenFile;
    PinDescriptor m_tokenPin;
    PKCS11SCardCertificate* m_signatureCertificate = nullptr;
    PKCS11SCardCertificate* m_encryptionCertificate = nullptr;
    uint32_t m_encryptionKeyHandles[2] = {0, 0};
    bool m_automaticMode = false;
    bool m_signatureVisible = false;
    bool m_encryptionVisible = true;
};
