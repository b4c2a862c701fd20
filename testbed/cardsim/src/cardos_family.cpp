// CardOS and ACOS-ID cards: the same two signature applications, the Infobox
// application and the card-number file; they differ in PIN and key references, in
// how the GewSig key signs and in their serial number (layout in dialect_profiles.h).
#include <openssl/evp.h>

#include "apdu.h"
#include "cardsim/dialect_profiles.h"
#include "dialect_scope.h"
#include "handlers.h"
#include "tlv.h"

namespace cardsim {

namespace {

using namespace dialect;
using dialect_detail::DfRules;

// The ATR prefixes of recognition; the full ATR adds the check byte.
const Bytes CARDOS_ATR{0x3B, 0xDF, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x58, 0x80, 0x31, 0x90, 0x52,
                       0x41, 0x01, 0x64, 0x05, 0xC9, 0x03, 0xAC, 0x73, 0xB7, 0xB1, 0xD4};
// The ACOS-ID prefix; familyProfile adds the check byte through withCheckByte.
const Bytes ACOSID_ATR{0x3B, 0xDF, 0x96, 0xFF, 0x91, 0x01, 0x31, 0xFE, 0x46, 0x80, 0x31, 0x90,
                       0x52, 0x41, 0x02, 0x64, 0x05, 0x02, 0x00, 0xAC, 0x73, 0xD6, 0x22, 0xC0};

// Marks a signature template set with 80 04 FF 10 00 00 (raw RSA); never a reference
// the card accepts in an MSE SET of its own.
constexpr uint8_t RAW_MARK = 0xF1;
// The key under which State::dialectData keeps a PSO HASH value until the next signature.
// clearVolatile drops it on reset, removal or insertion.
const char* const HASH_KEY = "pso-hash";

// DER DigestInfo headers (PKCS #1, NULL parameters) by hash length.
Bytes digestInfoHeader(size_t hashLength) {
    // The hash is appended right after the returned header to form a DigestInfo. Lengths other
    // than 20, 32, 48 and 64 give an empty header.
    switch (hashLength) {
        case 20: return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
        case 32: return {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                         0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        case 48: return {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                         0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
        case 64: return {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                         0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
        default: return {};
    }
}

// Gives the hash length each ACOS-ID hash reference expects. Any other reference gives 0, which
// sends computeSignature down the standard path.
size_t hashLengthOf(uint8_t algorithm) {
    switch (algorithm) {
        case ACOSID_ALG_SHA1: return 20;
        case ACOSID_ALG_SHA256: return 32;
        case ACOSID_ALG_SHA384: return 48;
        case ACOSID_ALG_SHA512: return 64;
        default: return 0;
    }
}

// Settings for one card of the family. familyProfile copies it, fills in the DF rules, and the
// proprietary handler captures that copy.
struct Family {
    bool acosid = false;
    bool withEncryptionCertificate = true;
    uint8_t signaturePin = 0;
    uint8_t cardPin = 0;
    DfRules rules;
};

// PSO COMPUTE DIGITAL SIGNATURE: data, or the hash given before with PSO HASH. On
// ACOS-ID the GewSig key's algorithm references take a bare hash, and the raw form
// takes a block of the modulus length.
Response computeSignature(CardSimulator& card, const Family& family, const Command& c) {
    CardSimulator::State& s = card.state();
    Bytes input = c.data;
    // With an empty data field the command signs the hash stored by PSO HASH and uses it up, so a
    // second signature without new data gives 6985.
    if (input.empty()) {
        auto hash = s.dialectData.find(HASH_KEY);
        if (hash == s.dialectData.end()) return statusOnly(0x6985);
        input = hash->second;
        s.dialectData.erase(hash);
    }
    const SecurityTemplate& t = s.signature;
    // The ACOS-ID forms apply only after an MSE SET named both a key and an algorithm; otherwise
    // the standard PSO handler signs.
    if (family.acosid && t.key && t.algorithm) {
        if (*t.algorithm == RAW_MARK) {
            auto key = s.keys.find(*t.key);
            if (key == s.keys.end()) return statusOnly(0x6A88);
            // Raw RSA input must be exactly the modulus length, which is 256 bytes for an RSA 2048
            // key.
            if (input.size() != size_t(EVP_PKEY_get_size(key->second.key.get()))) return statusOnly(0x6700);
            return signWithKey(s, *t.key, Algorithm::RsaRaw, input);
        }
        // A hash reference takes only the bare hash, for example 32 bytes for ACOSID_ALG_SHA256.
        // The card wraps it in a DigestInfo before the PKCS#1 signature.
        if (const size_t length = hashLengthOf(*t.algorithm)) {
            if (input.size() != length) return statusOnly(0x6700);
            Bytes digestInfo = digestInfoHeader(length);
            digestInfo.insert(digestInfo.end(), input.begin(), input.end());
            return signWithKey(s, *t.key, Algorithm::RsaPkcs1, digestInfo);
        }
    }
    // The standard handler reads the data field, so a stored hash is passed in a copy of the
    // command.
    Command withData = c;
    withData.data = input;
    return handlePerformSecurityOperation(s, card.profile(), withData);
}

// MSE SET for a signature with the four-byte algorithm reference of raw RSA (ACOS-ID).
std::optional<Response> rawSignatureEnvironment(CardSimulator::State& s, const Command& c) {
    // Only MSE SET with P1 41 and P2 B6 is taken here, and only when tag 80 has four bytes; other
    // forms fall through to the standard MSE handler.
    if (c.p1 != 0x41 || c.p2 != 0xB6) return std::nullopt;
    auto algorithm = findTlv(c.data, 0x80);
    if (!algorithm || algorithm->size() != 4) return std::nullopt;
    // Any other four-byte reference is refused, and the key must be a one-byte reference the card
    // holds.
    if (*algorithm != ACOSID_ALG_RAW) return statusOnly(0x6A80);
    auto key = findTlv(c.data, 0x84);
    if (!key || key->size() != 1) return statusOnly(0x6A80);
    if (!s.keys.count(key->front())) return statusOnly(0x6A88);
    // RAW_MARK tells computeSignature to use the raw form.
    s.signature = SecurityTemplate{key->front(), RAW_MARK};
    return statusOnly(0x9000);
}

// INTERNAL AUTHENTICATE: P2 00 uses the authentication template's key, any other P2
// names the key (in the current DF).
Response internalAuthenticate(CardSimulator& card, const Family& family, const Command& c) {
    CardSimulator::State& s = card.state();
    if (c.p1 != 0x00) return statusOnly(0x6A86);
    // P2 00 leaves the choice of key to the authentication template.
    if (c.p2 == 0x00) return handleInternalAuthenticate(s, card.profile(), c);
    auto local = family.rules.localKeys.find(c.p2);
    // A key bound to a DF in localKeys works only while that DF is current; keys not listed there
    // work in any DF.
    if (!s.keys.count(c.p2) || (local != family.rules.localKeys.end() && local->second != dialect_detail::currentDfId(s))) {
        return statusOnly(0x6A88);
    }
    // The named key replaces the template's key for this command only. The old template is
    // restored whatever the outcome, so a later P2 00 call sees the earlier setting.
    const SecurityTemplate saved = s.authentication;
    s.authentication.key = c.p2;
    Command plain = c;
    plain.p2 = 0x00;
    Response r = handleInternalAuthenticate(s, card.profile(), plain);
    s.authentication = saved;
    return r;
}

std::optional<Response> handleFamily(const Family& family, const Bytes& serial, const Command& c,
                                     CardSimulator& card) {
    // Other classes go straight to the standard dispatch.
    if (c.cla != 0x00) return std::nullopt;
    CardSimulator::State& s = card.state();
    // SELECT always goes through the family's DF rules, before any scope check.
    if (c.ins == 0xA4) return dialect_detail::selectWithRules(s, family.rules, c);
    // Every other command must pass the scope check and the format-two check; the first refusal
    // becomes the answer.
    if (auto refused = dialect_detail::checkScope(s, family.rules, c)) return refused;
    if (auto refused = dialect_detail::checkFormatTwoCommand(c, 8)) return refused;
    switch (c.ins) {
        case 0x20:
            if (family.acosid && c.p1 == 0x00 && c.data.empty() &&
                (c.p2 == STATUS_QUERY_SICSIG || c.p2 == STATUS_QUERY_GEWSIG)) {
                // The status queries name the CardOS references; ACOS-ID answers them
                // with its own signature and card PIN.
                Command query = c;
                // A VERIFY with empty data on STATUS_QUERY_SICSIG is therefore sent to the ACOS-ID
                // signature PIN.
                query.p2 = c.p2 == STATUS_QUERY_SICSIG ? family.signaturePin : family.cardPin;
                // The mapped reference gets its own scope check, since the first check saw the
                // CardOS reference.
                if (auto refused = dialect_detail::checkScope(s, family.rules, query)) return refused;
                return handleVerify(s, query);
            }
            return std::nullopt;
        case 0xCA:  // GET DATA
            // Only CardOS has a non-empty serial, so on ACOS-ID every GET DATA gives 6A88.
            if (!serial.empty() && c.p1 == 0x01 && c.p2 == 0x81) return Response{serial, 0x9000};
            return statusOnly(0x6A88);
        case 0x22:
            if (family.acosid) return rawSignatureEnvironment(s, c);
            return std::nullopt;
        case 0x2A:
            if (c.p1 == 0x90 && c.p2 == 0xA0) {  // PSO HASH: 90 L hash
                auto hash = findTlv(c.data, 0x90);
                // The data must be exactly one tag-90 object, so 90 20 followed by 32 bytes is 34
                // bytes. A new hash replaces any stored one.
                if (!hash || hash->empty() || hash->size() + 2 != c.data.size()) return statusOnly(0x6A80);
                s.dialectData[HASH_KEY] = *hash;
                return statusOnly(0x9000);
            }
            // Other PSO forms fall through to the standard handler.
            if (c.p1 == 0x9E && c.p2 == 0x9A) return computeSignature(card, family, c);
            return std::nullopt;
        case 0x88:
            return internalAuthenticate(card, family, c);
        default:
            return std::nullopt;
    }
}

// Returns 1500 bytes: the four leading bytes, then zero fill.
Bytes infoboxContent() {
    Bytes content{'Z', 'V', 'N', 0x01};
    content.resize(1500, 0x00);
    return content;
}

CardProfile familyProfile(const TestPki& pki, const Family& family) {
    CardProfile p;
    const bool acosid = family.acosid;
    p.name = acosid ? "acosid" : "cardos";
    p.atr = withCheckByte(acosid ? ACOSID_ATR : CARDOS_ATR);

    // The card-number file sits directly under the MF. ACOS-ID adds a chip data file that repeats
    // the card number after a four-byte prefix.
    p.files.push_back(CardFile{.path = {EF_CARD_NUMBER}, .content = acosid ? ACOSID_CARD_NUMBER : CARDOS_CARD_NUMBER});
    if (acosid) {
        Bytes chip{0x5A, 0x0A, 0x08, 0x10};
        chip.insert(chip.end(), ACOSID_CARD_NUMBER.begin(), ACOSID_CARD_NUMBER.end());
        p.files.push_back(CardFile{.path = {EF_CHIP_DATA}, .content = chip});
    }
    p.files.push_back(CardFile{.path = {DF_SICSIG}, .kind = FileKind::DedicatedFile, .aid = AID_SICSIG});
    p.files.push_back(CardFile{.path = {DF_SICSIG, EF_SIGNATURE_CERT}, .content = pki.signatureCertificate});
    p.files.push_back(CardFile{.path = {DF_SICSIG, EF_PUBLIC_KEY}, .content = ecPoint(pki.signatureKey)});
    if (acosid) p.files.push_back(CardFile{.path = {DF_SICSIG, EF_CA_CERT}, .content = pki.caCertificate});

    p.files.push_back(CardFile{.path = {DF_GEWSIG}, .kind = FileKind::DedicatedFile, .aid = AID_GEWSIG});
    // The variants without an encryption certificate leave this file out. Updating it needs the
    // card PIN.
    if (family.withEncryptionCertificate)
        p.files.push_back(CardFile{.path = {DF_GEWSIG, EF_ENCRYPTION_CERT}, .content = pki.encryptionCertificate,
                                   .updatePin = family.cardPin});
    p.files.push_back(CardFile{.path = {DF_GEWSIG, EF_PUBLIC_KEY}, .content = rsaModulus(pki.encryptionKey)});
    if (acosid) {
        CardFile lengths{.path = {DF_GEWSIG, EF_KEY_LENGTHS}, .kind = FileKind::LinearFixedFile,
                         .sfi = SFI_KEY_LENGTHS};
        // Two records, also reachable through SFI_KEY_LENGTHS.
        lengths.records = {Bytes{0x00, 0x40}, Bytes{0x01, 0x00}};
        p.files.push_back(lengths);
    }
    p.files.push_back(CardFile{.path = {DF_INFOBOX}, .kind = FileKind::DedicatedFile, .aid = AID_INFOBOX});
    p.files.push_back(CardFile{.path = {DF_INFOBOX, EF_INFOBOX}, .content = infoboxContent(),
                               .updatePin = family.cardPin});

    const std::string& sigDigits = acosid ? ACOSID_SIGNATURE_PIN_DIGITS : CARDOS_SIGNATURE_PIN_DIGITS;
    const std::string& cardDigits = acosid ? ACOSID_CARD_PIN_DIGITS : CARDOS_CARD_PIN_DIGITS;
    const std::string& pukDigits = acosid ? ACOSID_PUK_DIGITS : CARDOS_PUK_DIGITS;
    // All three PINs are stored as format-two blocks of their digits. The signature PIN is single
    // use, both user PINs are unblocked by the PUK with 3 tries each, and the PUK has 10.
    p.pins.push_back(CardPin{.reference = family.signaturePin, .value = formatTwoBlock(sigDigits), .maxTries = 3,
                             .pukReference = PUK, .singleUse = true});
    p.pins.push_back(CardPin{.reference = family.cardPin, .value = formatTwoBlock(cardDigits), .maxTries = 3,
                             .pukReference = PUK});
    p.pins.push_back(CardPin{.reference = PUK, .value = formatTwoBlock(pukDigits), .maxTries = 10});

    p.keys.push_back(CardKey{.reference = SIGNATURE_KEY, .key = pki.signatureKey, .pin = family.signaturePin,
                             .defaultAlgorithm = Algorithm::EcdsaPlain});
    p.keys.push_back(CardKey{.reference = ENCRYPTION_KEY, .key = pki.encryptionKey, .pin = family.cardPin,
                             .defaultAlgorithm = Algorithm::RsaPkcs1});
    if (acosid) {
        // ACOS-ID signs in GewSig with a second key object holding the same RSA key, guarded by
        // the card PIN.
        p.keys.push_back(CardKey{.reference = ACOSID_SIGNING_KEY, .key = pki.encryptionKey, .pin = family.cardPin,
                                 .defaultAlgorithm = Algorithm::RsaPkcs1});
        for (uint8_t ar : {ACOSID_ALG_SHA1, ACOSID_ALG_SHA256, ACOSID_ALG_SHA384, ACOSID_ALG_SHA512}) {
            // The standard handlers treat the four ACOS-ID hash references as PKCS#1.
            p.algorithms[ar] = Algorithm::RsaPkcs1;
        }
    }

    // The rules go into a copy, and the lambda captures that copy and the serial by value, so the
    // profile needs nothing from this call's locals.
    Family own = family;
    // In SicSig the signature template defaults to the signature key with no algorithm set.
    own.rules.defaultSignature = {{DF_SICSIG, SecurityTemplate{SIGNATURE_KEY, std::nullopt}}};
    // Both cards keep their security state as ISO 7816-4 describes it: the signature PIN
    // is specific reference data of SicSig (its reference has bit 8 set) and the keys
    // belong to their DF, so leaving the DF drops that PIN's verification and the
    // security environment; the card PIN and the PUK are global reference data.
    own.rules.localPins = {{family.signaturePin, DF_SICSIG}};
    own.rules.localKeys = {{SIGNATURE_KEY, DF_SICSIG}, {ENCRYPTION_KEY, DF_GEWSIG}};
    if (acosid) own.rules.localKeys[ACOSID_SIGNING_KEY] = DF_GEWSIG;
    // An empty serial makes ACOS-ID refuse GET DATA.
    const Bytes serial = acosid ? Bytes{} : CARDOS_SERIAL;
    p.proprietary = [own, serial](const Command& c, CardSimulator& card) { return handleFamily(own, serial, c, card); };
    return p;
}

}  // namespace

// The EC public point (04 || X || Y) of a key.
Bytes ecPoint(const KeyPtr& key) {
    // Makes two calls: the first only asks for the length, the second fills the buffer. If either
    // fails, the result is empty.
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), "encoded-pub-key", nullptr, 0, &length) != 1) return {};
    Bytes point(length);
    if (EVP_PKEY_get_octet_string_param(key.get(), "encoded-pub-key", point.data(), point.size(), &length) != 1) {
        return {};
    }
    point.resize(length);
    return point;
}

// Returns the modulus big-endian without leading zero bytes, 256 bytes for RSA 2048. It is empty
// when the key has no n parameter.
Bytes rsaModulus(const KeyPtr& key) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), "n", &n) != 1) return {};
    Bytes modulus(size_t(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    return modulus;
}

namespace {

// Picks the card's PIN references. The four public profile functions differ only in the two flags
// passed here.
CardProfile cosProfile(const TestPki& pki, bool acosid, bool withEncryptionCertificate) {
    Family family;
    family.acosid = acosid;
    family.withEncryptionCertificate = withEncryptionCertificate;
    family.signaturePin = acosid ? ACOSID_SIGNATURE_PIN : CARDOS_SIGNATURE_PIN;
    family.cardPin = acosid ? ACOSID_CARD_PIN : CARDOS_CARD_PIN;
    return familyProfile(pki, family);
}

}  // namespace

CardProfile cardosProfile(const TestPki& pki) { return cosProfile(pki, false, true); }

CardProfile acosidProfile(const TestPki& pki) { return cosProfile(pki, true, true); }

CardProfile cardosProfileWithoutEncryptionCertificate(const TestPki& pki) { return cosProfile(pki, false, false); }

CardProfile acosidProfileWithoutEncryptionCertificate(const TestPki& pki) { return cosProfile(pki, true, false); }

}  // namespace cardsim
