// The profiles of the ACOS-ID (type 8) and CardOS (type 7) cards. CardOS is the ACOS-ID
// profile without the CA certificate and with other PIN references; applications, files,
// key identifiers and algorithm references are the same.
#include "slots/card_profile.h"

namespace profile {

namespace {

const uint8_t A1[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x01};
const uint8_t A2[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x02};
const uint8_t A3[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x03};
// APP1 holds the signature rows, APP2 the encryption rows, and APP3 the Infobox.
constexpr Place APP1{A1, sizeof(A1)};
constexpr Place APP2{A2, sizeof(A2)};
constexpr Place APP3{A3, sizeof(A3)};

// Certificates come before the keys of their group, so the keys can take their point and
// identifier from them; the encryption keys are made only when C.CH.EKEY was read with a value.
// C.CA.DS is read at once through readAtOnce, but as a Group::Always certificate its data feeds no
// key.
const Row ACOS_ID_ROWS[] = {
    {.label = "C.CH.SIG", .kind = Kind::Certificate, .file = 0xC000, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .maxSize = 2000},
    {.label = "PK.CH.SIG", .kind = Kind::PublicKey, .file = 0x0200, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF02, .keyType = CKK_EC, .verify = true},
    {.label = "SK.CH.SIG", .kind = Kind::PrivateKey, .file = 0x0200, .place = APP1, .created = Created::NotForeign,
     .group = Group::Signature, .kid = 0xFFFFFF02, .keyType = CKK_EC, .keyPin = Pin::Signature, .ar = {4, 2, 0, 0, 4}},
    {.label = "C.CA.DS", .kind = Kind::Certificate, .file = 0xC608, .place = APP1, .created = Created::Always,
     .group = Group::Always, .maxSize = 2000, .readAtOnce = true},
    {.label = "C.CH.EKEY", .kind = Kind::Certificate, .file = 0x2F01, .place = APP2, .created = Created::Always,
     .group = Group::Encryption, .writePin = Pin::Card, .maxSize = 2000},
    {.label = "PK.CH.EKEY", .kind = Kind::PublicKey, .file = 0x0200, .place = APP2, .created = Created::WithCertificate,
     .group = Group::Encryption, .kid = 0xFFFFFF02, .keyType = CKK_RSA, .verify = true, .wrap = true},
    {.label = "SK.CH.EKEY", .kind = Kind::PrivateKey, .file = 0x0200, .place = APP2, .created = Created::WithCertificate,
     .group = Group::Encryption, .kid = 0xFFFFFF02, .keyType = CKK_RSA, .unwrap = true, .keyPin = Pin::Card,
     .ar = {2, 2, 0, 0x81, 0}},
    {.label = "INFOBOX", .kind = Kind::DataObject, .file = 0xC002, .place = APP3, .created = Created::Always,
     .offset = 0, .length = 0, .readPin = Pin::None, .updatePin = Pin::Card, .privateUnknown = true},
};

// The two card types differ only in the second word of each descriptor, which comes from the
// arguments; the other words and the row table are shared.
Profile cosFamily(uint32_t signatureReference, uint32_t cardReference) {
    Profile p;
    p.signature = descriptorOf({1, signatureReference, 0, 0, 0x00010001, 2, 5, 6, 6, 6, 8, 12, 0, 0});
    p.card = descriptorOf({2, cardReference, 0, 0, 0x00000001, 2, 4, 4, 4, 4, 8, 12, 0, 0});
    p.tokenPin = Pin::Card;
    p.rows = ACOS_ID_ROWS;
    return p;
}

}  // namespace

Profile acosIdProfile() { return cosFamily(0xFFFFFF8A, 0xFFFFFF03); }

Profile cardOsProfile() {
    Profile p = cosFamily(0xFFFFFF81, 0xFFFFFF01);
    // The shared table is reused, and addIfWanted drops the row with this label, so this card type
    // never gets the CA certificate.
    p.omitted = "C.CA.DS";
    return p;
}

}  // namespace profile
