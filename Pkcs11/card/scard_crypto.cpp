// CSCard: GET CHALLENGE, MSE, PSO HASH / DECIPHER / ENCIPHER and the raw command exchange.
#include "card/capdu.h"
#include "card/card_reader_link.h"
#include "card/pin_block.h"
#include "card/scard.h"
#include "support/trace.h"

// Issues GET CHALLENGE with Le 00, so the card picks how many random bytes to return. The output
// is cleared first, so any failure leaves it empty rather than holding stale bytes.
CardResult CSCard::getChallenge(CBuffer& out) {
    logTrace(this, "CSCard::getChallenge", "started.\n", 3, TRACE_ENTER);
    out.clear();
    CApdu apdu(0x00, 0x84, 0x00, 0x00, 0x00);
    const CardResult r = command(apdu);
    if (r == CARD_OK) out.assign(apdu.response.data(), apdu.response.size());
    return traced("CSCard::getChallenge", r);
}

// Sends MANAGE SECURITY ENVIRONMENT with the caller's P1, P2 and data unchanged. The result of
// command is passed straight through, and no response data is kept.
CardResult CSCard::putMSE(const CBuffer& data, uint8_t p1, uint8_t p2) {
    logTrace(this, "CSCard::putMSE", "started.\n", 4, TRACE_ENTER);
    CApdu apdu(0x00, 0x22, p1, p2);
    apdu.withData(data.bytes());
    return traced("CSCard::putMSE", command(apdu), 4);
}

// Hands an already computed hash to the card with PERFORM SECURITY OPERATION. Nothing is read
// back, so the result is only the command status.
CardResult CSCard::PutHash(const CBuffer& hash) {
    logTrace(this, "CSCard::PutHash", "started.\n", 4, TRACE_ENTER);
    CApdu apdu(0x00, 0x2A, 0x90, 0x81);
    apdu.withData(hash.bytes());
    return traced("CSCard::PutHash", command(apdu), 4);
}

// Appends two tag-length-value elements: the caller's tag with a one-byte key reference, then tag
// 80 with a one-byte algorithm reference. Only the low byte of each 32-bit reference survives, so
// key reference 0x102 goes out as 02. It appends rather than replaces, so callers pass an empty
// buffer. It always returns CARD_OK.
CardResult CSCard::buildCRT(uint32_t keyReference, uint32_t algorithmReference, CBuffer& out, uint8_t tag) {
    const uint8_t crt[6] = {tag, 0x01, static_cast<uint8_t>(keyReference), 0x80, 0x01,
                            static_cast<uint8_t>(algorithmReference)};
    out.append(crt, sizeof(crt));
    return CARD_OK;
}

CardResult CSCard::decryptInit(const PinDescriptor& pin, uint32_t keyReference, uint32_t algorithmReference) {
    logTrace(this, "CSCard::decryptInit", "started.\n", 4, TRACE_ENTER);
    CBuffer crt;
    CardResult r = buildCRT(keyReference, algorithmReference, crt, 0x84);
    if (r != CARD_OK) return traced("CSCard::decryptInit", r, 4);
    // Verification happens only when no login is active. Once the card is logged in, the template
    // is set without asking for the PIN again.
    if (isLoggedin() == 0) {
        std::string value;
        // A PIN value is fetched in software only when a reader is present and it lacks secure
        // verification. Otherwise value stays empty, r stays CARD_OK, and performVerification is
        // called with the empty string.
        if (m_reader != nullptr && !m_reader->isVerifySecure()) r = m_reader->getSoftwarePin(pin, value);
        if (r == CARD_OK) r = performVerification(pin, value);
        // Wiping runs before the error return, so the PIN text is cleared on success and failure
        // alike.
        wipePin(value);
        if (r != CARD_OK) return traced("CSCard::decryptInit", r, 4);
    }
    // MSE SET with P1 41 and P2 B8 installs the tag-84 template built above. decrypt depends on
    // this call having succeeded first.
    CApdu apdu(0x00, 0x22, 0x41, 0xB8);
    apdu.withData(crt.bytes());
    return traced("CSCard::decryptInit", command(apdu), 4);
}

CardResult CSCard::decrypt(const CBuffer& cryptogram, CBuffer& out) {
    logTrace(this, "CSCard::decrypt", "started.\n", 4, TRACE_ENTER);
    // Padding indicator 00, then the cryptogram; encoded in extended form beyond 254 bytes.
    CApdu apdu(0x00, 0x2A, 0x80, 0x86, 0x00);
    // The data field is built in place instead of through withData, because the padding indicator
    // byte must come before the cryptogram. A 256-byte cryptogram becomes 257 data bytes.
    apdu.hasData = true;
    apdu.data.reserve(cryptogram.size() + 1);
    apdu.data.push_back(0x00);
    apdu.data.insert(apdu.data.end(), cryptogram.bytes().begin(), cryptogram.bytes().end());
    const CardResult r = command(apdu);
    if (r == CARD_OK) out.assign(apdu.response.data(), apdu.response.size());
    return traced("CSCard::decrypt", r, 4);
}

// Unlike decryptInit, this uses tag 83 and asks for no PIN. Everything else, including the MSE
// header, is the same.
CardResult CSCard::encryptInit(uint32_t keyReference, uint32_t algorithmReference) {
    logTrace(this, "CSCard::encryptInit", "started.\n", 3, TRACE_ENTER);
    CBuffer crt;
    CardResult r = buildCRT(keyReference, algorithmReference, crt, 0x83);
    if (r != CARD_OK) return traced("CSCard::encryptInit", r);
    CApdu apdu(0x00, 0x22, 0x41, 0xB8);
    apdu.withData(crt.bytes());
    return traced("CSCard::encryptInit", command(apdu));
}

CardResult CSCard::encrypt(const CBuffer& data, CBuffer& out) {
    logTrace(this, "CSCard::encrypt", "started.\n", 3, TRACE_ENTER);
    CApdu apdu(0x00, 0x2A, 0x86, 0x80, 0x00);
    apdu.withData(data.bytes());
    const CardResult r = command(apdu);
    if (r == CARD_OK) {
        // The first byte is the padding indicator.
        out.clear();
        // A response of zero or one byte leaves out empty, because only the bytes after the
        // indicator are copied.
        if (apdu.response.size() > 1) out.assign(apdu.response.data() + 1, apdu.response.size() - 1);
    }
    return traced("CSCard::encrypt", r);
}

// The four header bytes become CLA, INS, P1 and P2. With empty data no data field is sent. Only a
// null header pointer is rejected; its length cannot be checked.
CardResult CSCard::directIO(const uint8_t header[4], const CBuffer& data, CBuffer& out) {
    logTrace(this, "CSCard::directIO", "started.\n", 3, TRACE_ENTER);
    if (header == nullptr) return traced("CSCard::directIO", CARD_E_BAD_ARGUMENT);
    CApdu apdu(header[0], header[1], header[2], header[3]);
    if (!data.empty()) apdu.withData(data.bytes());
    const CardResult r = command(apdu);
    if (r == CARD_OK) out.assign(apdu.response.data(), apdu.response.size());
    return traced("CSCard::directIO", r);
}
