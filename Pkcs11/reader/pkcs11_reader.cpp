#include "reader/pkcs11_reader.h"

#include <openssl/crypto.h>

#include "card/pin_descriptor.h"
#include "card/scard.h"
#include "cryptoki/call_context.h"
#include "cryptoki/library_flags.h"
#include "platform/sync.h"
#include "support/trace.h"

namespace {
// User message values of 3 and above are not known and become 0.
int32_t knownUserMessage(int32_t value) { return value >= 0 && value < 3 ? value : 0; }
constexpr uint32_t CARD_PIN_KIND = 2;
}  // namespace

CPKCS11Reader::CPKCS11Reader(const PcscReaderConfig& config, const PcscCalls* calls)
    : CReader(config, calls),
      m_userMessage(knownUserMessage(config.userMessage)),
      m_parentWindow(config.parentWindow),
      // A PIN typed on the terminal never passes through the module, so it is never cached.
      m_cachePin(config.cachePin && !config.isSecure) {}

CPKCS11Reader::CPKCS11Reader(const std::string& name, const std::string& vendor, const std::string& library,
                             uint16_t ctn, uint16_t port, bool useGui, bool closeOnExit, bool cachePin, bool isSecure,
                             void* parentWindow, int32_t userMessage)
    : CReader(name, vendor, library, ctn, useGui, isSecure),
      m_closeOnExit(closeOnExit),
      m_userMessage(knownUserMessage(userMessage)),
      m_port(port),
      m_parentWindow(parentWindow),
      m_cachePin(cachePin && !isSecure) {}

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
    if (m_useCount > 0) --m_useCount;
    logTracef(this, "offline", 4, 0, "Result: %ld.\n", static_cast<long>(m_useCount));
    return m_useCount;
}

void CPKCS11Reader::setPINCache(const uint8_t* pin, size_t length) {
    if (pin != nullptr && length > 0) m_cachedPin.append(reinterpret_cast<const char*>(pin), length);
}

void CPKCS11Reader::clearPINCache() {
    if (!m_cachedPin.empty()) OPENSSL_cleanse(m_cachedPin.data(), m_cachedPin.size());
    m_cachedPin.clear();
}

CardResult CPKCS11Reader::performVerification(const PinDescriptor& pin, const std::string& value) {
    if (value.empty()) return performVerificationSecure(pin);
    if (!m_card) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    const CardResult rc = m_card->verifyPIN(pin, value, 0x00);
    return (rc & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE ? static_cast<CardResult>(SCARD_W_WRONG_CHV) : rc;
}

CardResult CPKCS11Reader::modifyVerification(const PinDescriptor& pin, const std::string& oldPin,
                                             const std::string& newPin, bool usePuk) {
    if (newPin.empty()) return modifyVerificationSecure(pin, usePuk);
    if (!m_card) return static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    return m_card->changeReferenceData(pin, oldPin, newPin, 0x00, usePuk);
}

CardResult CPKCS11Reader::getSoftwarePin(const PinDescriptor& pin, std::string& value) {
    static const char* const M = "getSoftwareVerifyPin";
    if (!m_cachedPin.empty() && pin[PinDescriptor::Kind] == CARD_PIN_KIND) {
        logTrace(this, M, "getSoftwarePin: now we use the cached pin", 4, 0);
        value = m_cachedPin;
        return CARD_OK;
    }
    if (currentCallFlags() & LIB_SILENT) return CARD_E_CANCELLED;
    clearPINCache();
    logTrace(this, M, "no PIN dialog available.\n", 3, 0);
    return static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER);
}

void CPKCS11Reader::setMutex() {
    if (m_readerActive) return;
    m_readerActive = platform::NamedMutex::create(READER_ACTIVE_MUTEX, false);
}

void CPKCS11Reader::clearMutex() { m_readerActive.reset(); }
