// The PIN operations of PKCS11PrivateKey: change and unblock, with their dialogs and the
// mapping of card results to Cryptoki codes.
#include <openssl/crypto.h>
#include <winscard.h>

#include <cstdio>

#include "card/card_reader_link.h"
#include "card/pin_block.h"
#include "card/pkcs11_scard.h"
#include "objects/pkcs11_private_key.h"
#include "platform/window.h"
#include "support/trace.h"
#include "ui/puk_dialogs.h"

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Cancelled, or the entry timed out.
bool isCancel(CardResult result) {
    return result == CARD_E_CANCELLED || result == static_cast<CardResult>(SCARD_E_TIMEOUT);
}

// The PUK as the card class takes it; wiped when the scope ends.
struct PukBytes {
    explicit PukBytes(const VMemoryBlock& typed) : value(typed.data(), typed.size()) {}
    ~PukBytes() {
        if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    }
    PukBytes(const PukBytes&) = delete;
    PukBytes& operator=(const PukBytes&) = delete;
    CBuffer value;
};

void showPukError(const std::string& text) {
    platform::messageBox(nullptr, text, "Fehler !", platform::MB_OK | platform::MB_ICONERROR | platform::MB_TASKMODAL);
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
    card()->BeginTransaction();
    // A key application that cannot be selected is a failure of its own: the PINs typed
    // before changed nothing.
    result = card()->changeDirectory(application());
    if (result == CARD_OK) result = card()->modifyVerification(m_pin, oldPin, newPin, usePuk);
    card()->EndTransaction();
    wipePin(oldPin);
    wipePin(newPin);
    if (result == CARD_OK) return CKR_OK;
    if (isCancel(result)) return CKR_FUNCTION_CANCELED;
    if ((result & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE) return CKR_PIN_INCORRECT;
    if (result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED)) return CKR_PIN_LOCKED;
    logTracef(this, M, 0, 0, "scard->changePIN returned : %u\n", static_cast<unsigned>(result));
    return CKR_FUNCTION_FAILED;
}

CK_RV PKCS11PrivateKey::unblockPIN() {
    static const char* const M = "PKCS11PrivateKey::unblockPIN";
    if (card() == nullptr || card()->changeDirectory(application()) != CARD_OK) return CKR_FUNCTION_FAILED;
    CardResult result = CARD_E_CANCELLED;
    const uint32_t pukLength = m_pin[PinDescriptor::MinPukLength];
    if (((m_pin[PinDescriptor::Flags] >> 16) & 0xFFu) != 0) {
        logTrace(this, M, "RESET RETRY COUNTER\n", 3, 0);
        pukDialog dialog(pukLength);
        if (dialog.run() == platform::IDOK) {
            const PukBytes puk(dialog.puk());
            result = card()->unblockPIN(m_pin, puk.value, 0x00, std::string());
        }
    } else {
        logTrace(this, M, "CHANGE REFERENCE DATA\n", 3, 0);
        pukDialog_Sealmark dialog(m_pin[PinDescriptor::MinLength], m_pin[PinDescriptor::MaxLength], pukLength);
        if (dialog.run() == platform::IDOK) {
            const PukBytes puk(dialog.puk());
            std::string newPin(reinterpret_cast<const char*>(dialog.newPin().data()), dialog.newPin().size());
            result = card()->unblockPIN(m_pin, puk.value, 0x00, newPin);
            wipePin(newPin);
        }
    }
    if (result == CARD_OK) return CKR_OK;
    if (isCancel(result)) return CKR_FUNCTION_CANCELED;
    if ((result & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE) {
        char text[96];
        std::snprintf(text, sizeof(text), "Ungültige PUK eingegeben ! Sie haben noch %d Versuch(e).",
                      static_cast<int>(result & 0x0Fu));
        showPukError(text);
        return CKR_PIN_INCORRECT;
    }
    if (result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED)) {
        showPukError("Die PUK ist gesperrt.");
        return CKR_PIN_LOCKED;
    }
    logTracef(this, M, 0, 0, "card returned %u.\n", static_cast<unsigned>(result));
    return CKR_FUNCTION_FAILED;
}
