// CPKCS11SCard: the generic signing flow and its two forms (PSO COMPUTE DIGITAL
// SIGNATURE after MSE SET B6, and INTERNAL AUTHENTICATE after MSE SET A4).
#include <winscard.h>

#include "card/auto_pin.h"
#include "card/capdu.h"
#include "card/card_reader_link.h"
#include "card/card_types.h"
#include "card/pkcs11_scard.h"
#include "support/trace.h"

namespace {

// Returns a copy of `a` with `b` appended, so that the DigestInfo prefix comes before the hash.
// For example, a 3-byte prefix and a 20-byte hash give 23 bytes.
CBuffer concat(const CBuffer& a, const CBuffer& b) {
    CBuffer out = a;
    out.append(b.data(), b.size());
    return out;
}
}  // namespace

// Chooses the PIN in this order. The automatic PIN wins if it is on. Otherwise the software PIN is
// asked for when the reader has no secure verification. Otherwise `value` stays empty, and
// performVerification then sends it to the keypad. With no reader at all the result is still
// CARD_OK, but performVerification later gives CARD_E_BAD_ARGUMENT.
CardResult CPKCS11SCard::signaturePin(const PinDescriptor& pin, std::string& value, bool traceAuto) {
    value.clear();
    if (autoPinEntryOn()) {
        if (traceAuto)
            logTrace(this, "sign", "UseAutoPinEntry.\n", 3, 0);
        value = autoPinValue();
        return CARD_OK;
    }
    CCardReaderLink* reader = getReader();
    if (reader != nullptr && !reader->isVerifySecure())
        return reader->getSoftwarePin(pin, value);
    return CARD_OK;
}

CardResult CPKCS11SCard::sign(const PinDescriptor& pin, const CBuffer& prefix, const CBuffer& hash,
                              CBuffer& out) {
    logTrace(this, "sign", "started.\n", 3, TRACE_ENTER);
    logTracef(this, "sign", 3, 0, "iCardType: %d  SubCardType: %d  PinDesc: %d\n", getType(), getSubType(),
              static_cast<int>(pin[PinDescriptor::Kind]));
    std::string value;
    CardResult r = signaturePin(pin, value, true);
    if (r != CARD_OK) {
        // Wiped here because no SigningScope exists yet on this path. On every later path the
        // scope wipes it.
        wipePin(value);
        return leave("sign", r);
    }
    {
        SigningScope scope(*this, value);
        r = scope.result();
        if (r != CARD_OK) {
            // nothing of the signature was sent
        } else if (pin.signsInAuthenticationForm()) {
            r = signSSL(pin, concat(prefix, hash), value, out);
        } else if (getType() == TESMAR_ECA && getSubType() == ECA_SUBTYPE_SECOND_ATR &&
                   pin[PinDescriptor::Kind] == 6) {
            logTrace(this, "sign", "add digest info -> eCardG3, DEC.\n", 3, 0);
            r = signNormal(pin, concat(prefix, hash), value, out);
        } else {
            r = signNormal(pin, hash, value, out);
        }
    }
    return leave("sign", r);
}

bool CPKCS11SCard::signsRawRsa(const PinDescriptor&) const {
    return false;
}

// Clears `out` and sends no command.
CardResult CPKCS11SCard::signRaw(const PinDescriptor&, const CBuffer&, CBuffer& out) {
    out.clear();
    logTrace(this, "signRaw", "the card computes no raw RSA with this key.\n", 0, 0);
    return CARD_E_BAD_ARGUMENT;
}

CardResult CPKCS11SCard::signNormal(const PinDescriptor& pin, const CBuffer& hash, const std::string& value,
                                    CBuffer& out) {
    logTrace(this, "signNormal", "started.\n", 3, TRACE_ENTER);
    // Each step runs only while the previous one gave CARD_OK, and the first failure is the
    // result. The PIN is verified after PSO HASH and before the MSE SET that names the key.
    CardResult r = restoreMSE();
    if (r == CARD_OK)
        r = PutHash(hash);
    if (r == CARD_OK)
        r = performVerification(pin, value);
    CBuffer crt;
    if (r == CARD_OK)
        r = buildCRT(keyReference(), algorithmReference(), crt, 0x84);
    if (r == CARD_OK)
        r = putMSE(crt, getType() == TESMAR_ECA ? 0x41 : 0x81, 0xB6);
    if (r == CARD_OK) {
        CApdu pso(0x00, 0x2A, 0x9E, 0x9A, 0x00);
        // The hash goes into the PSO command only when hashInCDS is set. Otherwise the card has it
        // only from the PutHash step.
        if (hashInCDS())
            pso.withData(hash.bytes());
        r = commandWithData(pso, out);
    }
    return leave("signNormal", r);
}

CardResult CPKCS11SCard::signSSL(const PinDescriptor& pin, const CBuffer& data, const std::string& value,
                                 CBuffer& out) {
    if (objectTraceWanted(3))
        logTracef(this, "signSSL", 3, TRACE_ENTER, "started. hash:%s\n", data.toHex().c_str());
    // When the card is already logged in, no verification is sent and `value` goes unused.
    CardResult r = isLoggedin() != 0 ? CARD_OK : performVerification(pin, value);
    CBuffer crt;
    if (r == CARD_OK)
        r = buildCRT(keyReference(), algorithmReference(), crt, 0x84);
    if (r == CARD_OK)
        r = putMSE(crt, 0x41, 0xA4);
    if (r == CARD_OK) {
        // INTERNAL AUTHENTICATE with P1 0x10 and Le 0x00. The data is the prefix and hash that
        // sign joined.
        CApdu auth(0x00, 0x88, 0x10, 0x00, 0x00);
        auth.withData(data.bytes());
        r = commandWithData(auth, out);
    }
    return leave("signSSL", r);
}
