// The plain ISO card personalisation (layout in generic_profile.h).
#include "cardsim/generic_profile.h"

#include "tlv.h"

namespace cardsim {

namespace {

// 3B, T0 = 88 (TD1, 8 historical bytes), TD1 = 80 (TD2, T=0), TD2 = 01 (T=1), the
// historical bytes and the check byte over T0..the last historical byte.
Bytes genericAtr() {
    // T0 88 announces TD1 and 8 historical bytes, which are 80 and the seven letters that follow.
    Bytes atr{0x3B, 0x88, 0x80, 0x01, 0x80, 'T', 'S', 'I', 'M', 'I', 'S', 'O'};
    uint8_t check = 0;
    // Same check-byte rule as withCheckByte: XOR from T0 onwards, with TS left out.
    for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

}  // namespace

CardProfile genericProfile(const TestPki& pki) {
    using namespace generic;
    CardProfile p;
    p.name = "generic";
    p.atr = genericAtr();

    // The single EF_DIR record is an application template 61 holding the AID in 4F and a label in
    // 50.
    Bytes dirRecord;
    {
        Bytes inner;
        appendTlv(inner, 0x4F, AID);
        appendTlv(inner, 0x50, Bytes{'T', 'E', 'S', 'M', 'A', 'R', ' ', 'T', 'E', 'S', 'T'});
        appendTlv(dirRecord, 0x61, inner);
    }
    // Parents are listed before their children, because buildFileTree needs each DF to exist
    // first.
    CardFile dir{.path = {EF_DIR}, .kind = FileKind::LinearFixedFile};
    dir.records = {dirRecord};
    p.files.push_back(dir);
    p.files.push_back(CardFile{.path = {DF_APPLICATION}, .kind = FileKind::DedicatedFile, .aid = AID});
    p.files.push_back(CardFile{.path = {DF_APPLICATION, EF_SIGNATURE_CERT}, .sfi = 1,
                               .content = pki.signatureCertificate});
    p.files.push_back(CardFile{.path = {DF_APPLICATION, EF_ENCRYPTION_CERT}, .sfi = 2,
                               .content = pki.encryptionCertificate});
    p.files.push_back(CardFile{.path = {DF_APPLICATION, EF_CA_CERT}, .content = pki.caCertificate});
    CardFile records{.path = {DF_APPLICATION, EF_RECORDS}, .kind = FileKind::LinearFixedFile};
    // Four 32-byte zero records. Reading needs no PIN, while updating needs CARD_PIN.
    records.records.assign(4, Bytes(32, 0x00));
    records.updatePin = CARD_PIN;
    p.files.push_back(records);
    p.files.push_back(CardFile{.path = {DF_APPLICATION, EF_PROTECTED}, .size = 16, .readPin = CARD_PIN,
                               .updatePin = CARD_PIN});

    p.pins.push_back(CardPin{.reference = CARD_PIN, .value = CARD_PIN_VALUE, .maxTries = 3, .pukReference = PUK});
    // Single use, so under signWithCardKey each signature needs a fresh VERIFY. Both user PINs
    // share the PUK.
    p.pins.push_back(CardPin{.reference = SIGNATURE_PIN, .value = SIGNATURE_PIN_VALUE, .maxTries = 3,
                             .pukReference = PUK, .singleUse = true});
    p.pins.push_back(CardPin{.reference = PUK, .value = PUK_VALUE, .maxTries = 10});

    // The signature key signs with plain ECDSA unless an MSE algorithm byte picks another
    // algorithm.
    p.keys.push_back(CardKey{.reference = SIGNATURE_KEY, .key = pki.signatureKey, .pin = SIGNATURE_PIN,
                             .defaultAlgorithm = Algorithm::EcdsaPlain});
    // The decipher key's default algorithm, RsaPkcs1Decrypt, is refused by signWithCardKey, so the
    // key can sign only when a template names an RSA signing algorithm.
    p.keys.push_back(CardKey{.reference = DECIPHER_KEY, .key = pki.encryptionKey, .pin = CARD_PIN,
                             .defaultAlgorithm = Algorithm::RsaPkcs1Decrypt});
    // These are the only algorithm bytes MSE SET accepts in tag 80.
    p.algorithms = {{ALG_RSA_PKCS1, Algorithm::RsaPkcs1},
                    {ALG_RSA_RAW, Algorithm::RsaRaw},
                    {ALG_RSA_DECIPHER, Algorithm::RsaPkcs1Decrypt},
                    {ALG_ECDSA, Algorithm::EcdsaPlain}};
    return p;
}

}  // namespace cardsim
