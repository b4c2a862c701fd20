/*
 * This is the CT-API leaf of the reader. It keeps the Ctapi pointer it was given and has no card
 * reset. Both keypad paths answer SCARD_E_READER_UNSUPPORTED, so the base class clears its
 * is-secure flag on the first keypad attempt.
 */
#include "reader/pkcs11_reader_ctapi.h"

#include "support/trace.h"

CPKCS11Reader_CTAPI::CPKCS11Reader_CTAPI(Ctapi* ctapi, const std::string& name, uint16_t ctn, uint16_t port,
                                         const std::string& vendor, const std::string& library, bool useGui,
                                         bool closeOnExit, bool cachePin, bool isSecure, void* parentWindow,
                                         int32_t userMessage)
    : CPKCS11Reader(name, vendor, library, ctn, port, useGui, closeOnExit, cachePin, isSecure, parentWindow,
                    userMessage),
      m_ctapi(ctapi) {
    logLifecycle(this, LIFE_CONSTRUCTED);
}

CPKCS11Reader_CTAPI::~CPKCS11Reader_CTAPI() { logLifecycle(this, LIFE_DESTRUCTED); }

int CPKCS11Reader_CTAPI::goOffline() {
    // The count drops to zero no matter how many online calls were made, and the method always
    // answers 1.
    m_useCount = 0;
    return 1;
}

// The base connect ignores this result when it re-checks a connected card.
CardResult CPKCS11Reader_CTAPI::resetCard(const char*) { return CARD_E_BAD_ARGUMENT; }

CardResult CPKCS11Reader_CTAPI::performVerificationSecure(const PinDescriptor&) {
    return static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED);
}

CardResult CPKCS11Reader_CTAPI::modifyVerificationSecure(const PinDescriptor&, bool) {
    return static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED);
}
