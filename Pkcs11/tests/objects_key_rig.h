// Key objects on a simulated CardOS or ACOS-ID card in the in-process reader: the RSA key
// pair of GewSig and the EC public key of SicSig as the card profiles build them.
#pragma once

#include <memory>
#include <string>

#include "card/card_types.h"
#include "card/scard_factory.h"
#include "card/scard_tesmar_cos.h"
#include "cardsim/card_simulator.h"
#include "cardsim/dialect_profiles.h"
#include "cardtypes_test_util.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"
#include "objects/pkcs11_private_key.h"
#include "objects/pkcs11_public_key.h"

namespace keytest {

namespace d = cardsim::dialect;

// Every rig and expectation here uses this one shared TestPki, so simulator contents and the
// OpenSSL checks describe the same keys.
inline const cardsim::TestPki& pki() { return cardsim::TestPki::shared(); }

// The key reference and algorithm references the card classes take for the RSA key.
inline constexpr uint32_t RSA_KID = 0xFFFFFF02u;
// Passed as key reference to both EC key objects; it has the same value as RSA_KID.
inline constexpr uint32_t EC_KID = 0xFFFFFF02u;

// Builds a two-byte file identifier, high byte first: 0x1234 gives the bytes 0x12, 0x34.
inline CFID fid(uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}

// One card dialect for the parameterized tests: its display name, the simulator profile it builds,
// and the descriptors and digits of its card PIN, signature PIN and PUK.
struct Dialect {
    const char* name;
    cardsim::CardProfile (*profile)(const cardsim::TestPki&);
    PinDescriptor cardPin;
    std::string cardDigits;
    PinDescriptor signaturePin;
    std::string pukDigits;
};

inline const Dialect DIALECTS[] = {
    {"CardOS", cardsim::cardosProfile, cosCardPin(), d::CARDOS_CARD_PIN_DIGITS, cosSignaturePin(),
     d::CARDOS_PUK_DIGITS},
    {"ACOS-ID", cardsim::acosidProfile, acosCardPin(), d::ACOSID_CARD_PIN_DIGITS, acosSignaturePin(),
     d::ACOSID_PUK_DIGITS},
};

// Members are built in declaration order, so the simulator exists before link and reader are
// constructed from it. Destruction runs the other way, so the keys, which hold card.get(), go
// before the card.
struct KeyRig {
    explicit KeyRig(const Dialect& dialect) : sim(dialect.profile(pki())), link(sim), reader(sim) {
        // The factory picks the card class from the simulator's ATR; the result can be null, which
        // each test asserts before use.
        card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
        reader.card = card.get();
        // The reader gets a back-pointer to the card and the card PIN digits of the dialect.
        reader.pin = dialect.cardDigits;
        AlgorithmReferences ar;
        ar.ar[AlgorithmReferences::Sha1] = 0x02;
        ar.ar[AlgorithmReferences::Sha256] = 0x02;
        ar.ar[AlgorithmReferences::Decryption] = 0x81;
        // Public and private halves share label, key reference and file identifier; only the
        // private key carries a PIN descriptor and algorithm references.
        rsaPublic = std::make_unique<PKCS11PublicKey>("C.CH.EKEY", RSA_KID, fid(d::EF_PUBLIC_KEY), cos_card::gewSig(),
                                                      card.get(), CKK_RSA, KeyUsage{true, true, false, true}, true);
        rsaPrivate = std::make_unique<PKCS11PrivateKey>("C.CH.EKEY", RSA_KID, fid(d::EF_PUBLIC_KEY),
                                                        cos_card::gewSig(), card.get(), CKK_RSA,
                                                        PrivateKeyUsage{true, true, false, true}, dialect.cardPin, ar);
        ecPublic = std::make_unique<PKCS11PublicKey>("C.CH.QES", EC_KID, fid(d::EF_PUBLIC_KEY), cos_card::sicSig(),
                                                     card.get(), CKK_EC, KeyUsage{false, true, false, false}, true);
        ecPrivate = std::make_unique<PKCS11PrivateKey>("C.CH.QES", EC_KID, fid(d::EF_PUBLIC_KEY), cos_card::sicSig(),
                                                       card.get(), CKK_EC, PrivateKeyUsage{false, true, false, false},
                                                       dialect.signaturePin, AlgorithmReferences{});
    }

    cardsim::CardSimulator sim;
    CInprocLink link;
    CInprocReader reader;
    std::unique_ptr<CPKCS11SCard> card;
    std::unique_ptr<PKCS11PublicKey> rsaPublic;
    std::unique_ptr<PKCS11PrivateKey> rsaPrivate;
    std::unique_ptr<PKCS11PublicKey> ecPublic;
    std::unique_ptr<PKCS11PrivateKey> ecPrivate;
};


}  // namespace keytest
