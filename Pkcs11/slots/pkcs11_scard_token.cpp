#include "slots/pkcs11_scard_token.h"

#include "card/pkcs11_scard.h"

PKCS11SCardToken::PKCS11SCardToken(CPKCS11SCard* card, bool pinPad) : m_card(card) {
    CK_TOKEN_INFO& info = mutableTokenInfo();
    padTokenText(info.label, sizeof(info.label), "");
    padTokenText(info.manufacturerID, sizeof(info.manufacturerID), "Kolmara");
    padTokenText(info.model, sizeof(info.model), "");
    padTokenText(info.serialNumber, sizeof(info.serialNumber), "Unbekannt");
    info.flags = CKF_RNG | CKF_TOKEN_INITIALIZED | CKF_SECONDARY_AUTHENTICATION;
    if (pinPad) info.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
}

PKCS11SCardToken::~PKCS11SCardToken() = default;
