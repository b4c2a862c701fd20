// CCertificate on the test PKI's certificates and on fixtures with the extensions the
// rules look at. Names, serial numbers and public key bits are checked against what
// OpenSSL's command line prints, not against values this module computes.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "cardsim/test_pki.h"
#include "objects/certificate.h"
#include "objects_cert_fixtures.h"
#include "objects_test_util.h"

namespace {

const cardsim::TestPki& pki() { return cardsim::TestPki::shared(); }

// Takes a CBuffer's bytes as characters, for comparison with the openssl text lines.
std::string text(const CBuffer& b) { return std::string(b.bytes().begin(), b.bytes().end()); }

// Pairs a name for SCOPED_TRACE with a function that returns a reference into the shared PKI. The
// lambdas capture nothing, so they convert to the plain function pointer.
struct PkiCase {
    const char* name;
    const CertBytes& (*der)();
};
const PkiCase PKI_CASES[] = {
    {"CA", [] () -> const CertBytes& { return pki().caCertificate; }},
    {"signature", [] () -> const CertBytes& { return pki().signatureCertificate; }},
    {"encryption", [] () -> const CertBytes& { return pki().encryptionCertificate; }},
};

// For each PKI certificate, every representation is compared either with the openssl command-line
// text or with the DER elements that opensslView cut out by hand.
TEST(Certificate, RepresentationsMatchOpenSslCommandLine) {
    for (const PkiCase& c : PKI_CASES) {
        SCOPED_TRACE(c.name);
        const CertBytes& der = c.der();
        const OpenSslView view = opensslView(der);
        ASSERT_FALSE(view.subject.empty());
        ASSERT_FALSE(view.publicKeyBits.empty());
        CCertificate cert(der.data(), der.size());
        ASSERT_FALSE(cert.empty());
        // These buffers hold exactly one certificate, so the DER length must equal the whole
        // input.
        EXPECT_EQ(cert.getDerLength(), der.size());
        CBuffer out;
        ASSERT_EQ(cert.getRepresentation(CCertificate::getSubjectRep, out), CARD_OK);
        EXPECT_EQ(text(out), view.subject);
        ASSERT_EQ(cert.getRepresentation(CCertificate::getIssuerRep, out), CARD_OK);
        EXPECT_EQ(text(out), view.issuer);
        ASSERT_EQ(cert.getRepresentation(CCertificate::getIssuerAscii, out), CARD_OK);
        EXPECT_EQ(text(out), view.issuer);
        ASSERT_EQ(cert.getRepresentation(CCertificate::getSerialRep, out), CARD_OK);
        // The serial comes back as a whole DER INTEGER: tag 0x02, a one-byte length equal to the
        // rest, then the contents. Those contents, in upper-case hex, must equal openssl's serial=
        // text.
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[0], 0x02);
        EXPECT_EQ(out[1], out.size() - 2);
        EXPECT_EQ(hexUpper(CertBytes(out.bytes().begin() + 2, out.bytes().end())), view.serialHex);
        EXPECT_EQ(out.bytes(), view.serialDer);
        ASSERT_EQ(cert.getRepresentation(CCertificate::getSubjectDer, out), CARD_OK);
        EXPECT_EQ(out.bytes(), view.subjectDer);
        ASSERT_EQ(cert.getRepresentation(CCertificate::getIssuerDer, out), CARD_OK);
        EXPECT_EQ(out.bytes(), view.issuerDer);
        ASSERT_EQ(cert.getRepresentation(CCertificate::getPublicKeyBits, out), CARD_OK);
        EXPECT_EQ(out.bytes(), view.publicKeyBits);
        // Unknown kinds give 0x80000002.
        EXPECT_EQ(cert.getRepresentation(3, out), CARD_E_NO_DATA);
        // A failed call also leaves out empty, so the previous representation does not survive in
        // it.
        EXPECT_TRUE(out.empty());
    }
}

// FromHeader takes the length from the outer SEQUENCE header instead of the buffer size, so
// trailing bytes are ignored. Any buffer shorter than that length must give an empty certificate.
TEST(Certificate, LengthFromHeaderNeverPassesTheBytesGiven) {
    const CertBytes& der = pki().encryptionCertificate;
    ASSERT_EQ(der[1], 0x82);
    // The header form takes its length from bytes 2 and 3, ignoring what follows.
    CertBytes padded = der;
    // Appends 100 bytes of 0xEE; the reported length still stays the certificate's own size.
    padded.resize(der.size() + 100, 0xEE);
    CCertificate fromHeader(CCertificate::FromHeader{}, padded.data(), padded.size());
    EXPECT_FALSE(fromHeader.empty());
    EXPECT_EQ(fromHeader.getDerLength(), der.size());
    // Bytes cut short, each in a buffer of exactly that size (ASan sees any read past it).
    for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(4), der.size() / 2, der.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> shortBytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(cut));
        // An empty buffer is passed as null, so the null pointer with length 0 is covered too.
        CCertificate header(CCertificate::FromHeader{}, shortBytes.empty() ? nullptr : shortBytes.data(), cut);
        EXPECT_TRUE(header.empty());
        CCertificate given(shortBytes.empty() ? nullptr : shortBytes.data(), cut);
        EXPECT_TRUE(given.empty());
        CBuffer out;
        // An empty certificate answers a representation request with CARD_E_BAD_ARGUMENT.
        EXPECT_EQ(given.getRepresentation(CCertificate::getSubjectRep, out), CARD_E_BAD_ARGUMENT);
    }
    // At least one of the failed decodes must have written the module's decode-failure trace line
    // with an OpenSSL error code.
    EXPECT_NE(objectsTraceSoFar().find("Kann das Zertifikat nicht dekodieren: OpenSSL 0x"), std::string::npos);
}

// Expected results are the header size plus the contents length for a definite-length SEQUENCE,
// for example 0x310 + 4 = 788 for 30 82 03 10. The expected result is 0 for indefinite length,
// another tag, a header cut short, five length bytes, or a tag alone.
TEST(Certificate, HeaderLengths) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t length;
    } cases[] = {
        {{0x30, 0x82, 0x03, 0x10}, 0x0310 + 4},
        {{0x30, 0x81, 0x90}, 0x90 + 3},
        {{0x30, 0x83, 0x01, 0x00, 0x00}, 0x10000 + 5},
        {{0x30, 0x20}, 0x20 + 2},
        {{0x30, 0x80}, 0},              // indefinite length
        {{0x31, 0x82, 0x01, 0x00}, 0},  // not a SEQUENCE
        {{0x30, 0x82, 0x01}, 0},        // header cut short
        {{0x30, 0x85, 1, 2, 3, 4, 5}, 0},
        {{0x30}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCertificate::lengthFromHeader(c.bytes.data(), c.bytes.size()), c.length)
            << CBuffer(c.bytes).toHex();
    }
}

// Modulus and exponent are expected as the big-endian bytes BN_bn2bin writes from the key's own
// parameters. The modulus length is counted in bytes, 256 for this key.
TEST(Certificate, RsaKeyPartsAndModulusLength) {
    const CertBytes& rsa = pki().encryptionCertificate;
    CCertificate cert(rsa.data(), rsa.size());
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pki().encryptionKey.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(pki().encryptionKey.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
    CertBytes modulus(BN_num_bytes(n)), exponent(BN_num_bytes(e));
    BN_bn2bin(n, modulus.data());
    BN_bn2bin(e, exponent.data());
    BN_free(n);
    BN_free(e);
    CBuffer out;
    ASSERT_EQ(cert.getModulus(out), CARD_OK);
    EXPECT_EQ(out.bytes(), modulus);
    ASSERT_EQ(cert.getPublicExponent(out), CARD_OK);
    EXPECT_EQ(out.bytes(), exponent);
    EXPECT_EQ(cert.getModulusLength(), 256u);
    // An EC key has no RSA parts.
    const CertBytes& ec = pki().signatureCertificate;
    CCertificate ecCert(ec.data(), ec.size());
    // An EC certificate gives CERT_E_KEY for both RSA parts and 0 as the modulus length.
    EXPECT_EQ(ecCert.getModulus(out), CERT_E_KEY);
    EXPECT_EQ(ecCert.getPublicExponent(out), CERT_E_KEY);
    EXPECT_EQ(ecCert.getModulusLength(), 0u);
}

// Only the first email entry counts, even after a DNS entry. No email entry, or no extension at
// all (empty text makes addExtension skip it), gives CERT_E_KEY and empty output.
TEST(Certificate, FirstEmailOfTheSubjectAltName) {
    EVP_PKEY* key = pki().signatureKey.get();
    struct Case {
        const char* altName;
        CardResult result;
        const char* mail;
    } cases[] = {
        {"DNS:host.example.org,email:first@example.org,email:second@example.org", CARD_OK, "first@example.org"},
        {"DNS:host.example.org", CERT_E_KEY, ""},
        {"", CERT_E_KEY, ""},
    };
    for (const Case& c : cases) {
        CertSpec spec;
        spec.subjectAltName = c.altName;
        const CertBytes der = makeCertificate(spec, key, key);
        CCertificate cert(der.data(), der.size());
        CBuffer out;
        EXPECT_EQ(cert.getSubjectAltName(out), c.result) << c.altName;
        EXPECT_EQ(text(out), c.mail) << c.altName;
    }
}

// The cases expect isCA to follow the basicConstraints CA flag. They expect isRoot only for the
// self-signed CAs whose authority key identifier is absent or equals their subject key identifier.
TEST(Certificate, CaAndRootRules) {
    EVP_PKEY* caKey = pki().caKey.get();
    EVP_PKEY* key = pki().signatureKey.get();
    const CertBytes& testRoot = pki().caCertificate;  // self-signed, no authority key identifier
    CertSpec sameIds;
    sameIds.ca = true;
    sameIds.authorityKeyId = "keyid:always";  // self-signed: equals its own subject key identifier
    CertSpec otherIds = sameIds;
    otherIds.authorityKeyId.clear();
    // A fixed 20-byte identifier, which differs from the subject key identifier computed from the
    // key's hash.
    otherIds.rawAuthorityKeyId = "0102030405060708090A0B0C0D0E0F1011121314";
    CertSpec noSubjectId = otherIds;
    // Keeps the foreign authority key identifier but drops the subject key identifier.
    noSubjectId.subjectKeyId.clear();
    CertSpec intermediate;
    intermediate.ca = true;
    intermediate.authorityKeyId = "keyid:always";
    CertSpec endEntity;
    endEntity.authorityKeyId = "keyid:always";
    CertSpec noConstraints;
    // Without the basicConstraints extension the certificate counts as no CA, even though it is
    // self-signed.
    noConstraints.basicConstraints = false;
    struct Case {
        const char* name;
        CertBytes der;
        bool ca, root;
    } cases[] = {
        {"test PKI root", testRoot, true, true},
        {"root, key ids equal", makeCertificate(sameIds, caKey, caKey), true, true},
        {"root, key ids differ", makeCertificate(otherIds, caKey, caKey), true, false},
        {"no subject key id", makeCertificate(noSubjectId, caKey, caKey), true, false},
        {"intermediate CA", makeCertificate(intermediate, key, caKey, testRoot), true, false},
        {"end entity", makeCertificate(endEntity, key, caKey, testRoot), false, false},
        {"no basic constraints", makeCertificate(noConstraints, key, key), false, false},
        {"test PKI signature", pki().signatureCertificate, false, false},
    };
    for (const Case& c : cases) {
        CCertificate cert(c.der.data(), c.der.size());
        ASSERT_FALSE(cert.empty()) << c.name;
        EXPECT_EQ(cert.isCA(), c.ca) << c.name;
        EXPECT_EQ(cert.isRoot(), c.root) << c.name;
    }
    // A certificate built from no bytes is neither CA nor root.
    CCertificate empty(nullptr, 0);
    EXPECT_FALSE(empty.isCA());
    EXPECT_FALSE(empty.isRoot());
}

}  // namespace
