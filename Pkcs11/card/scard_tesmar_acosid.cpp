#include "card/scard_tesmar_acosid.h"

#include <algorithm>
#include <initializer_list>

#include "card/capdu.h"
#include "card/card_types.h"
#include "support/trace.h"

namespace {
// DER DigestInfo headers (PKCS #1, NULL parameters) and the hash length behind them.
struct DigestInfoHeader {
    std::initializer_list<uint8_t> header;
    size_t hashLength;
};
constexpr DigestInfoHeader HEADERS[] = {
    {{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}, 20},
    {{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
     32},
    {{0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
     48},
    {{0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
     64},
};
constexpr uint8_t GEWSIG_KEY = 0x85;
constexpr int32_t LE_EXTENDED_ALL = 0x10000;  // Le 00 00 of the extended form
constexpr size_t PKCS1_TYPE1_OVERHEAD = 11;
const uint8_t MF[] = {0x3F, 0x00};
const uint8_t EF_CHIP_DATA[] = {0x2F, 0x02};
}  // namespace

CPKCS11SCard_TesmarAcosId::CPKCS11SCard_TesmarAcosId(CICC* connection, CCardReaderLink* reader, const CBuffer& atr)
    : CPKCS11SCard_TesmarCOS(connection, reader, atr, TESMAR_ACOSID, ACOSID_SUBTYPE) {
    readCardIdentity(atr);
}

bool CPKCS11SCard_TesmarAcosId::hashInDigestInfo(const CBuffer& data, CBuffer* hash) {
    for (const DigestInfoHeader& h : HEADERS) {
        const size_t n = h.header.size();
        if (data.size() == n + h.hashLength && std::equal(h.header.begin(), h.header.end(), data.bytes().begin())) {
            if (hash != nullptr) hash->assign(data.data() + n, h.hashLength);
            return true;
        }
    }
    return false;
}

CBuffer CPKCS11SCard_TesmarAcosId::hashOfDigestInfo(const CBuffer& data) {
    CBuffer hash;
    return hashInDigestInfo(data, &hash) ? hash : data;
}

uint8_t CPKCS11SCard_TesmarAcosId::algorithmForHashLength(size_t length) {
    switch (length) {
        case 20: return 0x12;
        case 32: return 0x42;
        case 48: return 0x52;
        case 64: return 0x62;
        default: return 0x00;
    }
}

CardResult CPKCS11SCard_TesmarAcosId::signENC(const PinDescriptor& pin, const CBuffer& data, const std::string& value,
                                              CBuffer& out) {
    logTrace(this, "signENC", "started.\n", 3, TRACE_ENTER);
    setHashInCDS(true);
    CardResult r = isLoggedin() != 0 ? CARD_OK : performVerification(pin, value);
    if (r != CARD_OK) return leave("signNormal", r);
    // The card adds the DigestInfo to a bare hash of its algorithm references; any other
    // input (a bare hash of such a length too) is signed exactly as given.
    CBuffer hash;
    const uint8_t algorithm = hashInDigestInfo(data, &hash) ? algorithmForHashLength(hash.size()) : 0;
    if (algorithm == 0) return leave("signNormal", signEncRaw(data, out));
    r = selectApplication(cos_card::gewSig(), false);
    const uint8_t crt[] = {0x84, 0x01, GEWSIG_KEY, 0x95, 0x01, 0x40, 0x80, 0x01, algorithm};
    if (r == CARD_OK) r = setSignatureEnvironment(crt, sizeof(crt));
    return leave("signNormal", r == CARD_OK ? pso(hash, LE_EXTENDED_ALL, out) : r);
}

CardResult CPKCS11SCard_TesmarAcosId::signEncRaw(const CBuffer& data, CBuffer& out) {
    logTrace(this, "signEncRaw", "started.\n", 3, TRACE_ENTER);
    // The block is as long as the key's modulus.
    uint32_t blockLength = 0;
    CardResult r = gewSigKeyLength(blockLength);
    if (r != CARD_OK) return leave("signNormal", r);
    // 00 01, at least 8 FF, 00, data: PKCS #1 v1.5 type 1. Longer data has no such block.
    if (data.size() + PKCS1_TYPE1_OVERHEAD > blockLength) {
        logTracef(this, "signEncRaw", 0, 0, "%zu bytes do not fit a block of %u bytes.\n", data.size(),
                  static_cast<unsigned>(blockLength));
        return leave("signNormal", CARD_E_BAD_ARGUMENT);
    }
    CBuffer block;
    block.append(0x00);
    block.append(0x01);
    for (size_t n = data.size() + 3; n < blockLength; ++n) block.append(0xFF);
    block.append(0x00);
    block.append(data.data(), data.size());
    return leave("signNormal", rawSignature(block, out));
}

CardResult CPKCS11SCard_TesmarAcosId::rawSignature(const CBuffer& block, CBuffer& out) {
    CardResult r = selectApplication(cos_card::gewSig(), false);
    const uint8_t crt[] = {0x84, 0x01, GEWSIG_KEY, 0x95, 0x01, 0x40, 0x80, 0x04, 0xFF, 0x10, 0x00, 0x00};
    if (r == CARD_OK)
        r = setSignatureEnvironment(crt, sizeof(crt));
    if (r != CARD_OK)
        return r;
    return pso(block, LE_EXTENDED_ALL, out);
}

bool CPKCS11SCard_TesmarAcosId::signsRawRsa(const PinDescriptor& pin) const {
    // The card-PIN signature that is not made in the authentication form: signENC.
    return pin[PinDescriptor::Kind] == 2 && !pin.signsInAuthenticationForm();
}

CardResult CPKCS11SCard_TesmarAcosId::signRaw(const PinDescriptor& pin, const CBuffer& block, CBuffer& out) {
    logTrace(this, "signRaw", "started.\n", 3, TRACE_ENTER);
    out.clear();
    if (!signsRawRsa(pin)) {
        logTrace(this, "signRaw", "no raw RSA with this key.\n", 0, 0);
        return leave("signRaw", CARD_E_BAD_ARGUMENT);
    }
    std::string value;
    CardResult r = signaturePin(pin, value, false);
    if (r != CARD_OK) {
        wipePin(value);
        return leave("signRaw", r);
    }
    {
        SigningScope scope(*this, value);
        r = scope.result();
        // The length first: a block the key cannot take costs no PIN verification.
        uint32_t blockLength = 0;
        if (r == CARD_OK)
            r = gewSigKeyLength(blockLength);
        if (r == CARD_OK && block.size() != blockLength) {
            logTracef(this, "signRaw", 0, 0, "a block of %zu bytes for a key of %u bytes.\n", block.size(),
                      static_cast<unsigned>(blockLength));
            r = CARD_E_BAD_ARGUMENT;
        }
        if (r == CARD_OK && isLoggedin() == 0)
            r = performVerification(pin, value);
        if (r == CARD_OK)
            r = rawSignature(block, out);
    }
    return leave("signRaw", r);
}

CardResult CPKCS11SCard_TesmarAcosId::gewSigKeyLength(uint32_t& length) {
    // The key does not change on the card: read once.
    if (m_gewSigKeyLength != 0) {
        length = m_gewSigKeyLength;
        return CARD_OK;
    }
    const uint8_t df[] = {0xDF, 0x02};
    selectDFID(CDFID(df));
    // Record 2 of the file with short identifier 1B: 01 00 for a 2048-bit key.
    CApdu record(0x00, 0xB2, 0x02, 0xDC, 0x00);
    CBuffer answer;
    const CardResult r = commandWithData(record, answer);
    if (r != CARD_OK) return r;
    const uint8_t k2048[] = {0x01, 0x00};
    m_gewSigKeyLength = answer == CBuffer(k2048, sizeof(k2048)) ? 256 : 512;
    length = m_gewSigKeyLength;
    return CARD_OK;
}

bool CPKCS11SCard_TesmarAcosId::pukChangeSendsNewPinOnly(const PinDescriptor& pin) const {
    return pin[PinDescriptor::Kind] != 1;
}

CardResult CPKCS11SCard_TesmarAcosId::getSerial(CBuffer& out) {
    const std::string name = traceName("getSerial");
    logTrace(this, name.c_str(), "started.\n", 3, TRACE_ENTER);
    out.clear();
    // The check leaves the card where it found it: a token may have selected the key's
    // application for the next command.
    const Location before = location();
    CardResult r = selectDFID(CDFID(MF));
    const bool inMf = r == CARD_OK;
    if (inMf) r = readChipData(out);
    if (inMf && r != CARD_OK && (r & 0xFFFF0000u) != CARD_IO_BASE) {
        // A card whose chip data file is missing or unreadable is still the same card on
        // every read: its card number identifies it. A transport failure is no answer
        // of the card and stays a failure.
        logTracef(this, name.c_str(), 3, 0, "chip data not readable (0x%x), the card number is the serial.\n", r);
        r = readCardNumber(out);
    }
    returnTo(before);
    return leave(name.c_str(), r);
}

CardResult CPKCS11SCard_TesmarAcosId::readChipData(CBuffer& out) {
    CardResult r = selectFile(CFID(EF_CHIP_DATA), 0x0C);
    if (r != CARD_OK) return r;
    // Le 00: the whole file; a file shorter than 256 bytes ends with 6282.
    CApdu readBinary(0x00, 0xB0, 0x00, 0x00, 0x00);
    r = exchange(readBinary);
    if (r == CARD_OK && readBinary.SW != 0x9000 && readBinary.SW != 0x6282) r = cardSwError(readBinary.SW);
    if (r == CARD_OK) out.assign(readBinary.response.data(), readBinary.response.size());
    if (r == CARD_OK && out.empty()) r = CARD_E_NO_DATA;
    return r;
}
