// CPKCS11SCard_TesmarCOS: signing. The signature PIN signs the bare hash in SicSig with
// the application's environment; the card PIN signs the whole DigestInfo in GewSig
// after MSE SET with the fixed template; the authentication form uses INTERNAL
// AUTHENTICATE.
#include "card/capdu.h"
#include "card/scard_tesmar_cos.h"
#include "support/trace.h"


CardResult CPKCS11SCard_TesmarCOS::sign(const PinDescriptor& pin, const CBuffer& prefix, const CBuffer& hash,
                                        CBuffer& out) {
    logTrace(this, "sign", "started.\n", 3, TRACE_ENTER);
    logTracef(this, "sign", 3, 0, "iCardType: %d  SubCardType: %d  PinDesc: %d\n", getType(), getSubType(),
              static_cast<int>(pin[PinDescriptor::Kind]));
    std::string value;
    CardResult r = signaturePin(pin, value, false);
    if (r != CARD_OK) {
        wipePin(value);
        return leave("sign", r);
    }
    CBuffer digestInfo = prefix;
    digestInfo.append(hash.data(), hash.size());
    {
        SigningScope scope(*this, value);
        r = scope.result();
        if (r != CARD_OK) {
            // nothing of the signature was sent
        } else if (pin.signsInAuthenticationForm()) {
            r = signSSL(pin, digestInfo, value, out);
        } else if (pin[PinDescriptor::Kind] != 2) {
            r = signSicSig(pin, hash, value, out);
        } else {
            logTrace(this, "sign", cardPinTraceLine(), 3, 0);
            r = signENC(pin, digestInfo, value, out);
        }
    }
    return leave("sign", r);
}

CardResult CPKCS11SCard_TesmarCOS::selectApplication(const CAID& aid, bool withLe) {
    // The key's application was selected for this signature a moment ago (the key's
    // signInit) and a PIN verification does not leave it: a second SELECT would change
    // nothing on the card. A reset since then has made the place unknown.
    noteConnectionResets();
    if (location() == Location{Location::Kind::Application, aid.bytes()}) {
        logTrace(this, "selectApplication", "card is in the application already, no SELECT.\n", 4, 0);
        return CARD_OK;
    }
    return selectAID(aid, withLe ? 0x00 : -1);
}

CardResult CPKCS11SCard_TesmarCOS::setSignatureEnvironment(const uint8_t* crt, size_t length) {
    CApdu mse(0x00, 0x22, 0x41, 0xB6);
    mse.withData(crt, length);
    return command(mse);
}

CardResult CPKCS11SCard_TesmarCOS::pso(const CBuffer& data, int32_t le, CBuffer& out) {
    CApdu apdu(0x00, 0x2A, 0x9E, 0x9A, le);
    apdu.withData(data.bytes());
    return commandWithData(apdu, out);
}

CardResult CPKCS11SCard_TesmarCOS::signSicSig(const PinDescriptor& pin, const CBuffer& hash,
                                              const std::string& value, CBuffer& out) {
    logTrace(this, "signNormal", "started.\n", 3, TRACE_ENTER);
    setHashInCDS(true);
    // Verified every time: the signature PIN is used up by one signature.
    CardResult r = performVerification(pin, value);
    if (r == CARD_OK) r = selectApplication(cos_card::sicSig(), true);
    if (r == CARD_OK) r = pso(hash, 0x00, out);
    return leave("signNormal", r);
}

CardResult CPKCS11SCard_TesmarCOS::signENC(const PinDescriptor& pin, const CBuffer& data,
                                           const std::string& value, CBuffer& out) {
    logTrace(this, "signENC", "started.\n", 3, TRACE_ENTER);
    setHashInCDS(true);
    CardResult r = isLoggedin() != 0 ? CARD_OK : performVerification(pin, value);
    if (r == CARD_OK) r = selectApplication(cos_card::gewSig(), true);
    const CBuffer crt = cos_card::fixedCrt();
    if (r == CARD_OK) r = setSignatureEnvironment(crt.data(), crt.size());
    if (r == CARD_OK) r = pso(data, 0x00, out);
    return leave("signNormal", r);
}

CardResult CPKCS11SCard_TesmarCOS::signSSL(const PinDescriptor& pin, const CBuffer& data,
                                           const std::string& value, CBuffer& out) {
    if (objectTraceWanted(3))
        logTracef(this, "signSSL", 3, TRACE_ENTER, "started. hash:%s\n", data.toHex().c_str());
    CardResult r = isLoggedin() != 0 ? CARD_OK : performVerification(pin, value);
    CBuffer crt;
    if (r == CARD_OK)
        r = buildCRT(keyReference(), algorithmReference(), crt, 0x84);
    if (r == CARD_OK)
        r = putMSE(crt, 0x41, 0xA4);
    if (r == CARD_OK) {
        CApdu auth(0x00, 0x88, 0x00, static_cast<uint8_t>(keyReference() & 0xFF), 0x00);
        auth.withData(data.bytes());
        r = commandWithData(auth, out);
    }
    return leave("signSSL", r);
}
