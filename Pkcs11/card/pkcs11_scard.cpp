// CPKCS11SCard: construction, references, the PIN routes through the reader, the
// identity check and the result mapping of PIN commands.
#include "card/pkcs11_scard.h"

#include <winscard.h>

#include "card/capdu.h"
#include "card/card_reader_link.h"
#include "card/cicc.h"
#include "card/pin_block.h"
#include "card/raw_transmission.h"
#include "support/trace.h"

// Only traces the construction. Key and algorithm reference stay NO_REFERENCE until signInit
// stores real ones, and m_serial stays empty until something fills it.
CPKCS11SCard::CPKCS11SCard(CICC* connection, CCardReaderLink* reader, int32_t type, int32_t subType,
                           int32_t subSubType)
    : CSCard(connection, reader, type, subType, subSubType) {
    logTrace(this, "ctor", "started.\n", 3, 0);
}

// Traces `result` at `level` as the method's leave line and returns it unchanged, so callers can
// end with `return leave(name, r)`.
CardResult CPKCS11SCard::leave(const char* method, CardResult result, int level) {
    logTracef(this, method, level, TRACE_LEAVE, "returned: 0x%x.\n", result);
    return result;
}

// CARD_E_PIN_LENGTH and CARD_E_PIN_CHARACTERS each get their own text, and any other reason gets
// the block-length text. Only the reason is traced, at level 0, so the trace line never holds the
// PIN.
CardResult CPKCS11SCard::refusePin(const char* method, CardResult reason) {
    const char* why = reason == CARD_E_PIN_LENGTH       ? "PIN refused: longer than its PIN block holds.\n"
                      : reason == CARD_E_PIN_CHARACTERS ? "PIN refused: a character outside the PIN's alphabet.\n"
                                                        : "PIN refused: the PIN descriptor's block length is not usable.\n";
    logTrace(this, method, why, 0, 0);
    return reason;
}

// Sends nothing. signNormal and signSSL read both values back through keyReference() and
// algorithmReference() when they build the CRT, so a signature made before any signInit uses
// NO_REFERENCE for both.
CardResult CPKCS11SCard::signInit(uint32_t keyReference, uint32_t algorithmReference) {
    logTracef(this, "signInit", 3, TRACE_ENTER, "kid=0x%x, ar=0x%x. started.\n", keyReference, algorithmReference);
    m_keyReference = keyReference;
    m_algorithmReference = algorithmReference;
    return leave("signInit", CARD_OK);
}

CardResult CPKCS11SCard::performVerification(const PinDescriptor& pin, const std::string& value) {
    logTrace(this, "CPKCS11SCard::performVerification", "started.\n", 4, TRACE_ENTER);
    // Without a reader nothing is sent and the result is CARD_E_BAD_ARGUMENT. Otherwise the
    // reader's result is passed through unchanged.
    const CardResult r = getReader() == nullptr ? CARD_E_BAD_ARGUMENT : getReader()->performVerification(pin, value);
    return leave("CPKCS11SCard::performVerification", r, 4);
}

CardResult CPKCS11SCard::modifyVerification(const PinDescriptor& pin, const std::string& oldPin,
                                            const std::string& newPin, bool usePuk) {
    logTrace(this, "CPKCS11SCard", "started.\n", 3, TRACE_ENTER);
    // Same rule as performVerification: without a reader the result is CARD_E_BAD_ARGUMENT and no
    // command is sent.
    const CardResult r = getReader() == nullptr
                             ? CARD_E_BAD_ARGUMENT
                             : getReader()->modifyVerification(pin, oldPin, newPin, usePuk);
    return leave("CPKCS11SCard", r);
}

CPKCS11SCard::PinTries CPKCS11SCard::queryPinTries(const PinDescriptor& pin) {
    CApdu apdu(0x00, 0x20, 0x00, pin.reference());
    // exchange is used rather than command because command would turn every status word other than
    // 9000 into an error, and here the status word itself is the answer.
    const CardResult r = exchange(apdu);
    PinTries tries;
    const char* state = "unknown";
    if (r == CARD_OK && apdu.SW == 0x9000) {
        tries.state = PinTries::State::Verified;
        state = "verified";
    } else if (r == CARD_OK && (apdu.SW & 0xFFF0) == 0x63C0) {
        tries.state = PinTries::State::Left;
        tries.left = static_cast<uint8_t>(apdu.SW & 0x0F);
        state = "tries left";
    } else if (r == CARD_OK && apdu.SW == 0x6983) {
        tries.state = PinTries::State::Blocked;
        state = "blocked";
    }
    logTracef(this, "queryPinTries", 3, 0, "PIN 0x%02x: %s (0x%x, SW %04x).\n", pin.reference(), state, r,
              static_cast<unsigned>(apdu.SW & 0xFFFF));
    return tries;
}

// Returns 3 for every descriptor. Card types that count differently override it.
uint8_t CPKCS11SCard::maxPinTries(const PinDescriptor&) const { return 3; }

CardResult CPKCS11SCard::getKeyLength(const CAID&, uint32_t, uint32_t&) { return CARD_E_BAD_ARGUMENT; }

// Because this always fails, is() on a class that does not override getSerial always reports
// SCARD_W_REMOVED_CARD.
CardResult CPKCS11SCard::getSerial(CBuffer&) { return static_cast<CardResult>(SCARD_E_CARD_UNSUPPORTED); }

bool CPKCS11SCard::getCustomerNumber(CBuffer&) const { return false; }

CardResult CPKCS11SCard::is() {
    // Checked before any command, because the raw commands may have left the card anywhere and the
    // serial read must not disturb it.
    if (rawTransmissionActive()) {
        logTrace(this, "is", "started. returns SCARD_S_SUCCESS for test\n", 3, 0);
        return CARD_OK;
    }
    logTrace(this, "is", "started.\n", 3, TRACE_ENTER);
    CBuffer current;
    // The serial is read in a transaction of its own: a card that another application
    // holds is busy, not gone, and is reported so (the token stays).
    CardResult r = BeginTransaction();
    if (r != CARD_OK) {
        // EndTransaction runs even after a failed begin, as the transaction rule in CSCard
        // requires. The begin's own error is returned rather than removed-card, so a busy card
        // keeps its token.
        EndTransaction();
        logTracef(this, "is", 3, TRACE_LEAVE, "Result: 0x%x.\n", r);
        return r;
    }
    r = getSerial(current);
    // The transaction is ended before the comparison, so the card is held only for the read
    // itself.
    EndTransaction();
    if (r != CARD_OK) {
        // Any failure to read the serial counts as a changed card, in the same way as a serial
        // that differs from m_serial.
        r = static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    } else if (!(current == m_serial)) {
        logTrace(this, "is", "serial number check failed.\n", 3, 0);
        logTracef(this, "is", 3, 0, "desired serial was %s.\n", m_serial.toHex().c_str());
        logTracef(this, "is", 3, 0, "actual serial is %s.\n", current.toHex().c_str());
        r = static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    }
    logTracef(this, "is", 3, TRACE_LEAVE, "Result: 0x%x.\n", r);
    return r;
}

CardResult CPKCS11SCard::pinCommand(CApdu& apdu) {
    const CardResult r = exchange(apdu);
    // Transport errors from exchange come back unchanged, before any status word is looked at.
    if (r != CARD_OK) return r;
    if (apdu.SW == 0x9000) {
        // A PIN (or PUK) accepted: the card is in a verified state that this module set
        // up and must end again (logout). A status query without data verifies nothing.
        if (apdu.hasData && !apdu.data.empty() && getReader() != nullptr) getReader()->noteCardVerified();
        return CARD_OK;
    }
    // The low nibble is the tries left. For example, SW 63C1 gives CARD_WRONG_PIN_BASE | 1.
    if ((apdu.SW & 0xFFF0) == 0x63C0) return CARD_WRONG_PIN_BASE | static_cast<CardResult>(apdu.SW & 0x0F);
    if (apdu.SW == 0x6983) return static_cast<CardResult>(SCARD_W_CHV_BLOCKED);
    // Any other status word becomes the generic SW error, as statusOf gives it.
    return cardSwError(apdu.SW);
}

CardResult CPKCS11SCard::commandWithData(CApdu& apdu, CBuffer& out) {
    const CardResult r = command(apdu);
    // `out` is filled only on CARD_OK. After a failure it keeps whatever it held before.
    if (r == CARD_OK) out.assign(apdu.response.data(), apdu.response.size());
    return r;
}

CardResult CPKCS11SCard::beginSigningTransaction() {
    if (getConnection() != nullptr) {
        // Goes to the connection directly, with true where CSCard::BeginTransaction passes false.
        // Without a connection, no transaction is begun, but the application select below still
        // runs.
        const CardResult begun = getConnection()->BeginTransaction(true);
        if (begun != CARD_OK) return leave("beginSigningTransaction", begun, 0);
    }
    // If this select fails, the transaction begun above stays open. SigningScope's destructor ends
    // it, because it runs whatever result() holds.
    return changeDirectory(m_signingApplication);
}

void CPKCS11SCard::endSigningTransaction() {
    // Uses the same flag, true, as beginSigningTransaction, so the transaction it ends is the one
    // that function began.
    if (getConnection() != nullptr) getConnection()->EndTransaction(true);
}

CPKCS11SCard::SigningScope::~SigningScope() {
    // Runs on every way out of the scope, exceptions included. It ends the transaction first, then
    // wipes the caller's PIN string, which the scope holds by reference.
    m_card.endSigningTransaction();
    wipePin(m_pin);
}
