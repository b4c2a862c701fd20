// The profiles of the EPA (type 5) and QRT (type 4) cards. Both select their token
// application before a login; their update PINs carry the default PIN of the machine
// settings.
#include "card/card_types.h"
#include "objects/default_update_pin.h"
#include "slots/card_profile.h"

namespace profile {

namespace {

const uint8_t P1[] = {0xA0, 0x00, 0x00, 0x01, 0x18, 0x45, 0x43};  // DF70
const uint8_t P2[] = {0xA0, 0x00, 0x00, 0x01, 0x18, 0x45, 0x4E};  // DF71
const uint8_t Q[] = {0xA0, 0x00, 0x00, 0x01, 0x18, 0x04, 0x00, 0x00};
const uint8_t DFA3[] = {0xDF, 0xA3};
constexpr Place EPA_SIG{P1, sizeof(P1)};
constexpr Place EPA_ENC{P2, sizeof(P2)};
constexpr Place QRT_APP{Q, sizeof(Q)};
constexpr Place QRT_DF{DFA3, sizeof(DFA3)};
// An empty place: data rows that use it make no selection of their own.
constexpr Place NONE{};

// CIN_CSN comes before the ConditionK rows because evaluateConditionK looks it up among objects
// already created. The first-subtype rows split file 0xC002 into the ranges 0-700, 700-1100 and
// 1100-1500, while the newer subtype's Infobox covers the same 1500 bytes as one object. The
// encryption keys are made even without their certificate, unlike the signature public key.
const Row EPA_ROWS[] = {
    {.label = "C.CH.SIG", .kind = Kind::Certificate, .file = 0xC002, .place = EPA_SIG, .created = Created::NotForeign,
     .group = Group::Signature, .maxSize = 2000},
    {.label = "PK.CH.SIG", .kind = Kind::PublicKey, .file = 0xB001, .place = EPA_SIG,
     .created = Created::NotForeignWithCertificate, .group = Group::Signature, .kid = 0xFFFFFF88, .keyType = CKK_EC,
     .verify = true},
    {.label = "SK.CH.SIG", .kind = Kind::PrivateKey, .file = 0xB001, .place = EPA_SIG, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF88, .keyType = CKK_EC, .keyPin = Pin::Signature,
     .ar = {0x14, 0, 0, 0, 0x44}},
    {.label = "C.CH.EKEY", .kind = Kind::Certificate, .file = 0xC001, .place = EPA_ENC, .created = Created::Always,
     .group = Group::Encryption, .writePin = Pin::Card, .maxSize = 2000},
    {.label = "PK.CH.EKEY", .kind = Kind::PublicKey, .file = 0xB001, .place = EPA_ENC, .created = Created::Always,
     .group = Group::Encryption, .kid = 0xFFFFFF88, .keyType = CKK_RSA, .verify = true, .wrap = true},
    {.label = "SK.CH.EKEY", .kind = Kind::PrivateKey, .file = 0xB001, .place = EPA_ENC, .created = Created::Always,
     .group = Group::Encryption, .kid = 0xFFFFFF88, .keyType = CKK_RSA, .unwrap = true, .keyPin = Pin::Card,
     .ar = {1, 1, 1, 2, 0}},
    {.label = "CP", .kind = Kind::Flag, .created = Created::AutomaticOnly},
    {.label = "CIN_CSN", .kind = Kind::DataObject, .file = 0xD001, .place = NONE, .created = Created::Always,
     .offset = 0, .length = 8},
    {.label = "PERSONENBINDUNG", .kind = Kind::DataObject, .file = 0xC002, .place = NONE,
     .created = Created::ConditionK, .onlySubType = EPA_SUBTYPE_FIRST, .offset = 0, .length = 700,
     .readPin = Pin::Update, .updatePin = Pin::Update},
    {.label = "RFU1", .kind = Kind::DataObject, .file = 0xC002, .place = NONE, .created = Created::ConditionK,
     .onlySubType = EPA_SUBTYPE_FIRST, .offset = 700, .length = 400, .readPin = Pin::Update,
     .updatePin = Pin::Update},
    {.label = "", .kind = Kind::Flexbox, .file = 0xC002, .place = NONE, .created = Created::ConditionK,
     .onlySubType = EPA_SUBTYPE_FIRST, .offset = 1100, .length = 400, .readPin = Pin::Update,
     .updatePin = Pin::Update},
    {.label = "INFOBOX", .kind = Kind::DataObject, .file = 0xC002, .place = NONE, .created = Created::ConditionK,
     .onlySubType = EPA_SUBTYPE_NEWER, .offset = 0, .length = 1500, .updatePin = Pin::Card, .privateUnknown = true},
};

// With keysFromCertificate off in qrtProfile, these certificates are not read during the build and
// the keys take no values from them; both certificates are written under the update PIN.
const Row QRT_ROWS[] = {
    {.label = "C.CH.SIG", .kind = Kind::Certificate, .file = 0x0003, .place = QRT_APP, .created = Created::NotForeign,
     .group = Group::Signature, .writePin = Pin::Update, .maxSize = 1500},
    {.label = "PK.CH.SIG", .kind = Kind::PublicKey, .file = 0x0001, .place = QRT_APP, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF81, .keyType = CKK_RSA, .verify = true},
    {.label = "SK.CH.SIG", .kind = Kind::PrivateKey, .file = 0x0001, .place = QRT_APP, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF81, .keyType = CKK_RSA, .keyPin = Pin::Signature,
     .ar = {1, 1, 1, 2, 0}},
    {.label = "C.CH.EKEY", .kind = Kind::Certificate, .file = 0x0004, .place = QRT_APP, .created = Created::Always,
     .group = Group::Encryption, .writePin = Pin::Update, .maxSize = 1500},
    {.label = "PK.CH.EKEY", .kind = Kind::PublicKey, .file = 0x0002, .place = QRT_APP, .created = Created::Always,
     .group = Group::Encryption, .kid = 0xFFFFFF82, .keyType = CKK_RSA, .verify = true, .wrap = true},
    {.label = "SK.CH.EKEY", .kind = Kind::PrivateKey, .file = 0x0002, .place = QRT_APP, .created = Created::Always,
     .group = Group::Encryption, .kid = 0xFFFFFF82, .keyType = CKK_RSA, .unwrap = true, .keyPin = Pin::Card,
     .ar = {1, 1, 1, 2, 0}},
    {.label = "PERSONENBINDUNG", .kind = Kind::DataObject, .file = 0x0005, .place = QRT_DF, .created = Created::Always,
     .offset = 0, .length = 128, .updatePin = Pin::Update},
};

}  // namespace

Profile epaProfile(int32_t subType) {
    // Flag byte 2 of the card PIN (unblock with the PUK alone) on the first card only.
    const uint32_t cardFlags = subType == EPA_SUBTYPE_FIRST ? 0x01010101u : 0x01000101u;
    Profile p;
    p.signature = descriptorOf({1, 0xFFFFFF81, 0xFFFFFF83, 0xFFFFFF82, 0x00010101, 1, 5, 6, 6, 6, 8, 16, 0, 0});
    p.card = descriptorOf({2, 0xFFFFFF81, 0xFFFFFF82, 0, cardFlags, 1, 4, 4, 4, 4, 8, 16, 0, 0});
    p.update = descriptorOf({3, 0xFFFFFF83, 0xFFFFFF84, 0, 0x00010101, 1, 4, 4, 4, 4, 8, 16, 0, 0});
    // This must follow the assignment above, which would otherwise replace the descriptor that
    // carries the default PIN.
    setDefaultPin(p.update, epaDefaultUpdatePin());
    p.tokenPin = Pin::Card;
    // EPA_ENC, the application marked DF71, pairs with tokenFile 0xDF71; buildObjects applies both
    // because both are set.
    p.tokenApplication = EPA_ENC;
    p.tokenFile = 0xDF71;
    p.rows = EPA_ROWS;
    return p;
}

Profile qrtProfile() {
    Profile p;
    // Unlike EPA, the signature and card descriptors here differ only in their first three words.
    p.signature = descriptorOf({4, 0xFFFFFF83, 0xFFFFFF85, 0, 0x01000101, 0, 4, 4, 16, 16, 8, 16, 0, 0});
    p.card = descriptorOf({5, 0xFFFFFF84, 0xFFFFFF86, 0, 0x01000101, 0, 4, 4, 16, 16, 8, 16, 0, 0});
    p.update = descriptorOf({3, 0xFFFFFF87, 0, 0, 0, 0, 16, 16, 16, 16, 8, 16, 0, 0});
    // As for EPA, the default is set after the descriptor is built, so it is kept.
    setDefaultPin(p.update, qrtDefaultUpdatePin());
    p.tokenPin = Pin::Card;
    p.tokenApplication = QRT_APP;
    // The same identifier as QRT_DF, the place of the PERSONENBINDUNG row.
    p.tokenFile = 0xDFA3;
    // The keys keep values of their own, and since no row has readAtOnce, no certificate is read
    // during the build.
    p.keysFromCertificate = false;
    p.rows = QRT_ROWS;
    return p;
}

}  // namespace profile
