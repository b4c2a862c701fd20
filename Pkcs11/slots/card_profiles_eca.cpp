// The profiles of the e-card cards (type 6): subtypes 2 and 3, and subtype 4 (the
// "ATOS 5.3" card), which takes the subtype-3 rows 1 to 7 and an Infobox of its own.
#include "card/card_types.h"
#include "slots/card_profile.h"

namespace profile {

namespace {

const uint8_t E1[] = {0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x12, 0x01};
const uint8_t E2[] = {0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x13, 0x01};
const uint8_t E3[] = {0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x18, 0x01};
const uint8_t MF[] = {0x3F, 0x00};
constexpr Place APP1{E1, sizeof(E1)};
constexpr Place APP2{E2, sizeof(E2)};
constexpr Place APP3{E3, sizeof(E3)};
// A 2-byte place, so CIN is selected by file identifier rather than by application name.
constexpr Place MASTER_FILE{MF, sizeof(MF)};

// Subtype 2 (and any subtype other than 3 and 4).
const Row ECA_ROWS[] = {
    {.label = "C.CH.SIG", .kind = Kind::Certificate, .file = 0xC000, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .maxSize = 2000},
    {.label = "PK.CH.SIG", .kind = Kind::PublicKey, .file = 0x0E01, .place = APP1,
     .created = Created::NotForeignWithCertificate, .group = Group::Signature, .kid = 0xFFFFFF02, .keyType = CKK_EC,
     .verify = true},
    {.label = "SK.CH.SIG", .kind = Kind::PrivateKey, .file = 0x0E01, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF02, .keyType = CKK_EC, .keyPin = Pin::Signature,
     .ar = {0x14, 0, 0, 0, 4}},
    {.label = "C.CH.EKEY", .kind = Kind::Certificate, .file = 0x2F01, .place = APP2, .created = Created::Always,
     .group = Group::Encryption, .writePin = Pin::Card, .maxSize = 2000},
    {.label = "PK.CH.EKEY", .kind = Kind::PublicKey, .file = 0x0E01, .place = APP2, .created = Created::WithCertificate,
     .group = Group::Encryption, .kid = 0xFFFFFF02, .keyType = CKK_EC, .verify = true},
    {.label = "SK.CH.EKEY", .kind = Kind::PrivateKey, .file = 0x0E01, .place = APP2, .created = Created::WithCertificate,
     .group = Group::Encryption, .kid = 0xFFFFFF02, .keyType = CKK_EC, .keyPin = Pin::Card,
     .ar = {0x14, 0, 0, 0x81, 0}},
    {.label = "CIN", .kind = Kind::DataObject, .file = 0x2F02, .place = MASTER_FILE, .created = Created::Always,
     .offset = 2, .length = 10},
    {.label = "PERSONENBINDUNG", .kind = Kind::DataObject, .file = 0xEF01, .place = APP3, .created = Created::Always,
     .onlySubType = ECA_SUBTYPE_FIRST_ATR, .offset = 0, .length = 0, .readPin = Pin::Card},
};

// Subtype 3; its rows 1 to 7 are also those of subtype 4.
const Row ECA_SUB3_ROWS[] = {
    {.label = "C.CH.SIG", .kind = Kind::Certificate, .file = 0xC000, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .maxSize = 2000},
    {.label = "PK.CH.SIG", .kind = Kind::PublicKey, .file = 0x0E01, .place = APP1,
     .created = Created::NotForeignWithCertificate, .group = Group::Signature, .kid = 0xFFFFFF02, .keyType = CKK_EC,
     .verify = true},
    {.label = "SK.CH.SIG", .kind = Kind::PrivateKey, .file = 0x0E01, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF82, .keyType = CKK_EC, .keyPin = Pin::Signature, .ar = {4, 2, 0, 0, 4}},
    {.label = "C.CH.EKEY", .kind = Kind::Certificate, .file = 0x2F01, .place = APP2, .created = Created::Always,
     .group = Group::Encryption, .writePin = Pin::Card, .maxSize = 2000},
    {.label = "PK.CH.EKEY", .kind = Kind::PublicKey, .file = 0x0E01, .place = APP2, .created = Created::WithCertificate,
     .group = Group::Encryption, .kid = 0xFFFFFF02, .keyType = CKK_RSA, .verify = true, .wrap = true},
    {.label = "SK.CH.EKEY", .kind = Kind::PrivateKey, .file = 0x0E01, .place = APP2, .created = Created::WithCertificate,
     .group = Group::Encryption, .kid = 0xFFFFFF03, .keyType = CKK_RSA, .unwrap = true, .keyPin = Pin::Card,
     .ar = {2, 2, 0, 0x81, 0}},
    {.label = "CIN", .kind = Kind::DataObject, .file = 0x2F02, .place = MASTER_FILE, .created = Created::Always,
     .offset = 2, .length = 10},
    {.label = "PERSONENBINDUNG", .kind = Kind::DataObject, .file = 0xEF01, .place = APP3,
     .created = Created::CardVersion0, .offset = 0, .length = 0, .readPin = Pin::Card},
    {.label = "INFOBOX", .kind = Kind::DataObject, .file = 0xC002, .place = APP3, .created = Created::CardVersion1,
     .offset = 0, .length = 0, .updatePin = Pin::Card},
};
// The subtype-4 profile takes the first seven subtype-3 rows, C.CH.SIG through CIN, leaving out
// PERSONENBINDUNG and INFOBOX; the table must keep at least this many rows, in this order.
constexpr size_t SHARED_WITH_SUBTYPE_4 = 7;

// Replaces the subtype-3 Infobox, which is made only on card version 1, with one made on every
// card, whose CKA_PRIVATE is present without a value.
const Row ATOS_ROWS[] = {
    {.label = "INFOBOX", .kind = Kind::DataObject, .file = 0xC002, .place = APP3, .created = Created::Always,
     .offset = 0, .length = 0, .updatePin = Pin::Card, .privateUnknown = true},
};

// The card PIN: byte 3 of the flags (authentication form of signing) is set when
// `authenticationForm` and ECard_UseSSL is 2 or more.
PinDescriptor eCardPin(bool authenticationForm) {
    // Short-circuits: with authenticationForm false, eCardUseSsl() is not called and the
    // configuration is not read. With true and ECard_UseSSL 2 the flags are 0x01000001; with
    // ECard_UseSSL 1 they are 0x00000001.
    const uint32_t flags = 0x00000001u | (authenticationForm && eCardUseSsl() >= 2 ? 0x01000000u : 0u);
    return descriptorOf({6, 0xFFFFFF01, 0, 0, flags, 2, 4, 4, 4, 4, 8, 0, 0, 0});
}

}  // namespace

Profile ecaProfile(int32_t subType) {
    // Only subtype ECA_SUBTYPE_SECOND_ATR gets the subtype-3 rows and the authentication-form card
    // PIN; every other subtype that reaches here uses ECA_ROWS, whose PERSONENBINDUNG row is
    // further limited to ECA_SUBTYPE_FIRST_ATR.
    const bool sub3 = subType == ECA_SUBTYPE_SECOND_ATR;
    Profile p;
    // Differs from the subtype-4 signature descriptor only in its seventh word.
    p.signature = descriptorOf({1, 0xFFFFFF81, 0, 0, 0x00000001, 2, 6, 6, 6, 6, 8, 0, 0, 0});
    p.card = eCardPin(sub3);
    p.tokenPin = Pin::Card;
    // Explicit span types are needed because the two arrays differ in length, so the conditional
    // needs one common type.
    p.rows = sub3 ? std::span<const Row>(ECA_SUB3_ROWS) : std::span<const Row>(ECA_ROWS);
    return p;
}

Profile atosProfile() {
    Profile p;
    p.signature = descriptorOf({1, 0xFFFFFF81, 0, 0, 0x00000001, 2, 5, 6, 6, 6, 8, 0, 0, 0});
    // The card PIN always asks for the authentication form here, so ECard_UseSSL alone decides the
    // flag bit.
    p.card = eCardPin(true);
    p.tokenPin = Pin::Card;
    p.rows = std::span<const Row>(ECA_SUB3_ROWS).first(SHARED_WITH_SUBTYPE_4);
    // run() takes these after rows, so the Infobox is made after CIN.
    p.moreRows = ATOS_ROWS;
    return p;
}

}  // namespace profile
