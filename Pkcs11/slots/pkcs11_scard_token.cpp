#include "slots/pkcs11_scard_token.h"

#include <strings.h>
#include <winscard.h>

#include <algorithm>
#include <string>

#include "card/card_reader_link.h"
#include "card/card_transaction.h"
#include "card/card_types.h"
#include "card/pin_block.h"
#include "card/pkcs11_scard.h"
#include "slots/token_mechanisms.h"
#include "support/answer_forms.h"
#include "support/automatic_mode.h"
#include "support/buffer.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {

constexpr int LEVEL = 3;
constexpr size_t CHALLENGE_LENGTH = 8;
constexpr size_t SERIAL_FIELD = 16;
constexpr size_t LABEL_FIELD = 32;
// Far beyond the longest PIN block of any card; a longer PIN is not copied at all.
constexpr CK_ULONG MAX_PIN_LENGTH = 64;

// A text value of the user store, else of the machine store; false when neither has it
// (or the configuration cannot be read).
bool userOrMachineText(const char* name, std::string* value) {
    try {
        CKonfigurator* configurator = getKonfigurator();
        if (getConfiguration(configurator, SECTION_USER, {cfgKey(name), cfgText(value)}) == 0)
            return true;
        return getConfiguration(configurator, SECTION_MACHINE, {cfgKey(name), cfgText(value)}) == 0;
    } catch (const Vex::CException&) {
        return false;
    }
}

// Whether the user or machine value `name` equals `expected`, ignoring case.
bool configuredAs(const char* name, const char* expected) {
    std::string value;
    return userOrMachineText(name, &value) && strcasecmp(value.c_str(), expected) == 0;
}

struct TypeNames {
    const char* traceLine;
    const char* label;
};

TypeNames namesOf(int32_t type) {
    switch (type) {
        case TESMAR_QRT:
            return {"cardtype is TESMAR_QRT.\n", "Tesmar QRT"};
        case TESMAR_EPA:
            return {"cardtype is TESMAR_EPA.\n", "Tesmar premium a"};
        case TESMAR_ECA:
            return {"cardtype is TESMAR_ECA.\n", "Tesmar premium e"};
        case TESMAR_COS:
            return {"cardtype is TESMAR_COS.\n", ""};
        case TESMAR_ACOSID:
            return {"cardtype is TESMAR_ACOSID.\n", ""};
        default:
            return {nullptr, ""};
    }
}

const char* modelOf(int32_t type, int32_t subType, int32_t version) {
    switch (type) {
        case TESMAR_QRT:
            return "ACOS EMV-A01";
        case TESMAR_EPA:
            if (subType == EPA_SUBTYPE_FIRST)
                return "ACOS EMV-A03";
            return subType == EPA_SUBTYPE_NEWER ? "ACOS EMV-A04" : "unbekannt";
        case TESMAR_ECA:
            if (subType == ECA_SUBTYPE_FIRST_ATR)
                return "Starcos SPK 3.1";
            // Subtype 3: versions the card recognition does not know leave the model blank.
            if (subType == ECA_SUBTYPE_SECOND_ATR)
                return version == 0 ? "Starcos SPK 3.4" : version == 1 ? "Starcos SPK 3.4+" : "";
            if (subType == ECARDG4_SUBTYPE)
                return "ATOS 5.3";
            return "unbekannt";
        case TESMAR_COS:
            return "CardOS 5.3";
        case TESMAR_ACOSID:
            return "ACOS-ID 2.0";
        default:
            return "";
    }
}

// The label of a card whose profile gives it none: model and serial number, so that two
// cards of one type show apart. A text too long for the field keeps the model and the
// end of the serial number, where serial numbers differ.
std::string labelFromCard(const std::string& model, const std::string& serial) {
    if (serial.empty())
        return model;
    if (model.empty())
        return serial.size() > LABEL_FIELD ? serial.substr(serial.size() - LABEL_FIELD) : serial;
    const size_t room = LABEL_FIELD > model.size() + 1 ? LABEL_FIELD - model.size() - 1 : 0;
    if (room == 0)
        return model.substr(0, LABEL_FIELD);
    return model + " " + (serial.size() > room ? serial.substr(serial.size() - room) : serial);
}

bool isWrongPin(CardResult result) {
    return (result >= CARD_WRONG_PIN_BASE && result <= (CARD_WRONG_PIN_BASE | 0x0Fu)) ||
           result == static_cast<CardResult>(SCARD_W_WRONG_CHV);
}

}  // namespace

PKCS11SCardToken::PKCS11SCardToken(CPKCS11SCard* card, bool pinPad) : m_card(card) {
    CK_FLAGS flags = CKF_RNG | CKF_TOKEN_INITIALIZED | CKF_SECONDARY_AUTHENTICATION;
    if (pinPad)
        flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    // Applications log the user in with C_Login and give it the PIN (or, on a PIN pad
    // reader, a null PIN typed on the pad); the classic form leaves the login to the
    // module's own prompts.
    if (answerForms().loginRequired)
        flags |= CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
    setTokenInfo("", "", "Unbekannt", flags, 8, 4);

    m_automaticMode = isAutomaticMode();
    if (m_automaticMode) {
        m_signatureVisible = true;
        m_encryptionVisible = true;
    } else {
        m_signatureVisible = configuredAs("SigCert", "Yes");
        m_encryptionVisible = !configuredAs("EncCert", "No");
    }
    if (m_card == nullptr)
        return;
    addCardMechanisms(*this, m_card->getType(), m_card->getSubType(), m_automaticMode, m_signatureVisible);
    fillLabelAndModel();
    buildObjects();
}

PKCS11SCardToken::~PKCS11SCardToken() = default;

void PKCS11SCardToken::fillLabelAndModel() {
    CK_TOKEN_INFO& info = mutableTokenInfo();
    const int32_t type = m_card->getType();
    const TypeNames names = namesOf(type);
    if (names.traceLine != nullptr)
        logTrace(this, "PKCS11SCardToken", names.traceLine, LEVEL, 0);
    const std::string model = modelOf(type, m_card->getSubType(), m_card->getSubSubType());
    const std::string serial = m_card->serial().toHex();
    const bool blankLabel = names.label[0] == '\0';
    padTokenText(
        info.label, sizeof(info.label),
        blankLabel && answerForms().labelFromCard ? labelFromCard(model, serial).c_str() : names.label);
    padTokenText(info.model, sizeof(info.model), model.c_str());
    if (type == TESMAR_QRT || type == TESMAR_EPA || type == TESMAR_ECA)
        m_card->appendToDisplayName(names.label);
    if (!serial.empty())
        padTokenText(info.serialNumber, sizeof(info.serialNumber), serial.substr(0, SERIAL_FIELD).c_str());
}

uint32_t PKCS11SCardToken::isCard(CPKCS11SCard* card) {
    if (card != nullptr && card != m_card)
        return TOKEN_NOT_PRESENT;
    if (m_card == nullptr)
        return TOKEN_NOT_PRESENT;
    const CardResult checked = m_card->is();
    if (checked == CARD_OK)
        return 0;
    // Held by another application beyond the wait: still this card, only busy.
    if (checked == static_cast<CardResult>(SCARD_E_SHARING_VIOLATION))
        return checked;
    return TOKEN_NOT_PRESENT;
}

uint32_t PKCS11SCardToken::generateRandom(CBuffer& buffer) {
    const size_t wanted = buffer.size();
    buffer.clear();
    if (wanted < CHALLENGE_LENGTH)
        return CARD_E_BAD_ARGUMENT;
    if (m_card == nullptr)
        return CARD_E_BAD_ARGUMENT;
    size_t challenges = wanted / CHALLENGE_LENGTH + (wanted % CHALLENGE_LENGTH != 0 ? 1 : 0);
    for (; challenges > 0; --challenges) {
        CBuffer challenge;
        const CardResult result = m_card->getChallenge(challenge);
        if (result != CARD_OK)
            return result;
        // Eight bytes of each answer (a card may hand out more than it was asked for).
        const size_t take = std::min({challenge.size(), CHALLENGE_LENGTH, wanted - buffer.size()});
        buffer.append(challenge.data(), take);
    }
    return 0;
}

CK_RV PKCS11SCardToken::login(const CK_UTF8CHAR* pin, CK_ULONG pinLength) {
    static const char* const M = "login";
    logTrace(this, M, "started.\n", LEVEL, 0);
    if (m_card == nullptr)
        return CKR_DEVICE_ERROR;
    CCardReaderLink* reader = m_card->getReader();
    std::string value;
    WipePinOnExit wipe(value);
    const bool fromCaller = pin != nullptr && pinLength > 0;
    if (fromCaller && pinLength > MAX_PIN_LENGTH) {
        logTrace(this, M, "PIN refused: longer than any card takes.\n", LEVEL, 0);
        return CKR_PIN_LEN_RANGE;
    }
    // A PIN shorter than the card's minimum is refused before any card command: the card
    // would answer with an error that costs nothing but tells the caller nothing either.
    if (fromCaller && pinLength < m_tokenPin[PinDescriptor::MinLength]) {
        logTracef(this, M, LEVEL, 0, "PIN refused: shorter than %u characters.\n",
                  static_cast<unsigned>(m_tokenPin[PinDescriptor::MinLength]));
        return CKR_PIN_LEN_RANGE;
    }
    if (fromCaller) {
        value.assign(reinterpret_cast<const char*>(pin), pinLength);
    } else if (reader != nullptr && !reader->isVerifySecure()) {
        const CardResult asked = reader->getSoftwarePin(m_tokenPin, value);
        if (asked != CARD_OK || value.empty()) {
            logTracef(this, M, LEVEL, 0, "no PIN entered: 0x%x.\n", static_cast<unsigned>(asked));
            wipePin(value);
            // No dialog could ask at all: the caller is told the login was not made,
            // not that it failed.
            return asked == CARD_E_NO_DIALOG ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
        }
    }
    return verify(value, fromCaller);
}

CK_RV PKCS11SCardToken::verify(const std::string& pin, bool fromCaller) {
    static const char* const M = "login";
    CCardReaderLink* reader = m_card->getReader();
    m_card->clearLoginState();
    if (reader != nullptr)
        reader->clearPINCache();
    // The SELECT and the VERIFY in one transaction: another application must not move
    // the card out of the application in between.
    CardTransaction transaction(m_card);
    if (!transaction.ok() || m_card->changeDirectory(m_tokenApplication) != CARD_OK) {
        logTrace(this, M, "ended (CKR_DEVICE_ERROR)\n", LEVEL, 0);
        return CKR_DEVICE_ERROR;
    }
    const CardResult result = pin.empty() ? m_card->performVerification(m_tokenPin, std::string())
                                          : m_card->verifyPIN(m_tokenPin, pin, 0x00);
    if (result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED)) {
        logTrace(this, M, "ended (CKR_PIN_LOCKED)\n", LEVEL, 0);
        return CKR_PIN_LOCKED;
    }
    if (isWrongPin(result)) {
        logTrace(this, M, "ended (CKR_PIN_INCORRECT)\n", LEVEL, 0);
        return CKR_PIN_INCORRECT;
    }
    // Refused by the card layer before any command, so no try was spent.
    if (result == CARD_E_PIN_LENGTH) {
        logTrace(this, M, "ended (CKR_PIN_LEN_RANGE)\n", LEVEL, 0);
        return CKR_PIN_LEN_RANGE;
    }
    if (result == CARD_E_PIN_CHARACTERS) {
        logTrace(this, M, "ended (CKR_PIN_INVALID)\n", LEVEL, 0);
        return CKR_PIN_INVALID;
    }
    if (result != CARD_OK) {
        logTracef(this, M, LEVEL, 0, "card result 0x%x.\n", static_cast<unsigned>(result));
        logTrace(this, M, "ended (CKR_DEVICE_ERROR)\n", LEVEL, 0);
        return CKR_DEVICE_ERROR;
    }
    m_card->setLoginState(m_tokenPin[PinDescriptor::Reference], m_tokenApplication, m_tokenFile);
    if (fromCaller && reader != nullptr) {
        logTrace(this, M, "setPINCache.\n", LEVEL, 0);
        reader->setPINCache(reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
    }
    logTrace(this, M, "ended.\n", LEVEL, 0);
    return CKR_OK;
}

CK_RV PKCS11SCardToken::endLogin() {
    // The card is reset (when this module verified a PIN on it) rather than selected back
    // into the token application as a logout does: a SELECT would be lost in the reset.
    if (m_card == nullptr)
        return CKR_OK;
    m_card->clearLoginState();
    if (CCardReaderLink* reader = m_card->getReader()) {
        const CardResult ended = reader->endCardVerification();
        if (ended != CARD_OK)
            logTracef(this, "endLogin", 0, 0, "card verification not ended: 0x%x.\n", ended);
    }
    return CKR_OK;
}

CK_RV PKCS11SCardToken::logout() {
    if (m_card == nullptr)
        return CKR_OK;
    m_card->changeDirectory(m_tokenApplication);
    m_card->clearLoginState();
    if (CCardReaderLink* reader = m_card->getReader())
        reader->clearPINCache();
    return CKR_OK;
}
