// Certificate objects from cache files and from session templates: the attribute set in
// order, and the derived values against OpenSSL's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardsim/test_pki.h"
#include "objects/certificate_attributes.h"
#include "objects/nss_trust.h"
#include "objects/pkcs11_certificate.h"
#include "objects/pkcs11_file_certificate.h"
#include "objects/pkcs11_trust.h"
#include "objects_cert_fixtures.h"
#include "objects_test_util.h"

namespace {

const cardsim::TestPki& pki() { return cardsim::TestPki::shared(); }

// Treats a missing attribute (null) as not unknown, so tests that expect an absent attribute check
// for nullptr separately, as the missing-file case does.
bool unknown(const CK_ATTRIBUTE* a) { return a != nullptr && attributeValueUnknown(a); }

// Walks the object's own iteration: first() rewinds, then next() yields each attribute until it
// returns null, so the vector keeps the object's storage order.
std::vector<CK_ATTRIBUTE_TYPE> typesInOrder(PKCS11Object& object) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    object.first();
    while (CK_ATTRIBUTE* e = object.next()) types.push_back(e->type);
    return types;
}

// The DER serial number 02, length, bytes, from the hex OpenSSL prints.
CertBytes derSerial(const std::string& hex) {
    // The length byte is the number of hex digit pairs, so "0A1B" gives {0x02, 0x02, 0x0A, 0x1B};
    // the loop then parses the hex two digits at a time.
    CertBytes out{0x02, static_cast<uint8_t>(hex.size() / 2)};
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Checks subject, issuer (the DER Names as they stand in the certificate), serial (DER
// form) and identifier against OpenSSL.
void expectDerivedLikeOpenSsl(PKCS11Object& object, const CertBytes& der) {
    const OpenSslView view = opensslView(der);
    EXPECT_EQ(valueOf(object.get(CKA_SUBJECT)), view.subjectDer);
    EXPECT_EQ(valueOf(object.get(CKA_ISSUER)), view.issuerDer);
    // The serial is checked two ways: once built from the hex OpenSSL prints and once against
    // OpenSSL's own DER, so both sources must agree with the object.
    EXPECT_EQ(valueOf(object.get(CKA_SERIAL_NUMBER)), derSerial(view.serialHex));
    EXPECT_EQ(valueOf(object.get(CKA_SERIAL_NUMBER)), view.serialDer);
    // CKA_ID is expected to be the SHA-1 of the subject public key bits, not of the whole
    // certificate.
    EXPECT_EQ(valueOf(object.get(CKA_ID)), sha1(view.publicKeyBits));
}

TEST(FileCertificate, AttributeSetAndValuesFromTheFile) {
    const CertBytes& der = pki().caCertificate;
    const std::string path = writeTempFile("root.cer", der);
    PKCS11FileCertificate cert(path);
    const std::vector<CK_ATTRIBUTE_TYPE> expected{CKA_CLASS, CKA_TOKEN,  CKA_PRIVATE, CKA_MODIFIABLE,
                                                  CKA_LABEL, CKA_CERTIFICATE_TYPE, CKA_VALUE, CKA_SUBJECT,
                                                  CKA_ID,    CKA_ISSUER, CKA_SERIAL_NUMBER};
    EXPECT_EQ(typesInOrder(cert), expected);
    // Construction alone does not read the file; the first attribute lookups below do.
    EXPECT_FALSE(cert.loaded());
    // The file certificate's attribute set has no e-mail entry, unlike the session certificate's
    // set further down.
    EXPECT_EQ(cert.get(CKA_NSS_EMAIL), nullptr);
    EXPECT_TRUE(unknown(cert.get(CKA_LABEL)));  // the scan labels it after loading
    // The lookups above have read and parsed the file, so the object now reports itself as loaded.
    EXPECT_TRUE(cert.loaded());
    EXPECT_TRUE(cert.isRoot());
    EXPECT_TRUE(cert.isCA());
    EXPECT_EQ(valueOf(cert.get(CKA_VALUE)), der);
    expectDerivedLikeOpenSsl(cert, der);
    // After setLabel the label is no longer unknown and reads back as plain text.
    cert.setLabel("Root 00");
    EXPECT_EQ(textOf(cert.get(CKA_LABEL)), "Root 00");
    const CK_ATTRIBUTE* cls = cert.get(CKA_CLASS);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(*static_cast<const CK_OBJECT_CLASS*>(cls->pValue), CKO_CERTIFICATE);
    removeTempFile(path);
}

TEST(FileCertificate, EndEntityIsNeitherRootNorCa) {
    // Each end-entity certificate gets its own temp file, removed at the end of its pass so the
    // next pass starts fresh.
    for (const CertBytes* der : {&pki().signatureCertificate, &pki().encryptionCertificate}) {
        const std::string path = writeTempFile("holder.crt", *der);
        PKCS11FileCertificate cert(path);
        expectDerivedLikeOpenSsl(cert, *der);
        EXPECT_TRUE(cert.loaded());
        EXPECT_FALSE(cert.isCA());
        EXPECT_FALSE(cert.isRoot());
        removeTempFile(path);
    }
}

// A CA certificate larger than 2048 bytes (long name lists are common in real ones)
// loads whole: it is not cut and lost from the root store.
TEST(FileCertificate, LargeCaCertificateLoadsWhole) {
    CertSpec spec;
    spec.ca = true;
    spec.subjectAltName = "DNS:" + std::string(60, 'a') + ".example.org";
    // Forty long DNS entries of roughly 60 bytes each push the encoded certificate well past 2048
    // bytes.
    for (int i = 0; i < 40; ++i) spec.subjectAltName += ",DNS:host" + std::to_string(i) + std::string(40, 'b') + ".example.org";
    const CertBytes der = makeCertificate(spec, pki().caKey.get(), pki().caKey.get());
    // Guards the test itself: if the certificate came out smaller, the checks below would not
    // exercise the large case.
    ASSERT_GT(der.size(), 2048u);
    const std::string path = writeTempFile("large.cer", der);
    PKCS11FileCertificate cert(path);
    EXPECT_EQ(valueOf(cert.get(CKA_VALUE)), der);
    EXPECT_TRUE(cert.isCA());
    EXPECT_TRUE(cert.isRoot());
    expectDerivedLikeOpenSsl(cert, der);
    removeTempFile(path);
}

// Each case is a file that exists but does not hold a parseable certificate; the loop expects
// every derived value and the value itself to be unknown.
TEST(FileCertificate, FilesThatAreNoCertificate) {
    struct Case {
        const char* name;
        CertBytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"cut short", CertBytes(pki().caCertificate.begin(), pki().caCertificate.begin() + 200)},
        {"short length", {0x30, 0x81, 0x05, 0x02, 0x01, 0x01, 0x05, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeTempFile("bad.cer", c.bytes);
        PKCS11FileCertificate cert(path);
        EXPECT_TRUE(unknown(cert.get(CKA_SUBJECT)));
        // A failed parse still counts as loaded, so a bad file is read only once.
        EXPECT_TRUE(cert.loaded());  // read, so not read again
        EXPECT_TRUE(unknown(cert.get(CKA_VALUE)));
        EXPECT_FALSE(cert.isCA());
        EXPECT_FALSE(cert.isRoot());
        removeTempFile(path);
    }
    // A missing file differs from a bad one: the attribute is absent (null) rather than unknown,
    // and the object never becomes loaded.
    PKCS11FileCertificate missing("/nonexistent/tesmar/none.cer");
    EXPECT_EQ(missing.get(CKA_SUBJECT), nullptr);
    EXPECT_FALSE(missing.loaded());
}

// The trust record the cache gives a root takes its values from the file certificate:
// the SHA-1 of the file's DER bytes, the issuer and the DER serial number.
TEST(FileCertificate, TrustRecordOfARootCertificate) {
    const CertBytes& der = pki().caCertificate;
    const std::string path = writeTempFile("root.cer", der);
    PKCS11FileCertificate cert(path);
    PKCS11Trust trust("Root 00", &cert, CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_TRUSTED_DELEGATOR,
                      CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_MUST_VERIFY_TRUST);
    const OpenSslView view = opensslView(der);
    // The trust hash covers the file's whole DER bytes, while the issuer and serial are the same
    // values the certificate itself derives.
    EXPECT_EQ(valueOf(trust.get(CKA_CERT_SHA1_HASH)), sha1(der));
    EXPECT_EQ(valueOf(trust.get(CKA_ISSUER)), view.issuerDer);
    EXPECT_EQ(valueOf(trust.get(CKA_SERIAL_NUMBER)), view.serialDer);
    removeTempFile(path);
}

// With the classic forms, file certificates and their trust records carry the one-line
// names; the serial number stays the DER INTEGER.
TEST(FileCertificate, ClassicFormsGiveOneLineNames) {
    // The classic forms stay in effect until this local goes out of scope at the end of the test.
    AnswerFormsForTest classic(classicObjectForms());
    const CertBytes& der = pki().caCertificate;
    const std::string path = writeTempFile("root.cer", der);
    PKCS11FileCertificate cert(path);
    PKCS11Trust trust("Root 00", &cert, CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_TRUSTED_DELEGATOR,
                      CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_MUST_VERIFY_TRUST);
    const OpenSslView view = opensslView(der);
    // Under the classic forms the names come back as one-line text, while the serial number below
    // is still compared as DER bytes.
    EXPECT_EQ(textOf(cert.get(CKA_SUBJECT)), view.subject);
    EXPECT_EQ(textOf(cert.get(CKA_ISSUER)), view.issuer);
    EXPECT_EQ(valueOf(cert.get(CKA_SERIAL_NUMBER)), view.serialDer);
    EXPECT_EQ(textOf(trust.get(CKA_ISSUER)), view.issuer);
    EXPECT_EQ(valueOf(trust.get(CKA_SERIAL_NUMBER)), view.serialDer);
    removeTempFile(path);
}

TEST(SessionCertificate, TakesLabelAndValueOnlyAndDerivesTheRest) {
    const CertBytes& der = pki().encryptionCertificate;
    const char label[] = "imported";
    // Subtracting one drops the string's terminating zero, so the attribute length is the text
    // alone.
    const char bogusSubject[] = "/CN=not from the template";
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_SUBJECT, const_cast<char*>(bogusSubject), sizeof(bogusSubject) - 1},
        {CKA_LABEL, const_cast<char*>(label), sizeof(label) - 1},
        {CKA_VALUE, const_cast<uint8_t*>(der.data()), static_cast<CK_ULONG>(der.size())},
    };
    PKCS11Certificate cert(tmpl, 4);
    const std::vector<CK_ATTRIBUTE_TYPE> expected{CKA_CLASS, CKA_TOKEN,  CKA_PRIVATE, CKA_MODIFIABLE,
                                                  CKA_LABEL, CKA_CERTIFICATE_TYPE, CKA_VALUE, CKA_SUBJECT,
                                                  CKA_ID,    CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_NSS_EMAIL};
    EXPECT_EQ(typesInOrder(cert), expected);
    // CKA_TOKEN was true in the template but comes back false, showing the template's token flag
    // is not taken.
    EXPECT_EQ(valueOf(cert.get(CKA_TOKEN)), CertBytes{CK_FALSE});
    EXPECT_EQ(textOf(cert.get(CKA_LABEL)), label);
    EXPECT_EQ(valueOf(cert.get(CKA_VALUE)), der);
    // The subject must match the certificate, not the bogus subject from the template.
    expectDerivedLikeOpenSsl(cert, der);
}

TEST(SessionCertificate, WithoutUsableValueTheDerivedValuesStayUnknown) {
    // These bytes do not form a parseable certificate, so nothing can be derived from them.
    const uint8_t garbage[] = {0x30, 0x82, 0x10, 0x00, 0x01};
    CK_ATTRIBUTE withGarbage[] = {{CKA_VALUE, const_cast<uint8_t*>(garbage), sizeof(garbage)}};
    PKCS11Certificate bad(withGarbage, 1);
    EXPECT_TRUE(unknown(bad.get(CKA_SUBJECT)));
    EXPECT_TRUE(unknown(bad.get(CKA_ID)));
    // With no template at all the attributes still exist; the label is present but unknown rather
    // than absent.
    PKCS11Certificate none(nullptr, 0);
    EXPECT_TRUE(unknown(none.get(CKA_SERIAL_NUMBER)));
    EXPECT_TRUE(unknown(none.get(CKA_LABEL)));
}

}  // namespace
