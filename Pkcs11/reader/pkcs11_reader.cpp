/*
 * Implements the reader that the slots use. connect re-checks a card that is already connected,
 * and online/offline keep a use count. PIN verification and change go either to the card with a
 * PIN that was given (the dialog path) or to the keypad methods of the subclasses. The cached PIN
 * in m_cachedPin is tied to m_cachedPinSerial and is checked through cacheFitsCard before each
 * use. OPENSSL_cleanse wipes it whenever it is cleared. m_cardVerified is set when verification or
 * a change succeeds, and endCardVerification resets it only after the card reset succeeds.
 */
#include "reader/pkcs11_reader.h"

#include <openssl/crypto.h>

#include "card/pin_descriptor.h"
#include "card/pkcs11_scard.h"
#include "card/scard.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "reader/pin_messages.h"
#include "reader/reader_settings.h"
#include "support/call_context.h"
#include "support/library_flags.h"
#include "support/trace.h"
#include "ui/pin_entry_dialogs.h"

namespace {
// User message values of 3 and above are not known and become 0.
int32_t knownUserMessage(int32_t value) {
    // For example, 2 stays 2, while 5 or -1 becomes 0.
    return value >= 0 && value < 3 ? value : 0;
}
// This is the descriptor Kind value of the card PIN. Only this kind is ever put into the cache or
// taken from it.
constexpr uint32_t CARD_PIN_KIND = 2;
}  // namespace

CPKCS11Reader::CPKCS11Reader(const PcscReaderConfig& config, const PcscCalls* calls)
    : CReader(config, calls),
      m_userMessage(knownUserMessage(config.userMessage)),
      m_parentWindow(config.parentWindow),
      // A PIN typed on the terminal never passes through the module, so it is never cached.
      m_cachePin(config.cachePin && !config.isSecure) {}

// The CT-API constructor also stores the port and closeOnExit. The same no-cache-when-secure rule
// applies to it.
CPKCS11Reader::CPKCS11Reader(const std::string& name, const std::string& vendor, const std::string& library,
                             uint16_t ctn, uint16_t port, bool useGui, bool closeOnExit, bool cachePin,
                             bool isSecure, void* parentWindow, int32_t userMessage)
    : CReader(name, vendor, library, ctn, useGui, isSecure),
      m_closeOnExit(closeOnExit),
      m_userMessage(knownUserMessage(userMessage)),
      m_port(port),
      m_parentWindow(parentWindow),
      m_cachePin(cachePin && !isSecure) {}

// The cached PIN is wiped before the string's memory is released, and the named mutex is released
// after it.
CPKCS11Reader::~CPKCS11Reader() {
    clearPINCache();
    clearMutex();
}

CardResult CPKCS11Reader::connect(const char* cardNumber) {
    if (cardNumber != nullptr) {
        logTracef(this, "connect", 4, 0, "started (%s).\n", cardNumber);
    } else {
        logTrace(this, "connect", "started (no card number given).\n", 4, 0);
    }
    // CReader::connect is reached only while there is no card object yet.
    if (m_card) {
        resetCard(nullptr);
        return CARD_OK;
    }
    return CReader::connect(cardNumber);
}

int32_t CPKCS11Reader::online() {
    ++m_useCount;
    logTracef(this, "online", 4, 0, "Result: %ld.\n", static_cast<long>(m_useCount));
    return m_useCount;
}

int32_t CPKCS11Reader::offline() {
    // The count never goes below zero; a count of 0 stays 0.
    if (m_useCount > 0)
        --m_useCount;
    logTracef(this, "offline", 4, 0, "Result: %ld.\n", static_cast<long>(m_useCount));
    return m_useCount;
}

std::vector<uint8_t> CPKCS11Reader::cardSerial() const {
    // A card object of any other class gives null here, and therefore an empty serial. No PIN is
    // ever cached for such a card.
    const auto* card = dynamic_cast<const CPKCS11SCard*>(m_card.get());
    return card != nullptr ? card->serial().bytes() : std::vector<uint8_t>{};
}

bool CPKCS11Reader::cacheFitsCard() {
    if (m_cachedPin.empty())
        return false;
    const std::vector<uint8_t> serial = cardSerial();
    // An empty serial never matches. A card without a serial therefore drops any cached PIN.
    if (!serial.empty() && serial == m_cachedPinSerial)
        return true;
    logTrace(this, "cacheFitsCard", "cached PIN belongs to another card, cache cleared.\n", 3, 0);
    clearPINCache();
    return false;
}

void CPKCS11Reader::setPINCache(const uint8_t* pin, size_t length) {
    if (pin == nullptr || length == 0)
        return;
    // Only for a card that can be told apart from every other by its serial.
    const std::vector<uint8_t> serial = cardSerial();
    // Without a serial there is nothing to tie the PIN to, so the value is not kept at all.
    if (serial.empty())
        return;
    // A PIN cached for another card is wiped first, so this card's digits are never appended to
    // it.
    if (!m_cachedPin.empty() && serial != m_cachedPinSerial)
        clearPINCache();
    // Grown in a fresh buffer so that no copy of the old value is left behind unwiped.
    std::string grown;
    grown.reserve(m_cachedPin.size() + length);
    grown.append(m_cachedPin);
    grown.append(reinterpret_cast<const char*>(pin), length);
    // clearPINCache also empties the serial, which is why the serial is stored again after the
    // swap.
    clearPINCache();
    m_cachedPin.swap(grown);
    m_cachedPinSerial = serial;
}

void CPKCS11Reader::clearPINCache() {
    if (!m_cachedPin.empty())
        OPENSSL_cleanse(m_cachedPin.data(), m_cachedPin.size());
    m_cachedPin.clear();
    m_cachedPinSerial.clear();
}

CardResult CPKCS11Reader::endCardVerification() {
    static const char* const M = "endCardVerification";
    // The cache and the card's login state are dropped even when no PIN was verified through this
    // module.
    clearPINCache();
    if (m_card)
        m_card->clearLoginState();
    if (!m_cardVerified)
        return CARD_OK;
    const CardResult result = resetToEndVerification();
    logTracef(this, M, 3, 0, "card reset to end the verification: 0x%x.\n", result);
    // If the reset fails, m_cardVerified stays true, so a later call tries the reset again.
    if (result == CARD_OK)
        m_cardVerified = false;
    return result;
}

CardResult CPKCS11Reader::performVerification(const PinDescriptor& pin, const std::string& value) {
    static const char* const M = "performVerification";
    // The terminal keypad is used when the reader settings for m_name say so, or when no PIN value
    // was given.
    if (!ReaderSettings::instance().verifyForceSoftwarePin(m_name) && !value.empty()) {
        logTrace(this, M, "dialog pin verification\n", 3, 0);
        return performVerificationClass1(pin, value);
    }
    logTrace(this, M, "external pin verification\n", 3, 0);
    const CardResult result = performVerificationSecure(pin);
    if (result == CARD_OK)
        m_cardVerified = true;
    // The error is still returned to the caller after the is-secure flag is cleared.
    if (result == static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED)) {
        logTrace(this, M,
                 "external pin verification not allowed SCARD_E_READER_UNSUPPORTED -> Set IsSecure=False\n",
                 3, 0);
        m_isSecure = false;
    }
    return result;
}

CardResult CPKCS11Reader::performVerificationClass1(const PinDescriptor& pin, const std::string& value) {
    static const char* const M = "performVerificationClass1";
    // The card layer hands the cached PIN back here when it took it from the cache.
    const bool cached = pin[PinDescriptor::Kind] == CARD_PIN_KIND && cacheFitsCard() &&
                        value.size() == m_cachedPin.size() &&
                        CRYPTO_memcmp(value.data(), m_cachedPin.data(), value.size()) == 0;
    CardResult result =
        m_card ? m_card->verifyPIN(pin, value, 0x00) : static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    // The cache is dropped only when the value the card refused was the cached one. A PIN typed in
    // a dialog that the card refuses leaves the cache alone.
    if (cached)
        forgetRefusedCachedPin(result);
    // The message is shown before the mapping, so it sees the card's own code.
    showPinErrorMessage(result);
    // Any code from CARD_WRONG_PIN_BASE to CARD_WRONG_PIN_BASE + 15 becomes SCARD_W_WRONG_CHV; for
    // example, base + 3 maps to it.
    if ((result & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE)
        result = static_cast<CardResult>(SCARD_W_WRONG_CHV);
    if (result == CARD_OK)
        m_cardVerified = true;
    // Caching happens only while the cache is empty. Because setPINCache appends, a value that
    // came from the cache would otherwise be stored twice.
    if (result == CARD_OK && m_cachePin && m_cachedPin.empty() && pin[PinDescriptor::Kind] == CARD_PIN_KIND) {
        logTrace(this, M, "performVerificationClass1: now we cache the pin", 4, 0);
        setPINCache(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    }
    logTracef(this, M, 4, 0, "returned: 0x%x.\n", result);
    return result;
}

CardResult CPKCS11Reader::modifyVerification(const PinDescriptor& pin, const std::string& oldPin,
                                             const std::string& newPin, bool usePuk) {
    static const char* const M = "modifyVerification";
    // The routing is by the new PIN: an empty new PIN means the keypad path.
    if (!ReaderSettings::instance().modifyForceSoftwarePin(m_name) && !newPin.empty()) {
        logTrace(this, M, "dialog pin modify", 3, 0);
        const CardResult result = modifyVerificationClass1(pin, oldPin, newPin, usePuk);
        // A changed PIN stays verified on the card.
        if (result == CARD_OK)
            m_cardVerified = true;
        // This runs on both paths, after m_cardVerified has been set.
        forgetChangedCachedPin(pin, result);
        return result;
    }
    logTrace(this, M, "external pin modify", 3, 0);
    const CardResult result = modifyVerificationSecure(pin, usePuk);
    if (result == static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED)) {
        logTrace(this, M,
                 "external pin modify not allowed SCARD_E_READER_UNSUPPORTED -> Set IsSecure=False\n", 3, 0);
        m_isSecure = false;
    }
    if (result == CARD_OK)
        m_cardVerified = true;
    forgetChangedCachedPin(pin, result);
    return result;
}

CardResult CPKCS11Reader::modifyVerificationClass1(const PinDescriptor& pin, const std::string& oldPin,
                                                   const std::string& newPin, bool usePuk) {
    const CardResult result = m_card ? m_card->changeReferenceData(pin, oldPin, newPin, 0x00, usePuk)
                                     : static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    showPinErrorMessage(result);
    logTracef(this, "modifyVerificationClass1", 4, 0, "returned: 0x%x.\n", result);
    return result;
}

void CPKCS11Reader::forgetRefusedCachedPin(CardResult result) {
    // Other failures, such as a removed card, keep the cache, because the card gave no verdict on
    // the PIN.
    const bool refused = (result & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE ||
                         result == static_cast<CardResult>(SCARD_W_WRONG_CHV) ||
                         result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED);
    if (!refused || m_cachedPin.empty())
        return;
    logTrace(this, "forgetRefusedCachedPin", "the card refused the cached PIN, cache cleared.\n", 3, 0);
    clearPINCache();
}

void CPKCS11Reader::forgetChangedCachedPin(const PinDescriptor& pin, CardResult result) {
    if (result != CARD_OK || pin[PinDescriptor::Kind] != CARD_PIN_KIND || m_cachedPin.empty())
        return;
    logTrace(this, "forgetChangedCachedPin", "card PIN changed, cache cleared.\n", 3, 0);
    clearPINCache();
}

void* CPKCS11Reader::dialogOwner() const {
    // A parent window that has since been closed gives no owner, rather than a stale handle.
    auto* window = static_cast<platform::HWND>(m_parentWindow);
    return window != nullptr && platform::isWindow(window) ? window : nullptr;
}

CardResult CPKCS11Reader::getSoftwarePin(const PinDescriptor& pin, std::string& value) {
    static const char* const M = "getSoftwareVerifyPin";
    // A fitting cache answers without asking anyone, even on a silent call.
    if (pin[PinDescriptor::Kind] == CARD_PIN_KIND && cacheFitsCard()) {
        logTrace(this, M, "getSoftwarePin: now we use the cached pin", 4, 0);
        value = m_cachedPin;
        return CARD_OK;
    }
    // A silent call never shows a dialog.
    if (currentCallFlags() & LIB_SILENT)
        return CARD_E_CANCELLED;
    // Without a display (an agent, a service, a script) no dialog can ask: that is no
    // answer of the card holder, neither a cancel nor a wrong PIN, and the login the
    // application made stays as it is.
    std::string why;
    if (!platform::windowsCanBeShown(&why)) {
        logTracef(this, M, 3, 0, "no PIN dialog can be shown: %s.\n", why.c_str());
        return CARD_E_NO_DIALOG;
    }
    // This point is also reached for kinds other than 2, so a cached card PIN is wiped here before
    // the dialog asks.
    clearPINCache();
    VerifyDialogClass1 dialog(pin);
    if (dialog.run(static_cast<platform::HWND>(dialogOwner())) == platform::IDOK) {
        value.assign(dialog.pin().text(), dialog.pin().size());
        logTrace(this, M, "PIN entered.\n", 4, 0);
        return CARD_OK;
    }
    logTrace(this, M, "cancelled.\n", 3, 0);
    // The cancel message is shown here, before the code is returned.
    showPinErrorMessage(static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER));
    return static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER);
}

CardResult CPKCS11Reader::getSoftwareModifyPin(const PinDescriptor& pin, std::string& oldPin,
                                               std::string& newPin) {
    static const char* const M = "getSoftwareModifyPin";
    if (currentCallFlags() & LIB_SILENT)
        return CARD_E_CANCELLED;
    // The dialog receives the descriptor's minimum change length, minimum length, maximum change
    // length and maximum length, in that order.
    changeDialog dialog(pin[PinDescriptor::MinChangeLength], pin[PinDescriptor::MinLength],
                        pin[PinDescriptor::MaxChangeLength], pin[PinDescriptor::MaxLength]);
    if (dialog.run(static_cast<platform::HWND>(dialogOwner())) != platform::IDOK) {
        logTrace(this, M, "cancelled.\n", 3, 0);
        return CARD_E_CANCELLED;
    }
    oldPin.assign(dialog.currentPin().text(), dialog.currentPin().size());
    newPin.assign(dialog.newPin().text(), dialog.newPin().size());
    logTrace(this, M, "PINs entered.\n", 4, 0);
    return CARD_OK;
}

void CPKCS11Reader::setMutex() {
    // The mutex is created once and held until clearMutex runs or the reader is destroyed.
    if (m_readerActive)
        return;
    m_readerActive = platform::NamedMutex::create(READER_ACTIVE_MUTEX, false);
}

void CPKCS11Reader::clearMutex() {
    m_readerActive.reset();
}
