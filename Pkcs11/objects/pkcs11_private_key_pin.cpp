// The PIN operations of PKCS11PrivateKey: change and unblock, with their dialogs and the
// mapping of card results to Cryptoki codes.
#include <openssl/crypto.h>
#include <winscard.h>

#include <cstdio>

#include "card/card_reader_link.h"
#include "card/card_transaction.h"
#include "card/pin_block.h"
#include "card/pkcs11_scard.h"
#include "objects/pkcs11_encrypted_pin.h"
#include "objects/pkcs11_private_key.h"
#include "objects/puk_unblock.h"
#include "platform/window.h"
#include "support/trace.h"

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Cancelled, or the entry timed out.
bool isCancel(CardResult result) {
    return result == CARD_E_CANCELLED || result == static_cast<CardResult>(SCARD_E_TIMEOUT);
}

}  // namespace

CK_RV PKCS11PrivateKey::changePIN(bool allowed, bool secure, bool usePuk, bool forceSoftwarePin) {
    static const char* const M = "PKCS11PrivateKey::changePIN";
    logTracef(this, M, 3, 0, "changePIN isAllowed:%s isSecure=%s fUsePUK=%s bForceSoftwarePin=%s started\n",
              boolText(allowed), boolText(secure), boolText(usePuk), boolText(forceSoftwarePin));
    if (card() == nullptr) return CKR_FUNCTION_FAILED;
    CCardReaderLink* reader = card()->getReader();
    std::string oldPin, newPin;
    CardResult result = CARD_OK;
    if (reader != nullptr && (forceSoftwarePin || !reader->isVerifySecure())) {
        result = reader->getSoftwareModifyPin(m_pin, oldPin, newPin);
        // A cancelled dialog leaves no new PIN: going on would hand the change to a
        // keypad the card holder was never asked to use.
        if (result != CARD_OK || newPin.empty()) {
            wipePin(oldPin);
            wipePin(newPin);
            logTrace(this, M, "PIN entry cancelled.\n", 3, 0);
            return CKR_FUNCTION_CANCELED;
        }
    }
    {
        CardTransaction transaction(card());
        // A key application that cannot be selected is a failure of its own: the PINs typed
        // before changed nothing.
        result = transaction.ok() ? card()->changeDirectory(application()) : transaction.result();
        if (result == CARD_OK) result = card()->modifyVerification(m_pin, oldPin, newPin, usePuk);
    }
    wipePin(oldPin);
    wipePin(newPin);
    if (result == CARD_OK) {
        // A PIN kept for the card's data objects under this reference is out of date now.
        PKCS11EncryptedPIN().pinChanged(card()->getCardNumber(), m_pin[PinDescriptor::Reference]);
        return CKR_OK;
    }
    if (isCancel(result)) return CKR_FUNCTION_CANCELED;
    if ((result & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE) return CKR_PIN_INCORRECT;
    if (result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED)) return CKR_PIN_LOCKED;
    logTracef(this, M, 0, 0, "scard->changePIN returned : %u\n", static_cast<unsigned>(result));
    return CKR_FUNCTION_FAILED;
}

CK_RV PKCS11PrivateKey::unblockPIN() {
    static const char* const M = "PKCS11PrivateKey::unblockPIN";
    if (card() == nullptr || card()->changeDirectory(application()) != CARD_OK) return CKR_FUNCTION_FAILED;
    return unblockWithPukDialog(this, M, card(), m_pin);
}
