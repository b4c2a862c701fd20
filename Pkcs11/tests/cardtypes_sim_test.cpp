// The CardOS and ACOS-ID classes against the simulated cards of both types, built by the
// card factory from the card's ATR: signatures with the EC signature key and the RSA key
// for SHA-1, SHA-256 and raw input, each verified with OpenSSL against the public key of
// the certificate read from the card; decryption; PIN change and unblock; card number,
// serial check, key length and PIN status.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <winscard.h>

#include <functional>
#include <memory>
#include <vector>

#include "card/card_types.h"
#include "card/scard_factory.h"
#include "card/scard_tesmar_cos.h"
#include "cardsim/card_simulator.h"
#include "cardsim/dialect_profiles.h"
#include "cardtypes_test_util.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"

namespace {

namespace d = cardsim::dialect;

struct Dialect {
    const char* name;
    cardsim::CardProfile (*profile)(const cardsim::TestPki&);
    int32_t type;
    PinDescriptor signaturePin;
    PinDescriptor cardPin;
    std::string signatureDigits;
    std::string cardDigits;
    std::string pukDigits;
    Bytes cardNumber;
};

const Dialect DIALECTS[] = {
    {"cardos", cardsim::cardosProfile, TESMAR_COS, cosSignaturePin(), cosCardPin(), d::CARDOS_SIGNATURE_PIN_DIGITS,
     d::CARDOS_CARD_PIN_DIGITS, d::CARDOS_PUK_DIGITS, d::CARDOS_CARD_NUMBER},
    {"acosid", cardsim::acosidProfile, TESMAR_ACOSID, acosSignaturePin(), acosCardPin(),
     d::ACOSID_SIGNATURE_PIN_DIGITS, d::ACOSID_CARD_PIN_DIGITS, d::ACOSID_PUK_DIGITS, d::ACOSID_CARD_NUMBER},
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr publicKeyOf(const CBuffer& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* key = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
    X509_free(cert);
    return PkeyPtr(key, EVP_PKEY_free);
}

Bytes digest(const EVP_MD* md, const Bytes& message) {
    Bytes out(EVP_MD_get_size(md));
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &length, md, nullptr);
    return out;
}

// ECDSA over `hash` with the card's plain r || s.
bool ecdsaValid(EVP_PKEY* key, const Bytes& hash, const CBuffer& signature) {
    if (signature.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLength), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// RSA PKCS #1 v1.5: with `md` a signature over the DigestInfo of `hash`; without, the
// padded block must recover to exactly `hash` (raw input).
bool rsaValid(EVP_PKEY* key, const EVP_MD* md, const Bytes& hash, const CBuffer& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = false;
    if (md != nullptr) {
        ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
             EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    } else {
        Bytes recovered(512);
        size_t length = recovered.size();
        ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_verify_recover(ctx, recovered.data(), &length, signature.data(), signature.size()) == 1 &&
             Bytes(recovered.begin(), recovered.begin() + static_cast<std::ptrdiff_t>(length)) == hash;
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// A simulated card of one dialect in the in-process reader, recognised by the factory.
struct SimRig {
    explicit SimRig(const Dialect& dialect)
        : sim(dialect.profile(cardsim::TestPki::shared())), link(sim), reader(sim) {
        card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
        reader.card = card.get();
    }
    cardsim::CardSimulator sim;
    CInprocLink link;
    CInprocReader reader;
    std::unique_ptr<CPKCS11SCard> card;

    CBuffer readCertificate(const CAID& application, uint16_t fid) {
        const uint8_t id[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
        CBuffer der;
        EXPECT_GT(card->readFile(application, CFID(id), der), 0);
        return der;
    }
};

struct SignCase {
    const char* name;
    const EVP_MD* (*md)();  // null: raw input without DigestInfo
    const char* prefix;
};
const SignCase SIGN_CASES[] = {
    {"SHA-1", EVP_sha1, SHA1_PREFIX},
    {"SHA-256", EVP_sha256, SHA256_PREFIX},
    {"raw", nullptr, ""},
};

void PrintTo(const Dialect& dialect, std::ostream* os) { *os << dialect.name; }

class DialectTest : public ::testing::TestWithParam<Dialect> {};

TEST_P(DialectTest, RecognisedWithCardNumberSerialAndKeyLengths) {
    const Dialect& dialect = GetParam();
    SimRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    EXPECT_EQ(rig.card->getType(), dialect.type);
    EXPECT_EQ(rig.card->getCardNumber(), CBuffer(dialect.cardNumber).toHex());
    EXPECT_FALSE(rig.card->serial().empty());
    EXPECT_EQ(rig.card->is(), CARD_OK);
    uint32_t length = 0;
    EXPECT_EQ(rig.card->getKeyLength(cos_card::sicSig(), d::SIGNATURE_KEY, length), CARD_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(rig.card->getKeyLength(cos_card::gewSig(), d::ENCRYPTION_KEY, length), CARD_OK);
    EXPECT_EQ(length, 256u);
    // The identity check still holds after a reset of the card.
    rig.sim.reset();
    EXPECT_EQ(rig.card->is(), CARD_OK);
    rig.sim.remove();
    EXPECT_EQ(rig.card->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
}

TEST_P(DialectTest, SignaturesVerifyWithTheCertificatesKeys) {
    const Dialect& dialect = GetParam();
    SimRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    PkeyPtr ecKey = publicKeyOf(rig.readCertificate(cos_card::sicSig(), d::EF_SIGNATURE_CERT));
    PkeyPtr rsaKey = publicKeyOf(rig.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(ecKey && rsaKey);
    ASSERT_EQ(EVP_PKEY_get_base_id(ecKey.get()), EVP_PKEY_EC);
    ASSERT_EQ(EVP_PKEY_get_base_id(rsaKey.get()), EVP_PKEY_RSA);
    const Bytes message = randomBytes(100);
    for (const SignCase& c : SIGN_CASES) {
        const Bytes hash = c.md != nullptr ? digest(c.md(), message) : randomBytes(32);
        const CBuffer prefix = bufferOf(c.prefix);
        CBuffer signature;
        // Signature key: the signature PIN, verified for every signature.
        rig.reader.pin = dialect.signatureDigits;
        ASSERT_EQ(rig.card->changeDirectory(cos_card::sicSig()), CARD_OK);
        ASSERT_EQ(rig.card->signInit(0xFFFFFF02u, 0x04), CARD_OK);
        ASSERT_EQ(rig.card->sign(dialect.signaturePin, prefix, CBuffer(hash), signature), CARD_OK) << c.name;
        EXPECT_TRUE(ecdsaValid(ecKey.get(), hash, signature)) << dialect.name << " EC " << c.name;
        // RSA key: the card PIN.
        const Bytes rsaInput = c.md != nullptr ? hash : randomBytes(36);
        rig.reader.pin = dialect.cardDigits;
        ASSERT_EQ(rig.card->changeDirectory(cos_card::gewSig()), CARD_OK);
        ASSERT_EQ(rig.card->signInit(0xFFFFFF02u, 0x02), CARD_OK);
        signature.clear();
        ASSERT_EQ(rig.card->sign(dialect.cardPin, prefix, CBuffer(rsaInput), signature), CARD_OK) << c.name;
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(rsaValid(rsaKey.get(), c.md != nullptr ? c.md() : nullptr, rsaInput, signature))
            << dialect.name << " RSA " << c.name;
    }
    EXPECT_EQ(rig.reader.pinRequests, 6);
}

TEST_P(DialectTest, DecryptsWithTheCardPin) {
    const Dialect& dialect = GetParam();
    SimRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    PkeyPtr rsaKey = publicKeyOf(rig.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(rsaKey);
    const Bytes secret = randomBytes(24);
    Bytes cryptogram(256);
    size_t length = cryptogram.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsaKey.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cryptogram.data(), &length, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    rig.reader.pin = dialect.cardDigits;
    ASSERT_EQ(rig.card->changeDirectory(cos_card::gewSig()), CARD_OK);
    ASSERT_EQ(rig.card->decryptInit(dialect.cardPin, 0xFFFFFF02u, 0x81), CARD_OK);
    CBuffer plain;
    ASSERT_EQ(rig.card->decrypt(CBuffer(cryptogram), plain), CARD_OK);
    EXPECT_EQ(plain.bytes(), secret);
}

TEST_P(DialectTest, PinChangeUnblockAndStatus) {
    const Dialect& dialect = GetParam();
    SimRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    const PinDescriptor& cardPin = dialect.cardPin;
    const std::string newPin = "8642";
    auto status = [&](const char* name) {
        uint8_t byte = 0xEE;
        uint32_t length = 1;
        EXPECT_EQ(rig.card->getAttribute(name, &byte, &length), CARD_OK) << name;
        return int(byte);
    };
    EXPECT_EQ(status("GewSig/PIN-Status"), 3);
    EXPECT_EQ(status("SicSig/PIN-Status"), 3);

    // Change through the reader's dialog path; the old PIN is refused afterwards.
    ASSERT_EQ(rig.card->modifyVerification(cardPin, dialect.cardDigits, newPin, false), CARD_OK);
    EXPECT_EQ(rig.card->verifyPIN(cardPin, dialect.cardDigits, 0), 0x80020002u);
    EXPECT_EQ(status("GewSig/PIN-Status"), 2);
    EXPECT_EQ(rig.card->verifyPIN(cardPin, newPin, 0), CARD_OK);

    // Block the card PIN, then unblock it with the PUK and a new PIN.
    for (CardResult expected : {0x80020002u, 0x80020001u, 0x80020000u}) {
        EXPECT_EQ(rig.card->verifyPIN(cardPin, "0000", 0), expected);
    }
    EXPECT_EQ(rig.card->verifyPIN(cardPin, newPin, 0), static_cast<CardResult>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(status("GewSig/PIN-Status"), 0xFF);  // a blocked PIN answers 6983, not 63Cx
    uint8_t packed[8];
    ASSERT_EQ(CBuffer::packDigits(dialect.pukDigits.c_str(), packed), 1);
    const CBuffer puk(packed, sizeof(packed));
    EXPECT_EQ(rig.card->unblockPIN(cardPin, puk, 0, dialect.cardDigits), CARD_OK);
    EXPECT_EQ(rig.card->verifyPIN(cardPin, dialect.cardDigits, 0), CARD_OK);

    // The signature PIN: blocked in SicSig, unblocked with the PUK alone, old PIN valid.
    ASSERT_EQ(rig.card->changeDirectory(cos_card::sicSig()), CARD_OK);
    for (int i = 0; i < 3; ++i) rig.card->verifyPIN(dialect.signaturePin, "000000", 0);
    EXPECT_EQ(status("SicSig/PIN-Status"), 0xFF);
    EXPECT_EQ(rig.card->unblockPIN(dialect.signaturePin, puk, 0, ""), CARD_OK);
    EXPECT_EQ(status("SicSig/PIN-Status"), 3);
    EXPECT_EQ(rig.card->verifyPIN(dialect.signaturePin, dialect.signatureDigits, 0), CARD_OK);

    // A wrong PUK counts on the PUK.
    uint8_t wrongPacked[8];
    CBuffer::packDigits("999999999999", wrongPacked);
    EXPECT_EQ(rig.card->unblockPIN(dialect.signaturePin, CBuffer(wrongPacked, 8), 0, ""), 0x80020009u);

    // None of the PIN and PUK blocks sent reached the trace.
    const std::string trace = traceSoFar();
    for (const std::string& digits :
         {dialect.cardDigits, newPin, std::string("0000"), dialect.signatureDigits, dialect.pukDigits}) {
        const std::string block = CBuffer(cardsim::formatTwoBlock(digits)).toHex();
        EXPECT_EQ(trace.find(block), std::string::npos) << block;
    }
    EXPECT_NE(trace.find("simulator, in:"), std::string::npos);
}

// The card layer's own SELECTs (the application of a signature, the MF of an unblock
// and of the card-number read, the identity check, the ACOS-ID key-length DF) move the
// card. Reading a file of the application the card is logged in to afterwards must
// select that application again, or a file of whatever DF the card is in comes back.
TEST_P(DialectTest, FilesOfTheLoggedInApplicationAfterTheCardLayersOwnSelects) {
    const Dialect& dialect = GetParam();
    SimRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    const uint8_t publicKeyId[2] = {d::EF_PUBLIC_KEY >> 8, d::EF_PUBLIC_KEY & 0xFF};
    const CFID publicKey(publicKeyId);
    CBuffer ecPoint;
    CBuffer modulus;
    ASSERT_EQ(rig.card->readFile(cos_card::sicSig(), publicKey, ecPoint), 65);
    ASSERT_EQ(rig.card->readFile(cos_card::gewSig(), publicKey, modulus), 256);
    uint8_t packed[8];
    ASSERT_EQ(CBuffer::packDigits(dialect.pukDigits.c_str(), packed), 1);
    const CBuffer puk(packed, sizeof(packed));
    auto* cos = dynamic_cast<CPKCS11SCard_TesmarCOS*>(rig.card.get());
    ASSERT_NE(cos, nullptr);

    const struct Detour {
        const char* name;
        bool loggedInToSicSig;  // else GewSig, with the card PIN
        std::function<void()> run;
    } detours[] = {
        {"card-PIN signature", true,
         [&] {
             CBuffer signature;
             rig.card->signInit(0xFFFFFF02u, 0x02);
             EXPECT_EQ(rig.card->sign(dialect.cardPin, bufferOf(SHA256_PREFIX), CBuffer(randomBytes(32)), signature),
                       CARD_OK);
         }},
        {"unblock of the card PIN", false,
         [&] { EXPECT_EQ(rig.card->unblockPIN(dialect.cardPin, puk, 0, dialect.cardDigits), CARD_OK); }},
        {"card number read", false,
         [&] {
             std::string number;
             cos->getCINfromCard(number);
             EXPECT_EQ(number, CBuffer(dialect.cardNumber).toHex());
         }},
        {"identity check", false, [&] { EXPECT_EQ(rig.card->is(), CARD_OK); }},
        {"key length", false,
         [&] {
             uint32_t length = 0;
             EXPECT_EQ(rig.card->getKeyLength(cos_card::gewSig(), d::ENCRYPTION_KEY, length), CARD_OK);
         }},
    };
    for (const Detour& detour : detours) {
        SCOPED_TRACE(detour.name);
        const CAID application = detour.loggedInToSicSig ? cos_card::sicSig() : cos_card::gewSig();
        const CBuffer& content = detour.loggedInToSicSig ? ecPoint : modulus;
        rig.card->clearLoginState();
        ASSERT_EQ(rig.card->changeDirectory(application), CARD_OK);
        ASSERT_EQ(rig.card->verifyPIN(dialect.cardPin, dialect.cardDigits, 0), CARD_OK);
        const PinDescriptor& login = detour.loggedInToSicSig ? dialect.signaturePin : dialect.cardPin;
        if (detour.loggedInToSicSig) {
            ASSERT_EQ(rig.card->verifyPIN(login, dialect.signatureDigits, 0), CARD_OK);
        }
        rig.card->setLoginState(login.reference(), application, CFID());
        CBuffer before;
        ASSERT_EQ(rig.card->readFile(application, publicKey, before), static_cast<int32_t>(content.size()));

        rig.reader.pin = dialect.cardDigits;
        detour.run();

        CBuffer after;
        EXPECT_EQ(rig.card->readFile(application, publicKey, after), static_cast<int32_t>(content.size()));
        EXPECT_EQ(after.toHex(), content.toHex());
    }
}

// The identity check leaves the card where the token put it: the signature PIN, which
// belongs to SicSig, is verified there, and the signature is made.
// The identity check between the key's preparation and its signature selects the MF; the
// signature selects the key's application again inside its own transaction (another
// application may have moved the card as well), so the signature PIN, local to that
// application, is verified there.
TEST_P(DialectTest, TheSignatureSelectsTheKeysApplicationAfterTheIdentityCheck) {
    const Dialect& dialect = GetParam();
    SimRig rig(dialect);
    ASSERT_NE(rig.card, nullptr);
    PkeyPtr ecKey = publicKeyOf(rig.readCertificate(cos_card::sicSig(), d::EF_SIGNATURE_CERT));
    ASSERT_TRUE(ecKey);
    const Bytes hash = randomBytes(32);
    rig.reader.pin = dialect.signatureDigits;
    rig.card->setSigningApplication(cos_card::sicSig());
    ASSERT_EQ(rig.card->signInit(0xFFFFFF02u, 0x04), CARD_OK);
    ASSERT_EQ(rig.card->is(), CARD_OK);
    CBuffer signature;
    ASSERT_EQ(rig.card->sign(dialect.signaturePin, CBuffer(), CBuffer(hash), signature), CARD_OK);
    EXPECT_TRUE(ecdsaValid(ecKey.get(), hash, signature));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DialectTest, ::testing::ValuesIn(DIALECTS),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection that hands the commands to one of several simulated cards: the card in
// the reader can be exchanged under a card object.
class SwitchedLink : public CICC {
public:
    SwitchedLink() : CICC("switched", nullptr, &NullPcsc::calls()) {}
    uint32_t doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) override {
        return target->doIO(command, response);
    }
    CICC* target = nullptr;
};

// An ACOS-ID card whose chip data file (EF 2F 02) is missing or cannot be read: the card
// number serves as serial, so the card stays usable, a card with another number is
// told apart, and a removed card is reported.
TEST(AcosIdSerial, TheCardNumberServesWhenTheChipDataCannotBeRead) {
    const struct {
        const char* name;
        std::function<void(cardsim::CardProfile&)> change;
    } cases[] = {
        {"missing",
         [](cardsim::CardProfile& p) {
             std::erase_if(p.files, [](const cardsim::CardFile& f) { return f.path == std::vector<uint16_t>{d::EF_CHIP_DATA}; });
         }},
        {"read-protected",
         [](cardsim::CardProfile& p) {
             for (cardsim::CardFile& f : p.files) {
                 if (f.path == std::vector<uint16_t>{d::EF_CHIP_DATA}) f.readPin = d::ACOSID_CARD_PIN;
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cardsim::CardProfile profile = cardsim::acosidProfile(cardsim::TestPki::shared());
        c.change(profile);
        cardsim::CardProfile other = profile;
        Bytes otherNumber = d::ACOSID_CARD_NUMBER;
        otherNumber.back() ^= 0x01;
        for (cardsim::CardFile& f : other.files) {
            if (f.path == std::vector<uint16_t>{d::EF_CARD_NUMBER}) f.content = otherNumber;
        }
        cardsim::CardSimulator sim(profile);
        cardsim::CardSimulator otherSim(other);
        CInprocLink simLink(sim);
        CInprocLink otherLink(otherSim);
        SwitchedLink link;
        link.target = &simLink;
        CInprocReader reader(sim);
        std::unique_ptr<CPKCS11SCard> card =
            CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->serial().toHex(), CBuffer(d::ACOSID_CARD_NUMBER).toHex());
        EXPECT_EQ(card->is(), CARD_OK);
        link.target = &otherLink;
        EXPECT_EQ(card->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
        link.target = &simLink;
        EXPECT_EQ(card->is(), CARD_OK);
        sim.remove();
        EXPECT_EQ(card->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
    }
    EXPECT_NE(traceSoFar().find("the card number is the serial."), std::string::npos);
}

}  // namespace
