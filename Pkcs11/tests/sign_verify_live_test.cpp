// Signing and verification through the built module (loaded with dlopen) against a real
// pcscd with the virtual readers: RSA signatures with the encryption key and ECDSA
// signatures with the signature key of CardOS and ACOS-ID cards, each checked by OpenSSL
// against the public key of the certificate read through C_GetAttributeValue and by the
// module's own C_Verify (keys found with C_FindObjects by label); raw RSA and RSA-PSS
// where the card applies its key raw; tampered data and signatures refused; the length query, short buffers
// (the signature kept for the retry), the empty message, input the card cannot take, multi-part signing, the
// DigestInfo rules, PIN failures that log the token out and card failures that do not.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "signature_checks.h"
#include "temp_hives.h"

namespace {

namespace d = cardsim::dialect;
using Bytes = std::vector<uint8_t>;

// The card types under test and their PINs.
struct Card {
    const char* name;  // card type of the test bed
    std::string cardPin, signaturePin;
    bool sha1Mechanisms;  // the token lists CKM_SHA1_RSA_PKCS and CKM_ECDSA_SHA1
};
const Card CARDS[] = {
    {"cardos", d::CARDOS_CARD_PIN_DIGITS, d::CARDOS_SIGNATURE_PIN_DIGITS, true},
    {"acosid", d::ACOSID_CARD_PIN_DIGITS, d::ACOSID_SIGNATURE_PIN_DIGITS, false},
};

// The handles of the card's keys and of the encryption certificate, as a search finds them.
struct Keys {
    CK_OBJECT_HANDLE sigPublic, sigPrivate, encCertificate, encPublic, encPrivate;
};
void PrintTo(const Card& card, std::ostream* os) {
    *os << card.name;
}

const Bytes SHA1_PREFIX = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const Bytes SHA256_PREFIX = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes pattern(size_t length, uint8_t seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(seed + 7 * i);
    return out;
}

Bytes digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using signature_checks::derOf;
using signature_checks::ecdsaValid;
using signature_checks::PkeyPtr;
using signature_checks::publicKeyOf;
using signature_checks::rsaPayload;

// A script block that types `pin` into the PIN dialog.
std::string typedPin(const std::string& pin) {
    return "dialog 106\ntype 1010 " + pin + "\npress 1\n";
}

// pcscd with one virtual reader and `card` in it, the module loaded and initialised,
// the trace at full level, the root store off; the dialogs answered by `script`.
class SignBed {
  public:
    SignBed(const Card& card, const std::string& userValues, const std::string& script) : m_bed(1) {
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + MACHINE_TRACE +
                             "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + m_hives.folder() +
                             "/live.log\"\n" +
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n");
        m_hives.writeUser(std::string(USER_CLIENT) + "\"Store\"=\"No\"\n" + userValues);
        m_bed.insert(0, card.name);
        const std::string path = m_hives.folder() + "/dialog.script";
        std::ofstream(path) << script;
        setenv("TESMAR_DIALOG_SCRIPT", path.c_str(), 1);
        setenv("APPDATA", m_hives.folder().c_str(), 1);
        m_module = std::make_unique<LoadedModule>();
        if ((*m_module)->C_Initialize(nullptr) != CKR_OK)
            throw std::runtime_error("C_Initialize failed");
        if ((*m_module)->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session) != CKR_OK)
            throw std::runtime_error("C_OpenSession failed");
    }
    ~SignBed() {
        end();
        unsetenv("TESMAR_DIALOG_SCRIPT");
    }
    // Finalises and unloads the module; its trace is complete afterwards.
    void end() {
        if (!m_module)
            return;
        (*m_module)->C_Finalize(nullptr);
        m_module.reset();
    }

    CK_FUNCTION_LIST_PTR operator->() const { return m_module->list(); }
    CK_SESSION_HANDLE session() const { return m_session; }
    // A new session on the token in the slot now takes the place of the bed's session.
    CK_RV reopen() { return (*this)->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session); }
    LiveTestbed& bed() { return m_bed; }
    // The commands the card has had so far, and those that begin with `start` (hex).
    size_t commands(const std::string& start = "") const {
        return count(lower(m_bed.apduLog()), "> " + lower(start));
    }
    // The whole trace, read after the module has ended.
    std::string trace() {
        end();
        return readFile(findSingleFile(m_hives.folder(), "live"));
    }

    CK_RV login(const std::string& pin) {
        std::string copy = pin;
        return (*this)->C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()),
                                copy.size());
    }
    CK_RV signInit(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return (*this)->C_SignInit(m_session, &mechanism, key);
    }
    // C_Sign with a buffer of `room` bytes; the signature or the code in `rv`.
    Bytes sign(const Bytes& data, CK_RV* rv, CK_ULONG room = 512) {
        Bytes out(room + 1);
        CK_ULONG length = room;
        Bytes copy = data;
        *rv = (*this)->C_Sign(m_session, copy.empty() ? out.data() : copy.data(), copy.size(), out.data(),
                              &length);
        out.resize(*rv == CKR_OK ? length : 0);
        return out;
    }
    // C_SignUpdate for each part, then C_SignFinal.
    Bytes signParts(const std::vector<Bytes>& parts, CK_RV* rv) {
        for (Bytes part : parts) {
            *rv = (*this)->C_SignUpdate(m_session, part.data(), part.size());
            if (*rv != CKR_OK)
                return {};
        }
        Bytes out(512);
        CK_ULONG length = out.size();
        *rv = (*this)->C_SignFinal(m_session, out.data(), &length);
        out.resize(*rv == CKR_OK ? length : 0);
        return out;
    }
    // The one object labelled `label`, found with C_FindObjects; 0 when there is not
    // exactly one.
    CK_OBJECT_HANDLE object(const std::string& label) {
        CK_ATTRIBUTE wanted{CKA_LABEL, const_cast<char*>(label.data()), label.size()};
        EXPECT_EQ((*this)->C_FindObjectsInit(m_session, &wanted, 1), CKR_OK);
        CK_OBJECT_HANDLE found[2] = {};
        CK_ULONG count = 0;
        EXPECT_EQ((*this)->C_FindObjects(m_session, found, 2, &count), CKR_OK);
        EXPECT_EQ((*this)->C_FindObjectsFinal(m_session), CKR_OK);
        EXPECT_EQ(count, 1u) << label;
        return count == 1 ? found[0] : 0;
    }
    Keys keys() {
        return {object("PK.CH.SIG"), object("SK.CH.SIG"), object("C.CH.EKEY"), object("PK.CH.EKEY"),
                object("SK.CH.EKEY")};
    }
    // The public key of the certificate labelled `label`, read through
    // C_GetAttributeValue (CKA_VALUE).
    PkeyPtr certificateKey(const std::string& label) {
        const CK_OBJECT_HANDLE certificate = object(label);
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        if ((*this)->C_GetAttributeValue(m_session, certificate, &value, 1) != CKR_OK ||
            value.ulValueLen == 0)
            return PkeyPtr(nullptr, EVP_PKEY_free);
        Bytes der(value.ulValueLen);
        value.pValue = der.data();
        if ((*this)->C_GetAttributeValue(m_session, certificate, &value, 1) != CKR_OK)
            return PkeyPtr(nullptr, EVP_PKEY_free);
        return publicKeyOf(der);
    }
    CK_RV verify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data, Bytes signature) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        const CK_RV rv = (*this)->C_VerifyInit(m_session, &mechanism, key);
        if (rv != CKR_OK)
            return rv;
        return (*this)->C_Verify(m_session, data.data(), data.size(), signature.data(), signature.size());
    }

  private:
    LiveTestbed m_bed;
    TempHives m_hives;
    std::unique_ptr<LoadedModule> m_module;
    CK_SESSION_HANDLE m_session = 0;
};

// Signature checks shared by the RSA and ECDSA tables: the module's own C_Verify takes
// the signature, and refuses it over other data and when one of its bytes changed.
void expectVerifies(SignBed& p11, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, const Bytes& data,
                    const Bytes& signature, const std::string& what) {
    EXPECT_EQ(p11.verify(mechanism, key, data, signature), CKR_OK) << what;
    Bytes otherData = data;
    otherData[0] ^= 0x01;
    EXPECT_EQ(p11.verify(mechanism, key, otherData, signature), CKR_SIGNATURE_INVALID) << what << ": data";
    Bytes otherSignature = signature;
    otherSignature[otherSignature.size() / 2] ^= 0x01;
    EXPECT_EQ(p11.verify(mechanism, key, data, otherSignature), CKR_SIGNATURE_INVALID)
        << what << ": signature";
}

class SignLive : public ::testing::TestWithParam<Card> {};

TEST_P(SignLive, RsaSignaturesWithTheEncryptionKey) {
    const Card& card = GetParam();
    SignBed p11(card, "", "");
    const Keys keys = p11.keys();
    PkeyPtr key = p11.certificateKey("C.CH.EKEY");
    ASSERT_TRUE(key);
    // The card PIN, typed once, serves every signature of the encryption key.
    ASSERT_EQ(p11.login(card.cardPin), CKR_OK);

    const Bytes message = pattern(100, 3);
    const Bytes sha1Info = concat(SHA1_PREFIX, digest(EVP_sha1(), message));
    const struct {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        Bytes data;
        std::vector<Bytes> parts;  // non-empty: signed with C_SignUpdate and C_SignFinal
        Bytes payload;             // what the signature carries
    } cases[] = {
        {"SHA-1 DigestInfo", CKM_RSA_PKCS, sha1Info, {}, sha1Info},
        {"SHA-256 DigestInfo",
         CKM_RSA_PKCS,
         concat(SHA256_PREFIX, digest(EVP_sha256(), message)),
         {},
         concat(SHA256_PREFIX, digest(EVP_sha256(), message))},
        {"raw data", CKM_RSA_PKCS, pattern(36, 9), {}, pattern(36, 9)},
        // Bare hashes are raw data too: signed exactly as given, no DigestInfo added.
        {"raw 20 bytes", CKM_RSA_PKCS, digest(EVP_sha1(), message), {}, digest(EVP_sha1(), message)},
        {"raw 32 bytes", CKM_RSA_PKCS, digest(EVP_sha256(), message), {}, digest(EVP_sha256(), message)},
        {"raw 48 bytes", CKM_RSA_PKCS, digest(EVP_sha384(), message), {}, digest(EVP_sha384(), message)},
        {"raw 64 bytes", CKM_RSA_PKCS, digest(EVP_sha512(), message), {}, digest(EVP_sha512(), message)},
        // The longest input PKCS #1 v1.5 padding leaves room for in a 2048-bit block.
        {"raw 245 bytes", CKM_RSA_PKCS, pattern(245, 11), {}, pattern(245, 11)},
        {"SHA-1 RSA", CKM_SHA1_RSA_PKCS, message, {}, sha1Info},
        {"SHA-1 RSA in parts",
         CKM_SHA1_RSA_PKCS,
         message,
         {Bytes(message.begin(), message.begin() + 1), Bytes(message.begin() + 1, message.begin() + 60),
          Bytes(message.begin() + 60, message.end())},
         sha1Info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mechanism == CKM_SHA1_RSA_PKCS && !card.sha1Mechanisms) {
            // Not in this token's mechanism list: neither signing nor verification.
            EXPECT_EQ(p11.signInit(c.mechanism, keys.encPrivate), CKR_MECHANISM_INVALID);
            EXPECT_EQ(p11.verify(c.mechanism, keys.encPublic, c.data, Bytes(256, 1)), CKR_MECHANISM_INVALID);
            continue;
        }
        ASSERT_EQ(p11.signInit(c.mechanism, keys.encPrivate), CKR_OK);
        CK_RV rv = CKR_GENERAL_ERROR;
        Bytes signature;
        if (c.parts.empty()) {
            // The length query leaves the operation active: the signature follows
            // without a new C_SignInit.
            CK_ULONG length = 0;
            Bytes data = c.data;
            ASSERT_EQ(p11->C_Sign(p11.session(), data.data(), data.size(), nullptr, &length), CKR_OK);
            EXPECT_EQ(length, 256u);
            signature = p11.sign(c.data, &rv);
        } else {
            signature = p11.signParts(c.parts, &rv);
        }
        ASSERT_EQ(rv, CKR_OK);
        ASSERT_EQ(signature.size(), 256u);
        EXPECT_EQ(rsaPayload(key.get(), signature), c.payload);
        expectVerifies(p11, c.mechanism, keys.encPublic, c.data, signature, c.what);
    }

    // A SHA-1 DigestInfo goes to the key as header and hash; 36 bytes are raw data.
    const std::string trace = p11.trace();
    EXPECT_EQ(count(trace, "digest is SHA1\n"), 1u);
    EXPECT_EQ(count(trace, "digest is SHA256\n"), 1u);
    EXPECT_EQ(count(trace, "digest unknown - will be treated as raw data\n"), 6u);
    EXPECT_NE(trace.find("hash of 36 bytes."), std::string::npos);
    EXPECT_NE(trace.find("hash of 20 bytes."), std::string::npos);
    EXPECT_EQ(trace.find(card.cardPin + "\n"), std::string::npos);
}

TEST_P(SignLive, EcdsaSignaturesWithTheSignatureKey) {
    const Card& card = GetParam();
    std::string script;
    for (int i = 0; i < 6; ++i)
        script += typedPin(card.signaturePin);
    SignBed p11(card, "\"SigCert\"=\"Yes\"\n", script);
    const Keys keys = p11.keys();
    PkeyPtr key = p11.certificateKey("C.CH.SIG");
    ASSERT_TRUE(key);

    const Bytes message = pattern(77, 5);
    const struct {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        Bytes data;
        std::vector<Bytes> parts;
        Bytes hash;  // what the signature is over
    } cases[] = {
        {"20 bytes", CKM_ECDSA, digest(EVP_sha1(), message), {}, digest(EVP_sha1(), message)},
        {"32 bytes", CKM_ECDSA, digest(EVP_sha256(), message), {}, digest(EVP_sha256(), message)},
        // Longer than the curve's order: ECDSA uses the leftmost 256 bits.
        {"48 bytes", CKM_ECDSA, digest(EVP_sha384(), message), {}, digest(EVP_sha384(), message)},
        {"64 bytes", CKM_ECDSA, digest(EVP_sha512(), message), {}, digest(EVP_sha512(), message)},
        {"ECDSA with SHA-1", CKM_ECDSA_SHA1, message, {}, digest(EVP_sha1(), message)},
        {"ECDSA with SHA-1 in parts",
         CKM_ECDSA_SHA1,
         message,
         {Bytes(message.begin(), message.begin() + 40), Bytes(message.begin() + 40, message.end())},
         digest(EVP_sha1(), message)},
    };
    Bytes lastSignature;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mechanism == CKM_ECDSA_SHA1 && !card.sha1Mechanisms) {
            EXPECT_EQ(p11.signInit(c.mechanism, keys.sigPrivate), CKR_MECHANISM_INVALID);
            EXPECT_EQ(p11.verify(c.mechanism, keys.sigPublic, c.data, Bytes(64, 1)), CKR_MECHANISM_INVALID);
            continue;
        }
        ASSERT_EQ(p11.signInit(c.mechanism, keys.sigPrivate), CKR_OK);
        CK_ULONG length = 0;
        Bytes data = c.data;
        ASSERT_EQ(p11->C_Sign(p11.session(), data.data(), data.size(), nullptr, &length), CKR_OK);
        EXPECT_EQ(length, 64u);
        CK_RV rv = CKR_GENERAL_ERROR;
        const Bytes signature = c.parts.empty() ? p11.sign(c.data, &rv) : p11.signParts(c.parts, &rv);
        ASSERT_EQ(rv, CKR_OK);
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_TRUE(ecdsaValid(key.get(), c.hash, signature));
        expectVerifies(p11, c.mechanism, keys.sigPublic, c.data, signature, c.what);
        lastSignature = signature;
        if (c.mechanism == CKM_ECDSA && c.data.size() > 32) {
            // Only the leftmost 256 bits of a longer digest count.
            Bytes tail = c.data;
            tail.back() ^= 0x01;
            EXPECT_EQ(p11.verify(c.mechanism, keys.sigPublic, tail, signature), CKR_OK);
            EXPECT_TRUE(ecdsaValid(key.get(), tail, signature));
        }
        if (c.mechanism == CKM_ECDSA) {
            // The same signature in DER form (70 to 72 bytes) is refused by its length.
            const Bytes der = derOf(signature);
            EXPECT_EQ(p11.verify(c.mechanism, keys.sigPublic, c.data, der), CKR_SIGNATURE_INVALID);
        }
    }
    // CKM_ECDSA takes any digest but an empty one; another digest does not verify.
    EXPECT_EQ(p11.verify(CKM_ECDSA, keys.sigPublic, pattern(24, 1), lastSignature), CKR_SIGNATURE_INVALID);
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(p11->C_VerifyInit(p11.session(), &ecdsa, keys.sigPublic), CKR_OK);
    CK_BYTE none[1] = {};
    EXPECT_EQ(p11->C_Verify(p11.session(), none, 0, lastSignature.data(), lastSignature.size()),
              CKR_SIGNATURE_INVALID);
    const std::string trace = p11.trace();
    EXPECT_NE(trace.find("ECC key has invalid length.\n"), std::string::npos);
    EXPECT_NE(trace.find("invalid data length supplied for mechanism CKM_ECDSA.\n"), std::string::npos);
    EXPECT_NE(trace.find("ECDSA Signature (256) verified OK.\n"), std::string::npos);
    EXPECT_NE(trace.find("ECDSA Signature (256) verified NOK.\n"), std::string::npos);
}

// What the raw public key gives back of an RSA signature (no padding removed).
Bytes rawBlock(EVP_PKEY* key, const Bytes& signature) {
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t length = out.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok =
        ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.data(), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? length : 0);
    return out;
}

// OpenSSL's own check of an RSA-PSS signature over `hash` (MGF1 with the same digest).
bool pssValid(EVP_PKEY* key, const EVP_MD* md, int saltLength, const Bytes& hash, const Bytes& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLength) == 1 &&
                    EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// CKM_RSA_X_509 and CKM_RSA_PKCS_PSS (what TLS 1.3 asks of an RSA key): the ACOS-ID card
// applies its card-PIN key raw to the block the module forms, the CardOS card cannot and
// lists neither.
TEST_P(SignLive, RawRsaAndPssWhereTheCardAppliesTheKeyRaw) {
    const Card& card = GetParam();
    const bool raw = std::string(card.name) == "acosid";
    SignBed p11(card, "\"SigCert\"=\"Yes\"\n", "");
    const Keys keys = p11.keys();
    PkeyPtr key = p11.certificateKey("C.CH.EKEY");
    ASSERT_TRUE(key);
    ASSERT_EQ(p11.login(card.cardPin), CKR_OK);
    CK_RSA_PKCS_PSS_PARAMS sha256{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM pss{CKM_RSA_PKCS_PSS, &sha256, sizeof(sha256)};
    CK_MECHANISM x509{CKM_RSA_X_509, nullptr, 0};
    CK_MECHANISM_INFO info{};
    if (!raw) {
        for (CK_MECHANISM* mechanism : {&pss, &x509}) {
            EXPECT_EQ(p11->C_GetMechanismInfo(0, mechanism->mechanism, &info), CKR_MECHANISM_INVALID);
            EXPECT_EQ(p11->C_SignInit(p11.session(), mechanism, keys.encPrivate), CKR_MECHANISM_INVALID);
            EXPECT_EQ(p11->C_VerifyInit(p11.session(), mechanism, keys.encPublic), CKR_MECHANISM_INVALID);
        }
        return;
    }
    for (CK_MECHANISM* mechanism : {&pss, &x509}) {
        ASSERT_EQ(p11->C_GetMechanismInfo(0, mechanism->mechanism, &info), CKR_OK);
        EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_HW | CKF_SIGN | CKF_VERIFY));
    }

    const Bytes message = pattern(90, 4);
    const struct {
        CK_MECHANISM_TYPE hash;
        CK_RSA_PKCS_MGF_TYPE mgf;
        const EVP_MD* md;
        CK_ULONG salt;
    } pssCases[] = {
        {CKM_SHA_1, CKG_MGF1_SHA1, EVP_sha1(), 20},      {CKM_SHA256, CKG_MGF1_SHA256, EVP_sha256(), 32},
        {CKM_SHA256, CKG_MGF1_SHA256, EVP_sha256(), 0},  {CKM_SHA384, CKG_MGF1_SHA384, EVP_sha384(), 48},
        {CKM_SHA512, CKG_MGF1_SHA512, EVP_sha512(), 64},
    };
    const size_t pso = p11.commands("002a9e9a");
    for (const auto& c : pssCases) {
        SCOPED_TRACE(EVP_MD_get0_name(c.md) + std::string(", salt ") + std::to_string(c.salt));
        CK_RSA_PKCS_PSS_PARAMS params{c.hash, c.mgf, c.salt};
        CK_MECHANISM mechanism{CKM_RSA_PKCS_PSS, &params, sizeof(params)};
        const Bytes hash = digest(c.md, message);
        Bytes signatures[2];
        for (Bytes& signature : signatures) {
            ASSERT_EQ(p11->C_SignInit(p11.session(), &mechanism, keys.encPrivate), CKR_OK);
            CK_ULONG length = 0;
            Bytes data = hash;
            ASSERT_EQ(p11->C_Sign(p11.session(), data.data(), data.size(), nullptr, &length), CKR_OK);
            EXPECT_EQ(length, 256u);
            CK_RV rv = CKR_GENERAL_ERROR;
            signature = p11.sign(hash, &rv);
            ASSERT_EQ(rv, CKR_OK);
            ASSERT_EQ(signature.size(), 256u);
            EXPECT_TRUE(pssValid(key.get(), c.md, static_cast<int>(c.salt), hash, signature));
            ASSERT_EQ(p11->C_VerifyInit(p11.session(), &mechanism, keys.encPublic), CKR_OK);
            EXPECT_EQ(
                p11->C_Verify(p11.session(), data.data(), data.size(), signature.data(), signature.size()),
                CKR_OK);
            Bytes tampered = signature;
            tampered[100] ^= 0x08;
            ASSERT_EQ(p11->C_VerifyInit(p11.session(), &mechanism, keys.encPublic), CKR_OK);
            EXPECT_EQ(
                p11->C_Verify(p11.session(), data.data(), data.size(), tampered.data(), tampered.size()),
                CKR_SIGNATURE_INVALID);
        }
        // A fresh salt in every signature; without salt PSS is deterministic.
        EXPECT_EQ(signatures[0] == signatures[1], c.salt == 0);
    }
    EXPECT_EQ(p11.commands("002a9e9a"), pso + 2 * std::size(pssCases)) << "one signature command each";

    // Raw RSA: the data as a number of the modulus length, 00 bytes in front.
    const Bytes shortData = pattern(100, 8);
    Bytes fullBlock = pattern(256, 1);
    fullBlock[0] = 0x01;
    for (const Bytes& data : {shortData, fullBlock}) {
        SCOPED_TRACE(data.size());
        ASSERT_EQ(p11->C_SignInit(p11.session(), &x509, keys.encPrivate), CKR_OK);
        CK_RV rv = CKR_GENERAL_ERROR;
        const Bytes signature = p11.sign(data, &rv);
        ASSERT_EQ(rv, CKR_OK);
        Bytes expected(256 - data.size(), 0x00);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(rawBlock(key.get(), signature), expected);
        EXPECT_EQ(p11.verify(CKM_RSA_X_509, keys.encPublic, data, signature), CKR_OK);
        Bytes other = data;
        other.back() ^= 0x01;
        EXPECT_EQ(p11.verify(CKM_RSA_X_509, keys.encPublic, other, signature), CKR_SIGNATURE_INVALID);
    }

    // Refused before the card: data that is no input of the mechanism, parameters that
    // do not fit, a key of another type.
    const size_t before = p11.commands();
    const struct {
        const char* what;
        CK_MECHANISM mechanism;
        Bytes data;
        CK_RV rv;
    } refused[] = {
        {"PSS, a SHA-1 hash for SHA-256", pss, pattern(20, 1), CKR_DATA_LEN_RANGE},
        {"PSS, a DigestInfo", pss, concat(SHA256_PREFIX, pattern(32, 1)), CKR_DATA_LEN_RANGE},
        {"raw, longer than the modulus", x509, pattern(257, 1), CKR_DATA_LEN_RANGE},
        {"raw, not below the modulus", x509, Bytes(256, 0xFF), CKR_DATA_INVALID},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        CK_MECHANISM mechanism = c.mechanism;
        ASSERT_EQ(p11->C_SignInit(p11.session(), &mechanism, keys.encPrivate), CKR_OK);
        CK_RV rv = CKR_GENERAL_ERROR;
        p11.sign(c.data, &rv);
        EXPECT_EQ(rv, c.rv);
        CK_RV after = CKR_GENERAL_ERROR;
        p11.sign(pattern(32, 1), &after);
        EXPECT_EQ(after, CKR_OPERATION_NOT_INITIALIZED) << "the operation has ended";
    }
    CK_RSA_PKCS_PSS_PARAMS otherMgf{CKM_SHA256, CKG_MGF1_SHA1, 32};
    CK_MECHANISM badPss{CKM_RSA_PKCS_PSS, &otherMgf, sizeof(otherMgf)};
    EXPECT_EQ(p11->C_SignInit(p11.session(), &badPss, keys.encPrivate), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(p11->C_VerifyInit(p11.session(), &badPss, keys.encPublic), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM noParams{CKM_RSA_PKCS_PSS, nullptr, 0};
    EXPECT_EQ(p11->C_SignInit(p11.session(), &noParams, keys.encPrivate), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM x509WithParams{CKM_RSA_X_509, &sha256, sizeof(sha256)};
    EXPECT_EQ(p11->C_SignInit(p11.session(), &x509WithParams, keys.encPrivate), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(p11->C_SignInit(p11.session(), &pss, keys.sigPrivate), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(p11->C_SignInit(p11.session(), &x509, keys.sigPrivate), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(p11.commands(), before) << "no card command";

    const std::string trace = p11.trace();
    EXPECT_NE(trace.find("mechanism CKM_RSA_PKCS_PSS - hash SHA512, salt length 64 bytes\n"),
              std::string::npos);
    EXPECT_NE(trace.find("mechanism CKM_RSA_X_509 - data length 100 bytes\n"), std::string::npos);
    EXPECT_NE(trace.find("C_SignInit: PSS mask generation does not use the hash of the signature.\n"),
              std::string::npos);
    EXPECT_EQ(trace.find(card.cardPin + "\n"), std::string::npos);
}

// The rules that do not depend on the card type, on the CardOS card.
const Card& COS = CARDS[0];

TEST(SignLiveRules, ArgumentsAndKeysThatCannotSignAreRefused) {
    SignBed p11(COS, "", "");
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const CK_SESSION_HANDLE session = p11.session();
    // Handles wider than 32 bits name nothing, whatever their low half.
    const CK_ULONG high = sizeof(CK_ULONG) > 4 ? static_cast<CK_ULONG>(1) << (8 * sizeof(CK_ULONG) - 1) : 0;
    CK_BYTE parameter[4] = {};
    const struct {
        const char* what;
        CK_SESSION_HANDLE session;
        CK_MECHANISM mechanism;
        bool nullMechanism;
        CK_OBJECT_HANDLE key;
        CK_RV sign, verify;
    } cases[] = {
        {"null mechanism", session, {}, true, keys.encPrivate, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
        {"parameter",
         session,
         {CKM_RSA_PKCS, parameter, sizeof(parameter)},
         false,
         keys.encPrivate,
         CKR_MECHANISM_PARAM_INVALID,
         CKR_MECHANISM_PARAM_INVALID},
        {"parameter length",
         session,
         {CKM_RSA_PKCS, nullptr, 1},
         false,
         keys.encPrivate,
         CKR_MECHANISM_PARAM_INVALID,
         CKR_MECHANISM_PARAM_INVALID},
        {"RIPEMD-160 RSA",
         session,
         {CKM_RIPEMD160_RSA_PKCS, nullptr, 0},
         false,
         keys.encPrivate,
         CKR_MECHANISM_INVALID,
         CKR_MECHANISM_INVALID},
        {"SHA-256 RSA",
         session,
         {CKM_SHA256_RSA_PKCS, nullptr, 0},
         false,
         keys.encPrivate,
         CKR_MECHANISM_INVALID,
         CKR_MECHANISM_INVALID},
        {"unknown session",
         77,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         keys.encPrivate,
         CKR_SESSION_HANDLE_INVALID,
         CKR_SESSION_HANDLE_INVALID},
        {"wide session",
         high | session,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         keys.encPrivate,
         CKR_SESSION_HANDLE_INVALID,
         CKR_SESSION_HANDLE_INVALID},
        {"unknown key",
         session,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         999,
         CKR_KEY_HANDLE_INVALID,
         CKR_KEY_HANDLE_INVALID},
        {"wide key",
         session,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         high | keys.encPrivate,
         CKR_KEY_HANDLE_INVALID,
         CKR_KEY_HANDLE_INVALID},
        {"certificate",
         session,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         keys.encCertificate,
         CKR_KEY_TYPE_INCONSISTENT,
         CKR_KEY_TYPE_INCONSISTENT},
        // A public key has no CKA_SIGN, a private key no CKA_VERIFY.
        {"public key",
         session,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         keys.encPublic,
         CKR_KEY_TYPE_INCONSISTENT,
         CKR_OK},
        {"private key",
         session,
         {CKM_RSA_PKCS, nullptr, 0},
         false,
         keys.encPrivate,
         CKR_OK,
         CKR_KEY_TYPE_INCONSISTENT},
        // Without SigCert = "Yes" the signature key's CKA_SIGN is false.
        {"hidden signature key",
         session,
         {CKM_ECDSA, nullptr, 0},
         false,
         keys.sigPrivate,
         CKR_KEY_FUNCTION_NOT_PERMITTED,
         CKR_KEY_TYPE_INCONSISTENT},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        CK_MECHANISM_PTR mechanism = c.nullMechanism ? nullptr : &c.mechanism;
        EXPECT_EQ(p11->C_SignInit(c.session, mechanism, c.key), c.sign);
        EXPECT_EQ(p11->C_VerifyInit(c.session, mechanism, c.key), c.verify);
        // Whatever was started is ended by a signature and a verification.
        CK_BYTE data[35] = {}, signature[256] = {};
        CK_ULONG length = sizeof(signature);
        if (c.sign == CKR_OK) {
            EXPECT_EQ(p11->C_Sign(session, data, sizeof(data), signature, &length), CKR_OK);
        }
        if (c.verify == CKR_OK) {
            EXPECT_EQ(p11->C_Verify(session, data, sizeof(data), signature, sizeof(signature)),
                      CKR_SIGNATURE_INVALID);
        }
    }

    // Nothing started: every step is refused.
    CK_BYTE data[20] = {}, signature[256] = {};
    CK_ULONG length = sizeof(signature);
    EXPECT_EQ(p11->C_Sign(session, data, sizeof(data), signature, &length), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_SignUpdate(session, data, sizeof(data)), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_SignFinal(session, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_Verify(session, data, sizeof(data), signature, sizeof(signature)),
              CKR_OPERATION_NOT_INITIALIZED);

    // Missing arguments leave a started operation as it was.
    ASSERT_EQ(p11.signInit(CKM_SHA1_RSA_PKCS, keys.encPrivate), CKR_OK);
    EXPECT_EQ(p11.signInit(CKM_SHA1_RSA_PKCS, keys.encPrivate), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_Sign(session, data, sizeof(data), signature, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_SignFinal(session, signature, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_SignUpdate(session, nullptr, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Sign(session, data, sizeof(data), signature, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_VerifyInit(session, &rsa, keys.encPublic), CKR_OK);
    EXPECT_EQ(p11->C_VerifyInit(session, &rsa, keys.encPublic), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_Verify(session, data, sizeof(data), nullptr, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Verify(session, data, sizeof(data), signature, length), CKR_SIGNATURE_INVALID);
}

// Input the card cannot take is refused before any PIN entry and any card command: the
// APDU log does not grow and the PIN dialog's script is left for the signature that
// follows. The refusal ends the operation, as any failed C_Sign does.
TEST_P(SignLive, InputTheCardCannotTakeIsRefusedBeforeTheCard) {
    const Card& card = GetParam();
    SignBed p11(card, "\"SigCert\"=\"Yes\"\n", typedPin(card.signaturePin));
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(card.cardPin), CKR_OK);
    const struct {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        CK_OBJECT_HANDLE key;
        size_t length;
    } cases[] = {
        {"raw RSA, empty", CKM_RSA_PKCS, keys.encPrivate, 0},
        {"raw RSA, no room for the padding", CKM_RSA_PKCS, keys.encPrivate, 246},
        {"raw RSA, longer than the modulus", CKM_RSA_PKCS, keys.encPrivate, 257},
        {"raw RSA, longer than a command carries", CKM_RSA_PKCS, keys.encPrivate, 70000},
        {"ECDSA, empty", CKM_ECDSA, keys.sigPrivate, 0},
        {"ECDSA, longer than a command carries", CKM_ECDSA, keys.sigPrivate, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(p11.signInit(c.mechanism, c.key), CKR_OK);
        const size_t before = p11.commands();
        Bytes data = pattern(c.length + 1, 3), out(512);
        CK_ULONG length = out.size();
        EXPECT_EQ(p11->C_Sign(p11.session(), data.data(), c.length, out.data(), &length), CKR_DATA_LEN_RANGE);
        EXPECT_EQ(p11.commands(), before) << "no card command";
        EXPECT_EQ(p11->C_Sign(p11.session(), data.data(), 20, out.data(), &length),
                  CKR_OPERATION_NOT_INITIALIZED);
        // The length query refuses the same input.
        ASSERT_EQ(p11.signInit(c.mechanism, c.key), CKR_OK);
        EXPECT_EQ(p11->C_Sign(p11.session(), data.data(), c.length, nullptr, &length), CKR_DATA_LEN_RANGE);
        EXPECT_EQ(p11.commands(), before) << "no card command";
    }
    // The token is still logged in and the dialog still holds its PIN: both signatures
    // work.
    const size_t verifications = p11.commands("0020");
    CK_RV rv = CKR_GENERAL_ERROR;
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    EXPECT_EQ(p11.sign(pattern(245, 1), &rv).size(), 256u);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(p11.commands("0020"), verifications) << "the card PIN login stayed";
    ASSERT_EQ(p11.signInit(CKM_ECDSA, keys.sigPrivate), CKR_OK);
    EXPECT_EQ(p11.sign(pattern(1, 1), &rv).size(), 64u);
    EXPECT_EQ(rv, CKR_OK);
    const std::string trace = p11.trace();
    EXPECT_EQ(count(trace, "C_Sign: Data length out of range.\n"), 2 * std::size(cases));
}

// The signature the card made is kept when the caller's buffer is too short, and the
// retry gets it without a second signature and without a second PIN: the signature
// PIN of the ECDSA key is typed once per signature (the dialog script has no more
// entries). Length queries sign nothing: a signature's length is the key's.
TEST(SignLiveRules, ShortBufferKeepsTheSignatureForTheRetry) {
    SignBed p11(COS, "\"SigCert\"=\"Yes\"\n", typedPin(COS.signaturePin) + typedPin(COS.signaturePin));
    const Keys keys = p11.keys();
    PkeyPtr encKey = p11.certificateKey("C.CH.EKEY");
    PkeyPtr sigKey = p11.certificateKey("C.CH.SIG");
    ASSERT_TRUE(encKey && sigKey);
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const auto signatures = [&] { return p11.commands("002a9e9a"); };
    const auto verifications = [&] { return p11.commands("0020"); };
    const CK_SESSION_HANDLE session = p11.session();

    // RSA, C_Sign: too short, then the same data with room.
    const Bytes info = concat(SHA1_PREFIX, pattern(20, 1));
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    size_t signed_ = signatures();
    Bytes data = info, out(512);
    CK_ULONG length = 255;
    EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u) << "the length needed";
    EXPECT_EQ(signatures(), signed_ + 1) << "the card signed";
    length = 0;
    EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    length = 256;
    ASSERT_EQ(p11->C_Sign(session, data.data(), data.size(), out.data(), &length), CKR_OK);
    ASSERT_EQ(length, 256u);
    EXPECT_EQ(signatures(), signed_ + 1) << "no second signature";
    EXPECT_EQ(rsaPayload(encKey.get(), Bytes(out.begin(), out.begin() + 256)), info);
    EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), out.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);

    // A retry with other data gets a signature of that data.
    const Bytes other = concat(SHA1_PREFIX, pattern(20, 2));
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    length = 10;
    EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
    CK_RV rv = CKR_GENERAL_ERROR;
    const Bytes otherSignature = p11.sign(other, &rv);
    ASSERT_EQ(rv, CKR_OK);
    EXPECT_EQ(rsaPayload(encKey.get(), otherSignature), other);

    // ECDSA with the signature PIN, which the card spends on one signature.
    const Bytes hash = digest(EVP_sha256(), pattern(50, 4));
    ASSERT_EQ(p11.signInit(CKM_ECDSA, keys.sigPrivate), CKR_OK);
    signed_ = signatures();
    const size_t verified = verifications();
    data = hash;
    length = 0;
    ASSERT_EQ(p11->C_Sign(session, data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(verifications(), verified) << "the length query asks for no PIN";
    EXPECT_EQ(signatures(), signed_) << "the length query signs nothing";
    length = 63;
    EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(verifications(), verified + 1);
    EXPECT_EQ(signatures(), signed_ + 1);
    ASSERT_EQ(p11->C_Sign(session, data.data(), data.size(), out.data(), &length), CKR_OK);
    ASSERT_EQ(length, 64u);
    EXPECT_EQ(verifications(), verified + 1) << "no second PIN";
    EXPECT_EQ(signatures(), signed_ + 1) << "no second signature";
    EXPECT_TRUE(ecdsaValid(sigKey.get(), hash, Bytes(out.begin(), out.begin() + 64)));

    // C_SignFinal: too short, a length query, then room.
    const Bytes message = pattern(300, 5);
    ASSERT_EQ(p11.signInit(CKM_ECDSA_SHA1, keys.sigPrivate), CKR_OK);
    Bytes part = message;
    ASSERT_EQ(p11->C_SignUpdate(session, part.data(), part.size()), CKR_OK);
    length = 1;
    EXPECT_EQ(p11->C_SignFinal(session, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
    // The parts are signed: no more of them.
    EXPECT_EQ(p11->C_SignUpdate(session, part.data(), part.size()), CKR_FUNCTION_CANCELED);
    length = 0;
    EXPECT_EQ(p11->C_SignFinal(session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    ASSERT_EQ(p11->C_SignFinal(session, out.data(), &length), CKR_OK);
    ASSERT_EQ(length, 64u);
    EXPECT_EQ(verifications(), verified + 2);
    EXPECT_EQ(signatures(), signed_ + 2);
    EXPECT_TRUE(ecdsaValid(sigKey.get(), digest(EVP_sha1(), message), Bytes(out.begin(), out.begin() + 64)));
    EXPECT_EQ(p11->C_SignFinal(session, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

// C_Sign without data pointer and with length 0 signs the empty message (the
// signature C_SignFinal gives without parts); with a length it is refused; only a
// missing signature pointer asks for the length.
TEST(SignLiveRules, NoDataPointerIsTheEmptyMessage) {
    SignBed p11(COS, "\"SigCert\"=\"Yes\"\n", "");
    const Keys keys = p11.keys();
    PkeyPtr key = p11.certificateKey("C.CH.EKEY");
    ASSERT_TRUE(key);
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const CK_SESSION_HANDLE session = p11.session();
    const Bytes emptyInfo = concat(SHA1_PREFIX, digest(EVP_sha1(), Bytes{}));

    ASSERT_EQ(p11.signInit(CKM_SHA1_RSA_PKCS, keys.encPrivate), CKR_OK);
    Bytes out(256, 0xEE);
    CK_ULONG length = out.size();
    EXPECT_EQ(p11->C_Sign(session, nullptr, 5, out.data(), &length), CKR_ARGUMENTS_BAD);
    length = 0;
    EXPECT_EQ(p11->C_Sign(session, nullptr, 0, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    ASSERT_EQ(p11->C_Sign(session, nullptr, 0, out.data(), &length), CKR_OK);
    ASSERT_EQ(length, 256u);
    EXPECT_EQ(rsaPayload(key.get(), out), emptyInfo);

    ASSERT_EQ(p11.signInit(CKM_SHA1_RSA_PKCS, keys.encPrivate), CKR_OK);
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_EQ(p11.signParts({}, &rv), out) << "the signature of C_SignFinal without parts";
    EXPECT_EQ(rv, CKR_OK);

    // The raw mechanisms have nothing to sign in an empty message.
    for (const auto& [mechanism, handle] :
         {std::pair{CKM_RSA_PKCS, keys.encPrivate}, std::pair{CKM_ECDSA, keys.sigPrivate}}) {
        SCOPED_TRACE(mechanism);
        ASSERT_EQ(p11.signInit(mechanism, handle), CKR_OK);
        const size_t before = p11.commands();
        length = out.size();
        EXPECT_EQ(p11->C_Sign(session, nullptr, 0, out.data(), &length), CKR_DATA_LEN_RANGE);
        EXPECT_EQ(p11.commands(), before);
    }
}

// A card failure that is no PIN result (here the card refuses the signature command)
// fails the signature but keeps the login: the next signature needs no PIN. A wrong
// PIN still logs out (PinFailuresDuringSigningLogTheTokenOut).
TEST(SignLiveRules, CardFailuresOtherThanPinResultsKeepTheLogin) {
    SignBed p11(COS, "", "");  // no PIN in the dialog script: a dialog would be cancelled
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const Bytes info = concat(SHA1_PREFIX, pattern(20, 8));
    CK_RV rv = CKR_GENERAL_ERROR;
    // One signature shows how many commands a signature sends in this state.
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    size_t before = p11.commands();
    ASSERT_EQ(p11.sign(info, &rv).size(), 256u);
    const size_t perSignature = p11.commands() - before;
    ASSERT_GE(perSignature, 1u);
    const size_t verifications = p11.commands("0020");
    CK_SESSION_INFO loggedIn{};
    ASSERT_EQ(p11->C_GetSessionInfo(p11.session(), &loggedIn), CKR_OK);

    // The signature command (the last of them) is answered 6A80.
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    p11.bed().fault(0, "status-word", static_cast<int>(perSignature), 0x6A80);
    before = p11.commands();
    p11.sign(info, &rv);
    EXPECT_EQ(rv, CKR_FUNCTION_CANCELED);
    EXPECT_EQ(p11.commands() - before, perSignature);
    EXPECT_NE(lower(p11.bed().apduLog()).find("< 6a80"), std::string::npos);

    CK_SESSION_INFO state{};
    ASSERT_EQ(p11->C_GetSessionInfo(p11.session(), &state), CKR_OK);
    EXPECT_EQ(state.state, loggedIn.state) << "still logged in";
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    EXPECT_EQ(p11.sign(info, &rv).size(), 256u);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(p11.commands("0020"), verifications) << "no new PIN verification";
}

TEST(SignLiveRules, PartsAreForTheHashingMechanismsOnly) {
    SignBed p11(COS, "", "");
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    PkeyPtr key = p11.certificateKey("C.CH.EKEY");
    ASSERT_TRUE(key);
    const Bytes info = concat(SHA1_PREFIX, digest(EVP_sha1(), Bytes{}));

    // CKM_RSA_PKCS takes no parts; the refused step leaves it active.
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    CK_BYTE part[8] = {};
    EXPECT_EQ(p11->C_SignUpdate(p11.session(), part, sizeof(part)), CKR_FUNCTION_CANCELED);
    Bytes out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(p11->C_SignFinal(p11.session(), out.data(), &length), CKR_FUNCTION_CANCELED);
    CK_RV rv = CKR_GENERAL_ERROR;
    const Bytes single = p11.sign(info, &rv);
    ASSERT_EQ(rv, CKR_OK);
    EXPECT_EQ(rsaPayload(key.get(), single), info);

    // C_SignFinal right after C_SignInit signs empty data, as C_Sign does (PKCS #1 v1.5
    // signatures are deterministic).
    ASSERT_EQ(p11.signInit(CKM_SHA1_RSA_PKCS, keys.encPrivate), CKR_OK);
    const Bytes empty = p11.sign({}, &rv);
    ASSERT_EQ(rv, CKR_OK);
    ASSERT_EQ(p11.signInit(CKM_SHA1_RSA_PKCS, keys.encPrivate), CKR_OK);
    // The length query of C_SignFinal leaves the operation active too.
    length = 0;
    EXPECT_EQ(p11->C_SignFinal(p11.session(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    const Bytes final = p11.signParts({}, &rv);
    ASSERT_EQ(rv, CKR_OK);
    EXPECT_EQ(final, empty);
    EXPECT_EQ(final, single);
    EXPECT_EQ(p11->C_SignFinal(p11.session(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST(SignLiveRules, BareHashesAgainstSignaturesOverTheirDigestInfo) {
    SignBed p11(COS, "", "");
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const Bytes sha256 = digest(EVP_sha256(), pattern(10, 2));
    const Bytes sha1 = digest(EVP_sha1(), pattern(10, 2));
    Bytes altered = concat(SHA256_PREFIX, sha256);
    altered[0] ^= 0x01;
    const struct {
        const char* what;
        Bytes signed_, verified;
        CK_RV rv;
    } cases[] = {
        {"bare SHA-256 hash, signature over its DigestInfo", concat(SHA256_PREFIX, sha256), sha256, CKR_OK},
        {"bare SHA-256 hash, altered prefix in the block", altered, sha256, CKR_SIGNATURE_INVALID},
        {"altered DigestInfo as it was signed", altered, altered, CKR_OK},
        {"SHA-1 DigestInfo, signature over the bare hash", sha1, concat(SHA1_PREFIX, sha1), CKR_OK},
        {"SHA-1 DigestInfo of another hash", sha1, concat(SHA1_PREFIX, digest(EVP_sha1(), pattern(11, 2))),
         CKR_SIGNATURE_INVALID},
        {"bare hash of other length", concat(SHA256_PREFIX, sha256), sha1, CKR_SIGNATURE_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
        CK_RV rv = CKR_GENERAL_ERROR;
        const Bytes signature = p11.sign(c.signed_, &rv);
        ASSERT_EQ(rv, CKR_OK);
        EXPECT_EQ(p11.verify(CKM_RSA_PKCS, keys.encPublic, c.verified, signature), c.rv);
    }
}

// PIN failures during a signature log the token out: the card forgets the login and
// the PIN cache is emptied, so the next signature asks for the PIN and has the card
// verify it again.
TEST(SignLiveRules, PinFailuresDuringSigningLogTheTokenOut) {
    const std::string script =
        "dialog 106\nkey escape\nmsgbox\nresult 1\n"                 // cancelled
        "dialog 106\ntype 1010 999999\npress 1\nmsgbox\nresult 1\n"  // wrong PIN
        + typedPin(COS.cardPin);
    SignBed p11(COS, "\"SigCert\"=\"Yes\"\n", script);
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const auto cardPinVerifications = [&] { return count(lower(p11.bed().apduLog()), "> 00200001*"); };
    ASSERT_EQ(cardPinVerifications(), 1u);
    const Bytes info = concat(SHA1_PREFIX, pattern(20, 4));
    CK_RV rv = CKR_GENERAL_ERROR;

    // Logged in: the encryption key signs without asking.
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    p11.sign(info, &rv);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(cardPinVerifications(), 1u);

    for (const char* what : {"cancelled", "wrong PIN"}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(p11.signInit(CKM_ECDSA, keys.sigPrivate), CKR_OK);
        p11.sign(pattern(32, 1), &rv);
        EXPECT_EQ(rv, CKR_PIN_INCORRECT);
        // The key's sign ran: the operation has ended.
        p11.sign(pattern(32, 1), &rv);
        EXPECT_EQ(rv, CKR_OPERATION_NOT_INITIALIZED);
    }
    EXPECT_NE(lower(p11.bed().apduLog()).find("< 63c2"), std::string::npos)
        << "the wrong PIN reached the card";

    // The next signature asks for the card PIN again and has the card verify it.
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    p11.sign(info, &rv);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(cardPinVerifications(), 2u);
    const std::string trace = p11.trace();
    EXPECT_EQ(count(trace, "C_Sign: PIN Verification cancelled or PIN invalid.\n"), 2u);
    EXPECT_EQ(trace.find("999999"), std::string::npos);
}

// A card swapped for another one takes its token, its keys and the sessions opened on it
// along: operations started with its keys end with the session, which answers as closed,
// and nothing of the old keys is touched. A new session works with the new card's keys.
TEST(SignLiveRules, KeysOfASwappedCardAreGone) {
    SignBed p11(COS, "", "");
    const Keys keys = p11.keys();
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const Bytes info = concat(SHA1_PREFIX, pattern(20, 6));
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    CK_RV rv = CKR_GENERAL_ERROR;
    const Bytes signature = p11.sign(info, &rv);
    ASSERT_EQ(rv, CKR_OK);
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_OK);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_VerifyInit(p11.session(), &rsa, keys.encPublic), CKR_OK);

    p11.bed().remove(0);
    p11.bed().insert(0, "cardos-2");
    // The next look at the slot finds the other card and builds its token.
    CK_TOKEN_INFO token{};
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);

    Bytes data = info, copy = signature;
    EXPECT_EQ(p11->C_Verify(p11.session(), data.data(), data.size(), copy.data(), copy.size()),
              CKR_SESSION_HANDLE_INVALID);
    p11.sign(info, &rv);
    EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_CloseSession(p11.session()), CKR_OK);
    // The new token's keys have new handles.
    ASSERT_EQ(p11.reopen(), CKR_OK);
    ASSERT_EQ(p11.login(COS.cardPin), CKR_OK);
    const Keys swapped = p11.keys();
    EXPECT_NE(swapped.encPrivate, keys.encPrivate);
    EXPECT_EQ(p11.signInit(CKM_RSA_PKCS, keys.encPrivate), CKR_KEY_HANDLE_INVALID);
    ASSERT_EQ(p11.signInit(CKM_RSA_PKCS, swapped.encPrivate), CKR_OK);
    const Bytes again = p11.sign(info, &rv);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(again, signature) << "the same test key on both cards";
    EXPECT_EQ(p11.verify(CKM_RSA_PKCS, swapped.encPublic, info, signature), CKR_OK);
    const std::string trace = p11.trace();
    EXPECT_NE(trace.find("Session 1 closed: its token"), std::string::npos);
    EXPECT_EQ(trace.find("is gone with its token."), std::string::npos) << "an old key was looked at";
}

INSTANTIATE_TEST_SUITE_P(Cards, SignLive, ::testing::ValuesIn(CARDS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
