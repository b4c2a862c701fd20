// Unblocking a PIN with the PUK the card holder types, with the PUK dialogs and the mapping
// of the card's answer to Cryptoki codes and messages.
#include "objects/puk_unblock.h"

#include <openssl/crypto.h>
#include <winscard.h>

#include <cstdio>
#include <string>

#include "card/pin_block.h"
#include "card/pkcs11_scard.h"
#include "objects/pkcs11_encrypted_pin.h"
#include "platform/window.h"
#include "support/buffer.h"
#include "support/trace.h"
#include "ui/puk_dialogs.h"

namespace {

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

CK_RV unblockWithPukDialog(const CLogable* owner, const char* M, CPKCS11SCard* card, const PinDescriptor& pin) {
    CardResult result = CARD_E_CANCELLED;
    const uint32_t pukLength = pin[PinDescriptor::MinPukLength];
    if (((pin[PinDescriptor::Flags] >> 16) & 0xFFu) != 0) {
        logTrace(owner, M, "RESET RETRY COUNTER\n", 3, 0);
        pukDialog dialog(pukLength);
        if (dialog.run() == platform::IDOK) {
            const PukBytes puk(dialog.puk());
            result = card->unblockPIN(pin, puk.value, 0x00, std::string());
        }
    } else {
        logTrace(owner, M, "CHANGE REFERENCE DATA\n", 3, 0);
        pukDialog_Sealmark dialog(pin[PinDescriptor::MinLength], pin[PinDescriptor::MaxLength], pukLength);
        if (dialog.run() == platform::IDOK) {
            const PukBytes puk(dialog.puk());
            std::string newPin(reinterpret_cast<const char*>(dialog.newPin().data()), dialog.newPin().size());
            result = card->unblockPIN(pin, puk.value, 0x00, newPin);
            wipePin(newPin);
        }
    }
    if (result == CARD_OK) {
        // The PIN has a new value (or its old one back): a PIN kept for the card's data
        // objects under this reference may not be the card's any more.
        PKCS11EncryptedPIN().pinChanged(card->getCardNumber(), pin[PinDescriptor::Reference]);
        return CKR_OK;
    }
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
    logTracef(owner, M, 0, 0, "card returned %u.\n", static_cast<unsigned>(result));
    return CKR_FUNCTION_FAILED;
}
