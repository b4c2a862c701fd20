// The card-type dialects: personalisations of the simulator that answer like the
// Tesmar card types, so that the card factory and the card classes can be tested
// against them.
//
// CardOS (cardosProfile) and ACOS-ID (acosidProfile) are full cards:
//
//   3F00 MF
//   +- D001 card number (8 bytes)
//   +- 2F02 chip data (ACOS-ID only)
//   +- DF01 SicSig, AID D0 40 00 00 22 00 01
//   |  +- C000 signature certificate (DER, EC P-256)
//   |  +- 0200 signature public key (EC point 04 || X || Y)
//   |  +- C608 CA certificate (ACOS-ID only)
//   +- DF02 GewSig, AID D0 40 00 00 22 00 02
//   |  +- 2F01 encryption certificate (DER, RSA 2048); update needs the card PIN
//   |  +- 0200 encryption public key (the 256-byte modulus)
//   |  +- C01B key-length records, SFI 1B (ACOS-ID only; record 2 = 01 00)
//   +- DF03 AID D0 40 00 00 22 00 03
//      +- C002 Infobox (1500 bytes, "ZVN" 01 and no entries); update needs the card PIN
//
// PINs are ISO 9564 format-2 blocks of 8 bytes (see formatTwoBlock); the card PIN and
// the PUK are global, one PUK unblocks both PINs. Values in README.md.
//
// Keys: SicSig 02 (EC P-256, signature PIN; the DF's default signature environment, so
// PSO COMPUTE DIGITAL SIGNATURE works right after selecting SicSig), GewSig 03 (RSA 2048,
// card PIN; signature over the DigestInfo it is given, decipher, internal authenticate)
// and on ACOS-ID also 85 (the same RSA key for signatures with algorithm references
// 12, 42, 52, 62 = the card wraps a SHA-1/256/384/512 hash into its DigestInfo, or
// 80 04 FF 10 00 00 = raw RSA over a 256-byte block).
//
// Both cards keep their security state per DF as ISO 7816-4 describes it: the
// signature PIN (81, 8A: specific reference data) and the keys belong to their DF:
// elsewhere they are 6A88, leaving SicSig drops the signature PIN's verification, and
// selecting another DF empties the security environment. The card PIN and the PUK are
// global. Entering SicSig installs the SicSig key as signature key.
//
// Proprietary answers: GET DATA 00 CA 01 81 (chip serial), PSO HASH 00 2A 90 A0
// (data 90 L hash; the next PSO COMPUTE DIGITAL SIGNATURE without data signs it),
// INTERNAL AUTHENTICATE with the key reference in P2. ACOS-ID answers the PIN-status
// queries 00 20 00 81 and 00 20 00 01 with the state of its signature and card PIN.
//
// The other four types (epaProfile, qrtProfile, ecaProfile, ecardG4Profile) carry what
// card recognition and the card constructors read (the ATR, the applications the probes
// select, the card-number files and the serial-number command) and the files their
// tokens' objects read, with test-PKI certificates; they hold no keys or PINs.
//
//   EPA  3F00 +- 0005 initialisation table, 0002 version information (a READ BINARY
//             |  without Le answers like a T=0 card: what the file holds)
//             +- DF70 A0 00 00 01 18 45 43: D002 subtype mark, C002 signature certificate
//             |       (EC), B001 public key
//             +- DF71 A0 00 00 01 18 45 4E: C001 encryption certificate (RSA), B001,
//                     D001 card number (CIN_CSN, 8 bytes), C002 data (1500 bytes),
//                     C003 (2 bytes)
//   QRT  3F00 +- DFA3 A0 00 00 01 18 04 00 00: 0003 and 0004 certificates, 0001 and 0002
//                     public keys, 0005 PERSONENBINDUNG (128 bytes)
//   ECA and ECardG4
//        3F00 +- 2F02 card data (CIN at bytes 2..11)
//             +- DF01 D0 40 00 00 17 00 12 01: C000 signature certificate (EC), 0E01
//             +- DF02 D0 40 00 00 17 00 13 01: 2F01 encryption certificate (EC on the
//             |       first generation, RSA otherwise), 0E01
//             +- DF03 D0 40 00 00 17 00 18 01: C002 (version file and Infobox, 1500
//                     bytes; second generation version 1 and ECardG4) or EF01
//                     PERSONENBINDUNG (first generation and version 0)
#pragma once

#include <string>

#include "cardsim/card_profile.h"
#include "cardsim/test_pki.h"

namespace cardsim {

namespace dialect {

// Applications of CardOS and ACOS-ID.
inline const Bytes AID_SICSIG{0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x01};
inline const Bytes AID_GEWSIG{0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x02};
inline const Bytes AID_INFOBOX{0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x03};
constexpr uint16_t DF_SICSIG = 0xDF01;
constexpr uint16_t DF_GEWSIG = 0xDF02;
constexpr uint16_t DF_INFOBOX = 0xDF03;
constexpr uint16_t EF_CARD_NUMBER = 0xD001;  // in the MF
constexpr uint16_t EF_CHIP_DATA = 0x2F02;    // in the MF (ACOS-ID)
constexpr uint16_t EF_SIGNATURE_CERT = 0xC000;
constexpr uint16_t EF_CA_CERT = 0xC608;      // ACOS-ID
constexpr uint16_t EF_ENCRYPTION_CERT = 0x2F01;
constexpr uint16_t EF_PUBLIC_KEY = 0x0200;   // in SicSig and in GewSig
constexpr uint16_t EF_KEY_LENGTHS = 0xC01B;  // ACOS-ID, in GewSig
constexpr uint8_t SFI_KEY_LENGTHS = 0x1B;
constexpr uint16_t EF_INFOBOX = 0xC002;

constexpr uint8_t SIGNATURE_KEY = 0x02;         // SicSig, EC P-256
constexpr uint8_t ENCRYPTION_KEY = 0x03;        // GewSig, RSA 2048
constexpr uint8_t ACOSID_SIGNING_KEY = 0x85;    // GewSig, the same RSA key (ACOS-ID)
constexpr uint8_t PUK = 0x10;                   // global, unblocks both PINs

// CardOS PIN references and test values (digits).
constexpr uint8_t CARDOS_SIGNATURE_PIN = 0x81;
constexpr uint8_t CARDOS_CARD_PIN = 0x01;
inline const std::string CARDOS_SIGNATURE_PIN_DIGITS = "123456";
inline const std::string CARDOS_CARD_PIN_DIGITS = "1234";
inline const std::string CARDOS_PUK_DIGITS = "123456789012";
inline const Bytes CARDOS_CARD_NUMBER{0x00, 0x00, 0x07, 0x10, 0x20, 0x30, 0x40, 0x51};
inline const Bytes CARDOS_SERIAL{0x05, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// ACOS-ID PIN references and test values.
constexpr uint8_t ACOSID_SIGNATURE_PIN = 0x8A;
constexpr uint8_t ACOSID_CARD_PIN = 0x03;
inline const std::string ACOSID_SIGNATURE_PIN_DIGITS = "654321";
inline const std::string ACOSID_CARD_PIN_DIGITS = "4321";
inline const std::string ACOSID_PUK_DIGITS = "210987654321";
inline const Bytes ACOSID_CARD_NUMBER{0x00, 0x00, 0x08, 0x10, 0x20, 0x30, 0x40, 0x52};
// The status queries the card layer sends (00 20 00 81 in SicSig, 00 20 00 01 in GewSig).
constexpr uint8_t STATUS_QUERY_SICSIG = 0x81;
constexpr uint8_t STATUS_QUERY_GEWSIG = 0x01;

// ACOS-ID algorithm references of MSE SET in GewSig (tag 80): the card takes a hash
// of that length and puts the DigestInfo around it.
constexpr uint8_t ACOSID_ALG_SHA1 = 0x12;
constexpr uint8_t ACOSID_ALG_SHA256 = 0x42;
constexpr uint8_t ACOSID_ALG_SHA384 = 0x52;
constexpr uint8_t ACOSID_ALG_SHA512 = 0x62;
inline const Bytes ACOSID_ALG_RAW{0xFF, 0x10, 0x00, 0x00};  // tag 80, 4 bytes: raw RSA

// Probes of the other types.
inline const Bytes AID_EPA_SIGNATURE{0xA0, 0x00, 0x00, 0x01, 0x18, 0x45, 0x43};  // DF70
inline const Bytes AID_EPA_ENCRYPTION{0xA0, 0x00, 0x00, 0x01, 0x18, 0x45, 0x4E}; // DF71
inline const Bytes AID_QRT{0xA0, 0x00, 0x00, 0x01, 0x18, 0x04, 0x00, 0x00};      // DFA3
inline const Bytes AID_ECA_SICSIG{0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x12, 0x01};
inline const Bytes AID_ECA_GEWSIG{0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x13, 0x01};
inline const Bytes AID_ECA_INFO{0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x18, 0x01};
constexpr uint16_t DF_EPA_SIGNATURE = 0xDF70;
constexpr uint16_t DF_EPA_ENCRYPTION = 0xDF71;
constexpr uint16_t EF_EPA_SUBTYPE = 0xD002;     // in DF70: 8 bytes, 02 00.. = newer card
constexpr uint16_t EF_EPA_INIT_TABLE = 0x0005;  // in the MF
constexpr uint16_t EF_EPA_VERSION_INFO = 0x0002;  // in the MF: 91 02 03 04 from offset 5
constexpr uint16_t EF_EPA_SIGNATURE_CERT = 0xC002;   // in DF70
constexpr uint16_t EF_EPA_ENCRYPTION_CERT = 0xC001;  // in DF71
constexpr uint16_t EF_EPA_PUBLIC_KEY = 0xB001;       // in DF70 and DF71
constexpr uint16_t EF_EPA_DATA = 0xC002;             // in DF71: PERSONENBINDUNG, RFU1, Flexbox / Infobox
constexpr uint16_t EF_EPA_STATUS = 0xC003;           // in DF71
constexpr uint16_t EF_QRT_SIGNATURE_KEY = 0x0001;    // in DFA3
constexpr uint16_t EF_QRT_ENCRYPTION_KEY = 0x0002;
constexpr uint16_t EF_QRT_SIGNATURE_CERT = 0x0003;
constexpr uint16_t EF_QRT_ENCRYPTION_CERT = 0x0004;
constexpr uint16_t EF_QRT_PERSONENBINDUNG = 0x0005;
constexpr uint16_t DF_QRT = 0xDFA3;
constexpr uint16_t DF_ECA_SICSIG = 0xDF01;
constexpr uint16_t DF_ECA_GEWSIG = 0xDF02;
constexpr uint16_t DF_ECA_INFO = 0xDF03;
constexpr uint16_t EF_ECA_CARD_DATA = 0x2F02;   // in the MF: 12 bytes, card number at 4..11
constexpr uint16_t EF_ECA_VERSION = 0xC002;     // in the info application (version probe)
constexpr uint16_t EF_ECA_SIGNATURE_CERT = 0xC000;   // in SicSig
constexpr uint16_t EF_ECA_ENCRYPTION_CERT = 0x2F01;  // in GewSig
constexpr uint16_t EF_ECA_PUBLIC_KEY = 0x0E01;       // in SicSig and GewSig
constexpr uint16_t EF_ECA_PERSONENBINDUNG = 0xEF01;  // in the info application

}  // namespace dialect

// The ATR prefixes of card recognition plus the check byte (TCK): the ATRs the
// dialects answer with.
Bytes withCheckByte(const Bytes& atrWithoutCheck);

// An ISO 9564 format-2 PIN block: 20 + number of digits, the digits packed two to a
// byte (an odd last digit followed by F), FF up to `blockLength`.
Bytes formatTwoBlock(const std::string& digits, size_t blockLength = 8);

CardProfile cardosProfile(const TestPki& pki);
CardProfile acosidProfile(const TestPki& pki);
// The same cards without the encryption certificate file in GewSig.
CardProfile cardosProfileWithoutEncryptionCertificate(const TestPki& pki);
CardProfile acosidProfileWithoutEncryptionCertificate(const TestPki& pki);

// EPA: `newer` makes EF D002 read 02 00 00 00 00 00 00 00 (subtype 2), else subtype 1;
// `zeroCardNumber` makes the card number EF D001 eight zero bytes.
CardProfile epaProfile(const TestPki& pki, bool newer = false, bool zeroCardNumber = false);
CardProfile qrtProfile(const TestPki& pki);
// ECA: the second-generation ATR (subtype 3) whose version probe answers 9000 for
// `version` 1 (the probe finds no file for version 0); `firstGeneration` gives the
// subtype-2 ATR instead.
CardProfile ecaProfile(const TestPki& pki, bool firstGeneration = false, int version = 1);
CardProfile ecardG4Profile(const TestPki& pki);

}  // namespace cardsim
