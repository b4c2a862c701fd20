// The plain ISO 7816-4 card: the personalisation the card layer's tests start from.
//
//   3F00 MF
//   +- 2F00 EF.DIR, linear fixed, one record: 61 { 4F <AID>, 50 "TESMAR TEST" }
//   +- DF01 application DF, AID F0 54 45 53 4D 41 52 01
//      +- C000 signature certificate (DER, EC P-256), SFI 1
//      +- C100 encryption certificate (DER, RSA 2048), SFI 2
//      +- C200 CA certificate (DER)
//      +- D000 linear fixed, 4 records of 32 bytes (zeros), update needs the card PIN
//      +- A000 transparent, 16 bytes; read and update need the card PIN
//
// PINs (ASCII digits): card PIN 01 "1234", signature PIN 81 "123456" (single use per
// signature), PUK 02 "12345678" unblocking both. 3 tries each (PUK 10).
// Keys: 84 EC P-256 signature key (signature PIN), 85 RSA 2048 decipher key (card PIN,
// also RSA signatures and encipher with its public half).
// Algorithm references: 02 RSA PKCS#1 v1.5 (DigestInfo input), 03 RSA raw, 0A RSA
// PKCS#1 v1.5 decipher/encipher, 04 ECDSA.
#pragma once

#include "cardsim/card_profile.h"
#include "cardsim/test_pki.h"

namespace cardsim {

namespace generic {
constexpr uint16_t DF_APPLICATION = 0xDF01;
constexpr uint16_t EF_DIR = 0x2F00;
constexpr uint16_t EF_SIGNATURE_CERT = 0xC000;
constexpr uint16_t EF_ENCRYPTION_CERT = 0xC100;
constexpr uint16_t EF_CA_CERT = 0xC200;
constexpr uint16_t EF_RECORDS = 0xD000;
constexpr uint16_t EF_PROTECTED = 0xA000;
constexpr uint8_t CARD_PIN = 0x01;
constexpr uint8_t SIGNATURE_PIN = 0x81;
constexpr uint8_t PUK = 0x02;
constexpr uint8_t SIGNATURE_KEY = 0x84;
constexpr uint8_t DECIPHER_KEY = 0x85;
constexpr uint8_t ALG_RSA_PKCS1 = 0x02;
constexpr uint8_t ALG_RSA_RAW = 0x03;
constexpr uint8_t ALG_RSA_DECIPHER = 0x0A;
constexpr uint8_t ALG_ECDSA = 0x04;
inline const Bytes AID{0xF0, 0x54, 0x45, 0x53, 0x4D, 0x41, 0x52, 0x01};
inline const Bytes CARD_PIN_VALUE{'1', '2', '3', '4'};
inline const Bytes SIGNATURE_PIN_VALUE{'1', '2', '3', '4', '5', '6'};
inline const Bytes PUK_VALUE{'1', '2', '3', '4', '5', '6', '7', '8'};
}  // namespace generic

CardProfile genericProfile(const TestPki& pki);

}  // namespace cardsim
