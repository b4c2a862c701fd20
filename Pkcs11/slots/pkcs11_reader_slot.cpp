/*
 * Drives the slot of one card reader. The constructor reads the firmware version from the driver
 * library and the hardware version from the terminal description while the reader is briefly
 * online. getToken, connect and hasEvent compare the reader's card with the token's, build a
 * PKCS11SCardToken for a usable card and drop the token when the card is gone or replaced.
 * setEvent and presence changes seen by isInserted set m_eventPending; hasEvent reports and clears
 * it. In the reader status, bit value 1 means a card is present.
 */
#include "slots/pkcs11_reader_slot.h"

#include <winscard.h>

#include <exception>

#include "card/card_types.h"
#include "card/pkcs11_scard.h"
#include "platform/process.h"
#include "reader/pkcs11_reader.h"
#include "slots/pkcs11_scard_token.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {

// Low byte of the decimal number in text[begin, end).
uint8_t lowByteOfDigits(const std::string& text, size_t begin, size_t end) {
    uint8_t value = 0;
    // The value wraps in 8 bits as it grows, so the digits "300" give 44 (300 mod 256); an empty
    // range gives 0.
    for (size_t i = begin; i < end; ++i)
        value = static_cast<uint8_t>(value * 10 + (text[i] - '0'));
    return value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Another application held the card beyond the wait: the card is there, the call fails,
// the token stays.
bool cardBusy(uint32_t rc) {
    return rc == static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION);
}

// Trace text for the card types the reader slot builds tokens for; null for others.
const char* cardTypeFound(int32_t type) {
    switch (type) {
        case TESMAR_QRT:
            return "Tesmar QRT card found.\n";
        case TESMAR_EPA:
            return "Tesmar EPA card found.\n";
        case TESMAR_ECA:
            return "Tesmar ECA card found.\n";
        case TESMAR_COS:
            return "Tesmar CardOS card found.\n";
        case TESMAR_ACOSID:
            return "Tesmar ACOS-ID card found.\n";
        default:
            return nullptr;
    }
}

}  // namespace

CK_VERSION terminalHardwareVersion(const std::string& description) {
    CK_VERSION version{0, 0};
    const size_t point = description.rfind('.');
    if (point == std::string::npos)
        return version;
    // The minor digits stop at the first non-digit: "v2.10b" gives minor 10 and, from the digits
    // just before the point, major 2.
    size_t end = point + 1;
    while (end < description.size() && isDigit(description[end]))
        ++end;
    version.minor = lowByteOfDigits(description, point + 1, end);
    size_t begin = point;
    while (begin > 0 && isDigit(description[begin - 1]))
        --begin;
    version.major = lowByteOfDigits(description, begin, point);
    return version;
}

PKCS11ReaderSlot::PKCS11ReaderSlot(CPKCS11Reader* reader, const char* description, const char* manufacturer,
                                   uint8_t hardwareMajor, uint8_t hardwareMinor, bool allowed, bool secure,
                                   uint32_t readerTimeout)
    : PKCS11Slot(description, manufacturer, hardwareMajor, hardwareMinor),
      m_reader(reader),
      m_allowed(allowed ? 1 : 0),
      m_secure(secure ? 1 : 0),
      m_readerTimeout(readerTimeout) {
    CK_SLOT_INFO& info = mutableSlotInfo();
    // The flags are assigned, so CKF_TOKEN_PRESENT stays clear until isInserted finds a card.
    info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    if (m_reader != nullptr) {
        // A card that another application holds is waited for this long.
        m_reader->setCardWaitLimit(m_readerTimeout);
        const std::string& library = m_reader->getLibrary();
        if (!library.empty()) {
            if (const auto version = platform::driverLibraryVersion(library)) {
                info.firmwareVersion = {static_cast<CK_BYTE>(version->major & 0xFF),
                                        static_cast<CK_BYTE>(version->minor & 0xFF)};
            }
        }
        // The terminal is read only when online gives a non-zero count; offline(1) runs either
        // way, taking the reader offline at count 0.
        if (online(1) != 0) {
            std::string terminal;
            if (m_reader->getCT(terminal) == CARD_OK)
                info.hardwareVersion = terminalHardwareVersion(terminal);
        }
        offline(1);
    }
    logLifecycle(this, LIFE_CONSTRUCTED);
}

PKCS11ReaderSlot::~PKCS11ReaderSlot() {
    static const char* const M = "dtor";
    logTrace(this, M, "started.\n", 4, 0);
    if (m_reader != nullptr) {
        // The library ends: the card leaves the verified state this module set up.
        try {
            // Verification is ended only while a token exists; a throw is traced and the teardown
            // goes on.
            if (token() != nullptr)
                m_reader->endCardVerification();
        } catch (...) {
            logTrace(this, M, "ending the card's verification failed.\n", 0, 0);
        }
        m_reader->goOffline();
    }
    if (token() != nullptr) {
        logTrace(this, M, "delete token\n", 4, 0);
        deleteToken();
    }
    logTrace(this, M, "terminate worker.\n", 4, 0);
    logLifecycle(this, LIFE_DESTRUCTED);
}

uint32_t PKCS11ReaderSlot::online(int) {
    const int32_t count = m_reader->online();
    logTracef(this, "online", 4, 0, "Result: %ld.\n", static_cast<long>(count));
    return static_cast<uint32_t>(count);
}

uint32_t PKCS11ReaderSlot::offline(int) {
    const int32_t count = m_reader->offline();
    // Only a count of 0 takes the reader offline; any other count leaves it as it is.
    if (count == 0)
        m_reader->goOffline();
    logTracef(this, "offline", 4, 0, "Result: %ld.\n", static_cast<long>(count));
    return static_cast<uint32_t>(count);
}

bool PKCS11ReaderSlot::shallUseGUI() {
    return m_reader == nullptr || m_reader->shallUseGUI();
}

void PKCS11ReaderSlot::setEvent() {
    logTrace(this, "setEvent", "called.\n", 4, 0);
    // Set from connect, getToken and stillInReader after a token was dropped.
    m_eventPending = 1;
}

void PKCS11ReaderSlot::LogInfo() {
    logTrace(this, "LogInfo", "PKCS11ReaderSlot\n", 4, 0);
    if (m_reader != nullptr) {
        logTracef(this, "LogInfo", 4, 0, "reader name=%s\n", m_reader->getName().c_str());
    } else {
        logTrace(this, "LogInfo", "reader is NULL\n", 4, 0);
    }
}

void PKCS11ReaderSlot::dropToken() {
    deleteToken();
    // The PIN cached for the card of the token never reaches the next card.
    m_reader->clearPINCache();
    m_reader->disconnect();
}

uint32_t PKCS11ReaderSlot::checkCard() {
    // The cast gives null for no card object and for one of another class; token() must be set, as
    // each caller checks first.
    auto* card = dynamic_cast<CPKCS11SCard*>(m_reader->getCard());
    return card != nullptr ? token()->isCard(card) : TOKEN_NOT_PRESENT;
}

bool PKCS11ReaderSlot::buildToken(const char* method) {
    auto* card = dynamic_cast<CPKCS11SCard*>(m_reader->getCard());
    if (card == nullptr)
        return false;
    try {
        // The reader's secure flag becomes the token's PIN-pad flag; if the token constructor
        // throws, setToken is never reached and the slot stays without a token.
        setToken(std::make_unique<PKCS11SCardToken>(card, m_reader->isSecure()));
        return stillInReader(method);
    } catch (const Vex::CException& e) {
        logTracef(this, method, 0, 0, "%s: %s", e.location().c_str(), e.reason().c_str());
    } catch (const std::exception& e) {
        logTracef(this, method, 0, 0, "%s\n", e.what());
    }
    logTrace(this, method, "Token not known.\n", 0, 0);
    return false;
}

// A card pulled while its token read it leaves a token without the objects it could not
// read, and the card check would take the same card back for it later. Such a token is
// not kept: the card must still be in the reader once the token is built. A reader that
// cannot tell (an error instead of a state) keeps the token.
bool PKCS11ReaderSlot::stillInReader(const char* method) {
    const int32_t status = m_reader->getStatus(1);
    // Status 3 keeps the token, status 2 drops it, and any negative status keeps it.
    if (status < 0 || (status & 1) != 0)
        return true;
    logTrace(this, method, "card removed while the token was built.\n", 0, 0);
    dropToken();
    setEvent();
    return false;
}

bool PKCS11ReaderSlot::isInserted() {
    const int32_t status = m_reader->getStatus(1);
    const bool present = status >= 0 && (status & 1) != 0;
    CK_SLOT_INFO& info = mutableSlotInfo();
    if (present) {
        info.flags |= CKF_TOKEN_PRESENT;
    } else {
        info.flags &= ~static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT);
    }
    // An event is noted only on a change against the last answer; with m_cardPresent starting at
    // 0, the first poll that finds a card notes one.
    if (present != (m_cardPresent != 0))
        m_eventPending = 1;
    m_cardPresent = present ? 1 : 0;
    logTracef(this, "isInserted", 4, 0, "returned: %i.\n", present ? 1 : 0);
    return present;
}

uint32_t PKCS11ReaderSlot::connect(const char* cardNumber) {
    static const char* const M = "connect";
    if (cardNumber != nullptr) {
        logTracef(this, M, 4, 0, "cardnumber is %s.\n", cardNumber);
    } else {
        logTrace(this, M, "cardnumber is NULL.\n", 4, 0);
    }
    if (token() != nullptr) {
        logTrace(this, M, "Token-Object present.\n", 4, 0);
        uint32_t rc = m_reader->resetCard(cardNumber);
        // A reset that went through or was skipped leads to the token's card check; a busy code
        // then keeps the token, any other non-zero result drops it.
        if (rc == CARD_OK || rc == CARD_W_RESET_SKIPPED)
            rc = checkCard();
        // A busy card keeps its token: the call fails but nothing is dropped and no event is set.
        if (cardBusy(rc)) {
            logTrace(this, M, "card busy.\n", 0, 0);
            return rc;
        }
        if (rc != 0) {
            dropToken();
            setEvent();
            logTrace(this, M, "Token not present.\n", 4, 0);
            return rc;
        }
        logTrace(this, M, "Token present.\n", 4, 0);
        return 0;
    }

    logTrace(this, M, "Token-Object not present.\n", 4, 0);
    const uint32_t rc = m_reader->connect(cardNumber);
    if (rc != 0) {
        logTrace(this, M, "Token not present.\n", 4, 0);
        return rc;
    }
    const CSCard* card = m_reader->getCard();
    // A card object that is missing, or of a type cardTypeFound does not name, gets no token, and
    // the reader is left connected.
    const char* found = card != nullptr ? cardTypeFound(card->getType()) : nullptr;
    if (found == nullptr) {
        logTrace(this, M, "Token not known.\n", 0, 0);
        return TOKEN_NOT_PRESENT;
    }
    logTrace(this, M, found, 4, 0);
    if (!buildToken(M))
        return TOKEN_NOT_PRESENT;
    logTrace(this, M, "Token present.\n", 4, 0);
    return 0;
}

uint32_t PKCS11ReaderSlot::getToken() {
    static const char* const M = "getToken";
    uint32_t rc = 0;
    if (token() == nullptr) {
        logTrace(this, M, "Token-Object not present.\n", 4, 0);
        // Without a token the reader connects to whatever card it holds, and a connect error is
        // the answer.
        rc = m_reader->connect("");
        if (rc != 0)
            return rc;
        logTrace(this, M, "Token present.\n", 4, 0);
    } else {
        logTrace(this, M, "Token-Object present.\n", 4, 0);
        rc = m_reader->resetCard(nullptr);
        // A removed card or no card skips the card check: the old token goes and rc keeps that
        // code.
        const bool noCard = rc == static_cast<uint32_t>(SCARD_W_REMOVED_CARD) ||
                            rc == static_cast<uint32_t>(SCARD_E_NO_SMARTCARD);
        if (!noCard) {
            // A card in use by another user of the reader was not reset: it is still there.
            if (rc != CARD_OK && rc != CARD_W_RESET_SKIPPED)
                return rc;
            const uint32_t checked = checkCard();
            if (checked == 0)
                return 0;
            if (cardBusy(checked)) {
                logTrace(this, M, "card busy.\n", 0, 0);
                return checked;
            }
            // Another card in the reader: the call reports the removal of the old one.
            rc = TOKEN_NOT_PRESENT;
        }
        logTrace(this, M, "Token not present.\n", 4, 0);
        dropToken();
        setEvent();
        // The reconnect's result is not checked; the cast below decides whether a new card is
        // there to build for.
        m_reader->connect("");
    }
    // Unlike connect, no card type test comes before the build: any card object of class
    // CPKCS11SCard gets a token.
    if (dynamic_cast<CPKCS11SCard*>(m_reader->getCard()) == nullptr)
        return rc;
    if (!buildToken(M))
        return TOKEN_NOT_PRESENT;
    // rc is 0 only on a first connect; a swap returns TOKEN_NOT_PRESENT even with a new token
    // built for the new card.
    return rc;
}

PKCS11Slot::ChangeSource PKCS11ReaderSlot::changeSource(std::string* pcscName) const {
    // A CT-API terminal has no PC/SC name and no way to report a change.
    *pcscName = m_reader->pcscReaderName();
    return pcscName->empty() ? ChangeSource::Polled : ChangeSource::Pcsc;
}

bool PKCS11ReaderSlot::hasEvent() {
    static const char* const M = "hasEvent";
    logTrace(this, M, "started.\n", 4, 0);
    bool result = false;
    if (m_eventPending != 0) {
        logTrace(this, "hasEvents", "pending Event.\n", 4, 0);
        result = true;
    } else {
        // The reader is online only for this check; if anything throws it is taken offline again
        // before the exception goes on.
        online(0);
        try {
            if (isInserted()) {
                logTrace(this, M, "Token found.\n", 4, 0);
                if (token() != nullptr) {
                    logTrace(this, M, "Token-Object found.\n", 4, 0);
                } else {
                    logTrace(this, M, "No Token-Object found.\n", 4, 0);
                    // A card with no token yet is an event only when connect builds a token for
                    // it; with the token already there the answer is false.
                    result = connect("") == 0;
                }
            } else {
                logTrace(this, M, "No Token found.\n", 4, 0);
                if (token() != nullptr) {
                    logTrace(this, M, "Token-Object found.\n", 4, 0);
                    // No card but a token still held: the token is dropped and the change is the
                    // event.
                    dropToken();
                    result = true;
                } else {
                    logTrace(this, M, "No Token-Object found.\n", 4, 0);
                }
            }
        } catch (...) {
            offline(0);
            throw;
        }
        offline(0);
    }
    // What isInserted noticed on the way has been reported with this answer.
    m_eventPending = 0;
    logTracef(this, M, 4, 0, "returned: %i.\n", result ? 1 : 0);
    return result;
}
