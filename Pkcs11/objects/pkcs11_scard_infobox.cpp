/*
 * A PKCS#11 data object whose CKA_VALUE lives in a byte range of a card file. get reads the range
 * through readRange the first time an attribute without value is asked for, and commitValue writes
 * the kept CKA_VALUE back through writeRange. Both go through withFile, which holds a card
 * transaction, selects the application or DF, verifies the needed PIN with makeSureVerified, and
 * opens and positions the file. The update PIN can be changed, stored encrypted or unblocked.
 * Whether the card still takes the descriptor's default PIN is kept as a user configuration value
 * under the card number, with an in-memory record when that value cannot be written.
 */
#include "objects/pkcs11_scard_infobox.h"

#include <winscard.h>

#include <cstring>

#include "card/card_reader_link.h"
#include "card/pin_block.h"
#include "card/card_transaction.h"
#include "card/pkcs11_scard.h"
#include "objects/attribute_entry.h"
#include "objects/default_update_pin.h"
#include "objects/certificate_attributes.h"
#include "objects/pin_store_memory.h"
#include "objects/puk_unblock.h"
#include "objects/unattended_verify.h"
#include "reader/pin_messages.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"
#include "ui/vstring.h"

const char* const INFOBOX_USE_DEFAULT_PIN = "InfoboxUseDefaultPIN";

namespace {

constexpr int LEVEL = 4;

// Any code whose upper 16 bits equal CARD_WRONG_PIN_BASE counts, whatever its lower 16 bits, as
// does the PC/SC wrong-CHV warning.
bool isWrongPin(CardResult r) {
    return (r & 0xFFFF0000u) == CARD_WRONG_PIN_BASE || r == static_cast<CardResult>(SCARD_W_WRONG_CHV);
}

// A failing configuration read gives an empty string, which isNo does not treat as "No", so the
// default PIN stays wanted.
std::string userValue(const std::string& cardNumber, const char* name) {
    std::string value;
    try {
        getConfiguration(getKonfigurator(), SECTION_USER, {cfgKey(cardNumber.c_str()), cfgKey(name), cfgText(&value)});
    } catch (const Vex::CException&) {
        value.clear();
    }
    return value;
}

// True only when setConfiguration returns 0; a thrown Vex::CException gives false.
bool setUserValue(const std::string& cardNumber, const char* name, const char* text) {
    try {
        VString value(text);
        return setConfiguration(getKonfigurator(), SECTION_USER,
                                {cfgKey(cardNumber.c_str()), cfgKey(name), cfgVString(&value)}) == 0;
    } catch (const Vex::CException&) {
        return false;
    }
}

// Case-insensitive, so "no" and "NO" also stop the default PIN.
bool isNo(const std::string& value) { return strcasecmp(value.c_str(), "No") == 0; }

// Whether the default PIN is still to be tried for the card: not after the card refused it.
bool defaultPinWanted(const std::string& cardNumber) {
    return !isNo(userValue(cardNumber, INFOBOX_USE_DEFAULT_PIN)) && !pin_store_memory::defaultRefused(cardNumber);
}

// Records whether the card took the default PIN. A refusal that the hive does not take
// is kept in memory, so that this process does not send the default again.
void noteDefaultPin(const CLogable* owner, const std::string& cardNumber, bool taken) {
    if (taken) pin_store_memory::defaultAccepted(cardNumber);
    // A refusal stored as "No" needs no memory record; a taken PIN also returns here, even when
    // "Yes" could not be stored.
    if (setUserValue(cardNumber, INFOBOX_USE_DEFAULT_PIN, taken ? "Yes" : "No") || taken) return;
    logTrace(owner, "noteDefaultPin", "user store not writable; the default PIN is not tried again.\n", 0, 0);
    pin_store_memory::markDefaultRefused(cardNumber);
}

}  // namespace

PKCS11SCardInfobox::PKCS11SCardInfobox(NoAttributes, const CBuffer& location, const CFID& file, int32_t offset,
                                       int32_t length, const PinDescriptor& readPin, const PinDescriptor& updatePin,
                                       CPKCS11SCard* card)
    : m_file(file), m_offset(offset), m_length(length), m_readPin(readPin), m_updatePin(updatePin), m_card(card) {
    // 3 bytes or more give an application and 2 bytes give a DF; with 0 or 1 byte neither is set,
    // and select then sends nothing.
    if (location.size() >= 3) m_application = CAID(location.data(), location.size());
    else if (location.size() == 2) m_dedicatedFile = CDFID(location.data());
    traceDescriptors();
}

PKCS11SCardInfobox::PKCS11SCardInfobox(const char* label, const CBuffer& location, const CFID& file, int32_t offset,
                                       int32_t length, const PinDescriptor& readPin, const PinDescriptor& updatePin,
                                       CPKCS11SCard* card, bool privateUnknown)
    : PKCS11SCardInfobox(NoAttributes{}, location, file, offset, length, readPin, updatePin, card) {
    setULong(CKA_CLASS, CKO_DATA);
    setBool(CKA_TOKEN, true);
    if (privateUnknown) setUnknown(CKA_PRIVATE);
    else setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setText(CKA_LABEL, label);
    setUnknown(CKA_APPLICATION);
    setUnknown(CKA_OBJECT_ID);
    // CKA_VALUE starts without a value, so the first get of it reads the card.
    setUnknown(CKA_VALUE);
    setBool(CKA_SECONDARY_AUTH, true);
    setULong(CKA_AUTH_PIN_FLAGS, 0);
}

void PKCS11SCardInfobox::traceDescriptors() {
    logTrace(this, "Ctor", given(m_readPin) ? "read PIN descriptor supplied.\n" : "no read PIN descriptor supplied.\n",
             LEVEL, 0);
    logTrace(this, "Ctor",
             given(m_updatePin) ? "update PIN descriptor supplied.\n" : "no update PIN descriptor supplied.\n", LEVEL,
             0);
}

// The card is read only when the slot exists but has no value; if the read fails, the entry
// without value is returned.
CK_ATTRIBUTE* PKCS11SCardInfobox::get(CK_ATTRIBUTE_TYPE type) {
    static const char* const M = "get";
    logTracef(this, M, LEVEL, 0, "Type: 0x%08x.\n", static_cast<unsigned>(type));
    CK_ATTRIBUTE* entry = PKCS11Object::get(type);
    if (entry != nullptr && attributeValueUnknown(entry)) {
        logTracef(this, M, LEVEL, 0, "reading %s.\n", kindName());
        // Fetched again because the read stores through set, which may replace the entry.
        if (readRange(type)) entry = PKCS11Object::get(type);
    }
    traceRequestedValue(this, entry, "Logging Buffer too small.\n", LEVEL);
    return entry;
}

int PKCS11SCardInfobox::commitValue(const CK_ATTRIBUTE* attribute) {
    static const char* const M = "set";
    if (attribute == nullptr) return 0;
    if (objectTraceWanted(LEVEL)) {
        std::string hex;
        if (traceableValue(attribute, &hex)) logTracef(this, M, LEVEL, 0, "Value: %s.\n", hex.c_str());
        else logTrace(this, M, "Logging Buffer too small.\n", LEVEL, 0);
    }
    // writeRange writes the CKA_VALUE kept on the object (found with find), not `attribute`, so
    // the caller must have stored the new value first.
    if (attribute->type != CKA_VALUE || attribute->pValue == nullptr || attributeValueUnknown(attribute)) return 0;
    logTracef(this, M, LEVEL, 0, "writing %s.\n", kindName());
    if (!given(m_updatePin)) {
        logTracef(this, M, 0, 0, "error: %s is read only.\n", kindName());
        return 0;
    }
    return writeRange() ? 1 : 0;
}

std::string PKCS11SCardInfobox::cardNumber() { return m_card == nullptr ? std::string() : m_card->getCardNumber(); }

CardResult PKCS11SCardInfobox::select() {
    // An application identifier wins over a DF; with neither, the card stays where it is.
    if (!m_application.empty()) return m_card->changeDirectory(m_application);
    if (!m_dedicatedFile.empty()) return m_card->changeDF(m_dedicatedFile);
    return CARD_OK;
}

bool PKCS11SCardInfobox::makeSureVerified(const PinDescriptor& pin) {
    static const char* const M = "makeSureVerified";
    // Nothing to do when the card reports this PIN reference as already verified.
    if (m_card->isLoggedin() == pin[PinDescriptor::Reference]) return true;
    m_card->clearLoginState();
    const std::string number = cardNumber();
    // The default and the stored PIN may be out of date: each is sent only while the
    // card's retry counter for the PIN is at its maximum.
    UnattendedVerify unattended(m_card, pin);
    std::string value = defaultPinOf(pin);
    WipePinOnExit wipe(value);
    // The default is sent only when the descriptor has one, the user value is not "No", this
    // process has not seen it refused, and the retry counter allows an unattended try.
    if (!value.empty() && defaultPinWanted(number) && unattended.allowed(this, M)) {
        const CardResult r = m_card->performVerification(pin, value);
        if (r == CARD_OK) return true;
        // Any error other than a wrong PIN ends here without asking the card holder, and is kept
        // as the last card error.
        if (!isWrongPin(r)) {
            logTracef(this, M, 0, 0, "default PIN verification failed: 0x%08x.\n", static_cast<unsigned>(r));
            setLastCardError(r);
            return false;
        }
        logTrace(this, M, "default PIN refused by the card.\n", 0, 0);
        unattended.refused();
        noteDefaultPin(this, number, false);
    }
    wipePin(value);
    // The stored PIN is looked up by card number and PIN reference; a refused one is removed so it
    // is not sent again.
    if (m_pinStore.get(number, &value, pin[PinDescriptor::Reference]) == CKR_OK && unattended.allowed(this, M)) {
        if (m_card->performVerification(pin, value) == CARD_OK) return true;
        logTrace(this, M, "stored PIN refused by the card; removed.\n", 0, 0);
        unattended.refused();
        m_pinStore.clear(number);
    }
    wipePin(value);
    // Only now the card holder is asked: the PIN pad takes it, else the PIN dialog.
    CardResult r = CARD_OK;
    CCardReaderLink* reader = m_card->getReader();
    // With no reader, or with a reader that verifies on its PIN pad, value stays empty and
    // performVerification gets the empty string.
    if (reader != nullptr && !reader->isVerifySecure()) r = reader->getSoftwarePin(pin, value);
    if (r == CARD_OK) r = m_card->performVerification(pin, value);
    if (r != CARD_OK) {
        logTracef(this, M, 0, 0, "PIN verification failed: 0x%08x.\n", static_cast<unsigned>(r));
        setLastCardError(r);
        return false;
    }
    return true;
}

bool PKCS11SCardInfobox::withFile(const PinDescriptor& pin, const std::function<bool(int32_t)>& access) {
    static const char* const M = "access";
    if (m_card == nullptr) return false;
    // The transaction object lives until return, so selection, verification, open and access all
    // happen inside one transaction.
    CardTransaction transaction(m_card);
    if (!transaction.ok() || select() != CARD_OK) {
        logTrace(this, M, "error selecting the application.\n", 0, 0);
        return false;
    }
    // A descriptor with reference 0 needs no verification.
    if (given(pin) && !makeSureVerified(pin)) return false;
    const int32_t handle = m_card->open(m_file);
    if (handle < 0) {
        logTrace(this, M, "error opening the file.\n", 0, 0);
        return false;
    }
    // A failed seek skips `access`; the handle is closed either way.
    const bool ok = m_card->seek(handle, m_offset) == CARD_OK && access(handle);
    m_card->close(handle);
    return ok;
}

bool PKCS11SCardInfobox::readRange(CK_ATTRIBUTE_TYPE type) {
    CBuffer bytes;
    const bool ok = withFile(m_readPin, [&](int32_t handle) {
        const int32_t got = m_card->read(handle, bytes, m_length);
        // With m_length 0 any count of bytes is taken; otherwise exactly m_length bytes must come
        // back.
        return got >= 0 && (m_length == 0 || got == m_length);
    });
    if (!ok) {
        logTracef(this, "read", 0, 0, "error reading %s.\n", kindName());
        return false;
    }
    // The first read of a whole-file range fixes its length for later accesses: a 300-byte file
    // sets m_length to 300.
    if (m_length == 0) m_length = static_cast<int32_t>(bytes.size());
    // The bytes are stored under the attribute that was asked for.
    return set(type, bytes.data(), static_cast<CK_ULONG>(bytes.size())) != 0;
}

bool PKCS11SCardInfobox::writeRange() {
    const CK_ATTRIBUTE* value = find(CKA_VALUE);
    if (value == nullptr || value->pValue == nullptr || attributeValueUnknown(value)) return false;
    // Only ulValueLen bytes are written, which may be fewer than m_length.
    const CBuffer data(static_cast<const uint8_t*>(value->pValue), value->ulValueLen);
    const bool ok = withFile(m_updatePin, [&](int32_t handle) {
        return m_card->write(handle, data) == static_cast<int32_t>(data.size());
    });
    if (!ok) logTracef(this, "write", 0, 0, "error writing %s.\n", kindName());
    return ok;
}

CK_RV PKCS11SCardInfobox::changeUpdatePIN(bool allowed, bool secure) {
    static const char* const M = "changeUpdatePIN";
    logTrace(this, M, "started.\n", LEVEL, TRACE_ENTER);
    CK_RV rv = CKR_FUNCTION_FAILED;
    std::string oldPin;
    std::string newPin;
    WipePinOnExit wipeOld(oldPin);
    WipePinOnExit wipeNew(newPin);
    CardResult r = m_card == nullptr ? CARD_E_BAD_ARGUMENT : CARD_OK;
    CCardReaderLink* reader = m_card == nullptr ? nullptr : m_card->getReader();
    // The PIN pad is used only when a reader exists and the slot is both secure and allowed to use
    // it; otherwise the reader's dialog asks for the old and new PIN.
    const bool onPinPad = reader != nullptr && secure && allowed;
    // With no reader no dialog runs, and both PINs stay empty.
    if (r == CARD_OK && reader != nullptr && !onPinPad) r = reader->getSoftwareModifyPin(m_updatePin, oldPin, newPin);
    if (r == CARD_OK) {
        CardTransaction transaction(m_card);
        // A failed transaction passes its own result on.
        r = transaction.ok() ? select() : transaction.result();
        // On the PIN pad the slot's secure flag selects the PUK form of the change; typed
        // PINs always take the ordinary old-and-new form.
        if (r == CARD_OK) r = m_card->modifyVerification(m_updatePin, oldPin, newPin, onPinPad && secure);
        if (r == CARD_OK) {
            const std::string number = cardNumber();
            // Tells the PIN store that the PIN changed for this card number and reference.
            m_pinStore.pinChanged(number, m_updatePin[PinDescriptor::Reference]);
            std::string fixed = defaultPinOf(m_updatePin);
            WipePinOnExit wipeFixed(fixed);
            UnattendedVerify unattended(m_card, m_updatePin);
            if (!fixed.empty() && unattended.allowed(this, M)) {
                // The login state is reset so that the default PIN is really sent; the result
                // records whether it still works.
                m_card->clearLoginState();
                noteDefaultPin(this, number, m_card->performVerification(m_updatePin, fixed) == CARD_OK);
            }
        }
    }
    // Cancelled dialogs map to CKR_FUNCTION_CANCELED, wrong PINs to CKR_PIN_INCORRECT and a
    // blocked PIN to CKR_PIN_LOCKED; anything else, including a missing card, stays
    // CKR_FUNCTION_FAILED.
    if (r == CARD_OK) rv = CKR_OK;
    else if (r == CARD_E_CANCELLED || r == CARD_E_NO_DIALOG || r == static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER))
        rv = CKR_FUNCTION_CANCELED;
    else if (isWrongPin(r)) rv = CKR_PIN_INCORRECT;
    else if (r == static_cast<CardResult>(SCARD_W_CHV_BLOCKED)) rv = CKR_PIN_LOCKED;
    logTracef(this, M, LEVEL, TRACE_LEAVE, "returns 0x%lx.\n", static_cast<unsigned long>(rv));
    return rv;
}

CK_RV PKCS11SCardInfobox::storeEncryptedPIN() {
    static const char* const M = "storeEncryptedPIN";
    logTrace(this, M, "started.\n", LEVEL, TRACE_ENTER);
    CK_RV rv = CKR_FUNCTION_FAILED;
    CCardReaderLink* reader = m_card == nullptr ? nullptr : m_card->getReader();
    if (reader != nullptr && select() == CARD_OK) {
        std::string pin;
        WipePinOnExit wipe(pin);
        const CardResult asked = reader->getSoftwarePin(m_updatePin, pin);
        // A cancelled dialog and an empty PIN both count as cancelled.
        if (asked != CARD_OK || pin.empty()) {
            rv = CKR_FUNCTION_CANCELED;
        } else {
            // Reset so that the card really checks the entered PIN before it is stored.
            m_card->clearLoginState();
            const CardResult r = m_card->verifyPIN(m_updatePin, pin, 0);
            if (r == CARD_OK) {
                rv = m_pinStore.store(cardNumber(), pin, m_updatePin[PinDescriptor::Reference]);
            } else if (r == static_cast<CardResult>(SCARD_W_CHV_BLOCKED)) {
                showPinErrorMessage(r);
                rv = CKR_PIN_LOCKED;
            } else if ((r & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE) {
                showPinErrorMessage(r);
                rv = CKR_PIN_INCORRECT;
            }
        }
    }
    logTracef(this, M, LEVEL, TRACE_LEAVE, "returns 0x%lx.\n", static_cast<unsigned long>(rv));
    return rv;
}

CK_RV PKCS11SCardInfobox::unblockUpdatePIN() {
    static const char* const M = "unblockUpdatePIN";
    logTrace(this, M, "started.\n", LEVEL, TRACE_ENTER);
    CK_RV rv = CKR_FUNCTION_FAILED;
    // Needs a card and a successful selection; the PUK dialog then does the unblocking.
    if (m_card != nullptr && select() == CARD_OK) rv = unblockWithPukDialog(this, M, m_card, m_updatePin);
    logTracef(this, M, LEVEL, TRACE_LEAVE, "returns 0x%lx.\n", static_cast<unsigned long>(rv));
    return rv;
}
