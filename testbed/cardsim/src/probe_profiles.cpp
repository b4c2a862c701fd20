// EPA, QRT, ECA and ECardG4 cards as far as card recognition, the card constructors and
// the objects of their tokens see them: ATR, the applications the probes select,
// card-number files, the serial-number command, and the certificate, key and data files
// the objects read.
#include "apdu.h"
#include "cardsim/dialect_profiles.h"
#include "handlers.h"

namespace cardsim {

namespace {

using namespace dialect;

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// EPA and QRT share the first ATR prefix: TA1 11, TB1 00, TD1 81, TD2 31, TA3 FE,
// TB3 45, then 15 historical bytes starting with "EPA".
const Bytes EPA_QRT_ATR_PREFIX{0x3B, 0xBF, 0x11, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x45, 0x50, 0x41};
const Bytes ECA_FIRST_ATR_PREFIX{0x3B, 0xBD, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x80, 0x51, 0x02};
const Bytes ECA_SECOND_ATR_PREFIX{0x3B, 0xDD, 0x96, 0xFF, 0x81, 0xB1, 0xFE, 0x45, 0x1F, 0x03, 0x80};
const Bytes ECARDG4_ATR{0x3B, 0xDF, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x58, 0x80, 0x31, 0xB0, 0x52,
                        0x02, 0x04, 0x64, 0x05, 0xC9, 0x03, 0xAC, 0x73, 0xB7, 0xB1, 0xD4};

const Bytes EPA_SERIAL{0x45, 0x50, 0x41, 0x00, 0x12, 0x34, 0x56, 0x78};
// EF 0002 of the EPA card: version bytes from offset 5.
const Bytes EPA_VERSION_INFO{0x00, 0x00, 0x00, 0x00, 0x00, 0x91, 0x02, 0x03, 0x04};
const Bytes QRT_SERIAL{0x51, 0x52, 0x54, 0x00, 0x87, 0x65, 0x43, 0x21};
const Bytes ECA_SERIAL{0x45, 0x43, 0x41, 0x00, 0x11, 0x22, 0x33, 0x44};
const Bytes ECARDG4_SERIAL{0x47, 0x34, 0x00, 0x00, 0x55, 0x66, 0x77, 0x88};

// The serial-number command of EPA and QRT cards: 80 F6 00 00 with Le.
ProprietaryHandler serialCommand(Bytes serial) {
    return [serial](const Command& c, CardSimulator&) -> std::optional<Response> {
        if (c.cla != 0x80) return std::nullopt;
        if (c.ins != 0xF6) return statusOnly(0x6D00);
        if (c.p1 != 0x00 || c.p2 != 0x00) return statusOnly(0x6A86);
        return Response{serial, 0x9000};
    };
}

// A T=0 card takes a READ BINARY without Le as one for up to 256 bytes and answers
// what the file holds from the offset on.
std::optional<Response> readWithoutLe(const Command& c, CardSimulator& card) {
    if (c.cla != 0x00 || c.ins != 0xB0 || c.hasLe || !c.data.empty()) return std::nullopt;
    Command t0 = c;
    t0.hasLe = true;
    t0.ne = 256;
    Response r = handleReadBinary(card.state(), t0);
    if (r.sw == 0x6282) r.sw = 0x9000;
    return r;
}

// GET DATA of the serial number with the given class and P1 P2.
ProprietaryHandler getDataSerial(uint8_t cla, uint8_t p1, uint8_t p2, Bytes serial) {
    return [=](const Command& c, CardSimulator&) -> std::optional<Response> {
        if (c.ins != 0xCA || (c.cla != 0x00 && c.cla != 0xA0)) return std::nullopt;
        if (c.cla != cla) return statusOnly(c.cla == 0x00 ? 0x6A88 : 0x6E00);
        if (c.p1 != p1 || c.p2 != p2) return statusOnly(0x6A88);
        return Response{serial, 0x9000};
    };
}

// MF/2F02 of the e-card generations: 4 bytes of header, then the card number.
CardFile ecaCardData(const Bytes& cardNumber) {
    return CardFile{.path = {EF_ECA_CARD_DATA}, .content = concat(Bytes{0x5A, 0x0A, 0x80, 0x40}, cardNumber)};
}

// The three applications with their files. The info application holds the version
// file (which the Infobox uses) or the PERSONENBINDUNG file.
void ecaApplications(CardProfile& p, const TestPki& pki, bool withVersionFile, bool rsaEncryption) {
    p.files.push_back(CardFile{.path = {DF_ECA_SICSIG}, .kind = FileKind::DedicatedFile, .aid = AID_ECA_SICSIG});
    p.files.push_back(CardFile{.path = {DF_ECA_SICSIG, EF_ECA_SIGNATURE_CERT}, .content = pki.signatureCertificate});
    p.files.push_back(CardFile{.path = {DF_ECA_SICSIG, EF_ECA_PUBLIC_KEY}, .content = ecPoint(pki.signatureKey)});
    p.files.push_back(CardFile{.path = {DF_ECA_GEWSIG}, .kind = FileKind::DedicatedFile, .aid = AID_ECA_GEWSIG});
    p.files.push_back(CardFile{.path = {DF_ECA_GEWSIG, EF_ECA_ENCRYPTION_CERT},
                               .content = rsaEncryption ? pki.encryptionCertificate : pki.signatureCertificate});
    p.files.push_back(CardFile{.path = {DF_ECA_GEWSIG, EF_ECA_PUBLIC_KEY},
                               .content = rsaEncryption ? rsaModulus(pki.encryptionKey) : ecPoint(pki.signatureKey)});
    p.files.push_back(CardFile{.path = {DF_ECA_INFO}, .kind = FileKind::DedicatedFile, .aid = AID_ECA_INFO});
    if (withVersionFile) p.files.push_back(CardFile{.path = {DF_ECA_INFO, EF_ECA_VERSION}, .size = 1500});
    else p.files.push_back(CardFile{.path = {DF_ECA_INFO, EF_ECA_PERSONENBINDUNG}, .size = 700});
}

}  // namespace

CardProfile epaProfile(const TestPki& pki, bool newer, bool zeroCardNumber) {
    CardProfile p;
    p.name = "epa";
    p.atr = withCheckByte(concat(EPA_QRT_ATR_PREFIX, {0x00, 0x00, 0x00, 0x05, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                                      0x00, 0x01}));
    p.files.push_back(CardFile{.path = {EF_EPA_INIT_TABLE}, .content = Bytes{0x01, 0x01, 0x00, 0x00}});
    p.files.push_back(CardFile{.path = {EF_EPA_VERSION_INFO}, .content = EPA_VERSION_INFO});
    p.files.push_back(CardFile{.path = {DF_EPA_SIGNATURE}, .kind = FileKind::DedicatedFile, .aid = AID_EPA_SIGNATURE});
    Bytes subtype(8, 0x00);
    subtype[0] = newer ? 0x02 : 0x01;
    p.files.push_back(CardFile{.path = {DF_EPA_SIGNATURE, EF_EPA_SUBTYPE}, .content = subtype});
    p.files.push_back(CardFile{.path = {DF_EPA_SIGNATURE, EF_EPA_SIGNATURE_CERT}, .content = pki.signatureCertificate});
    p.files.push_back(CardFile{.path = {DF_EPA_SIGNATURE, EF_EPA_PUBLIC_KEY}, .content = ecPoint(pki.signatureKey)});
    p.files.push_back(CardFile{.path = {DF_EPA_ENCRYPTION}, .kind = FileKind::DedicatedFile, .aid = AID_EPA_ENCRYPTION});
    p.files.push_back(CardFile{.path = {DF_EPA_ENCRYPTION, EF_EPA_ENCRYPTION_CERT},
                               .content = pki.encryptionCertificate});
    p.files.push_back(
        CardFile{.path = {DF_EPA_ENCRYPTION, EF_EPA_PUBLIC_KEY}, .content = rsaModulus(pki.encryptionKey)});
    const Bytes number = zeroCardNumber ? Bytes(8, 0x00) : Bytes{0x00, 0x00, 0x05, 0x10, 0x20, 0x30, 0x40, 0x53};
    p.files.push_back(CardFile{.path = {DF_EPA_ENCRYPTION, EF_CARD_NUMBER}, .content = number});
    p.files.push_back(CardFile{.path = {DF_EPA_ENCRYPTION, EF_EPA_DATA}, .size = 1500});
    p.files.push_back(CardFile{.path = {DF_EPA_ENCRYPTION, EF_EPA_STATUS}, .content = Bytes{0x00, 0x02}});
    p.proprietary = [serial = serialCommand(EPA_SERIAL)](const Command& c, CardSimulator& card) {
        if (auto read = readWithoutLe(c, card)) return read;
        return serial(c, card);
    };
    return p;
}

CardProfile qrtProfile(const TestPki& pki) {
    CardProfile p;
    p.name = "qrt";
    p.atr = withCheckByte(concat(EPA_QRT_ATR_PREFIX, {0x00, 0x00, 0x00, 0x04, 0x10, 0x20, 0x30, 0x40, 0x54, 0x60,
                                                      0x00, 0x01}));
    p.files.push_back(CardFile{.path = {DF_QRT}, .kind = FileKind::DedicatedFile, .aid = AID_QRT});
    p.files.push_back(CardFile{.path = {DF_QRT, EF_QRT_SIGNATURE_KEY}, .content = rsaModulus(pki.encryptionKey)});
    p.files.push_back(CardFile{.path = {DF_QRT, EF_QRT_ENCRYPTION_KEY}, .content = rsaModulus(pki.encryptionKey)});
    p.files.push_back(CardFile{.path = {DF_QRT, EF_QRT_SIGNATURE_CERT}, .content = pki.encryptionCertificate});
    p.files.push_back(CardFile{.path = {DF_QRT, EF_QRT_ENCRYPTION_CERT}, .content = pki.encryptionCertificate});
    p.files.push_back(CardFile{.path = {DF_QRT, EF_QRT_PERSONENBINDUNG}, .size = 128});
    p.proprietary = serialCommand(QRT_SERIAL);
    return p;
}

CardProfile ecaProfile(const TestPki& pki, bool firstGeneration, int version) {
    CardProfile p;
    p.name = "eca";
    const Bytes number{0x00, 0x00, 0x06, 0x10, 0x20, 0x30, 0x40, 0x55};
    if (firstGeneration) {
        // 13 historical bytes from 80 51 02.
        p.atr = withCheckByte(concat(ECA_FIRST_ATR_PREFIX, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
        p.proprietary = getDataSerial(0x00, 0xDF, 0x20, ECA_SERIAL);
    } else {
        // TD3 1F: TA4 03 (T=15), then 13 historical bytes from 80.
        p.atr = withCheckByte(concat(ECA_SECOND_ATR_PREFIX, {0x31, 0x80, 0x45, 0x43, 0x41, 0x33, 0x34, 0x00, 0x00, 0x00,
                                                             0x00, 0x00}));
        p.proprietary = getDataSerial(0xA0, 0xDF, 0x20, ECA_SERIAL);
    }
    p.files.push_back(ecaCardData(number));
    ecaApplications(p, pki, !firstGeneration && version == 1, !firstGeneration);
    return p;
}

CardProfile ecardG4Profile(const TestPki& pki) {
    CardProfile p;
    p.name = "ecardg4";
    p.atr = withCheckByte(ECARDG4_ATR);
    p.files.push_back(ecaCardData(Bytes{0x00, 0x00, 0x06, 0x10, 0x20, 0x30, 0x40, 0x64}));
    ecaApplications(p, pki, true, true);
    p.proprietary = getDataSerial(0x00, 0x01, 0x81, ECARDG4_SERIAL);
    return p;
}

}  // namespace cardsim
