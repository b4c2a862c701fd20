// Trust records: their fixed attributes, and serial number, issuer and SHA-1 hash taken
// from a certificate object once it can be read (a real certificate of the test PKI).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "cardsim/test_pki.h"
#include "objects/pkcs11_trust.h"
#include "objects_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A certificate object whose values become readable later, as one on a card does.
class LazyCertificate : public PKCS11Object {
public:
    // Marks the value, issuer and serial number unknown, so any trust record built on this object
    // sees them as unknown until `readable` is set.
    explicit LazyCertificate(const Bytes& der) : m_der(der) {
        setUnknown(CKA_VALUE);
        setUnknown(CKA_ISSUER);
        setUnknown(CKA_SERIAL_NUMBER);
    }
    size_t getSize() const override { return sizeof(*this); }
    bool readable = false;
    Bytes issuer, serial;

    // Fills all three values at once from the DER, `issuer` and `serial`, but only after
    // `readable` is true and only while the requested attribute is still unknown; after that it
    // returns the stored attributes.
    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override {
        if (readable && attributeValueUnknown(find(type))) {
            set(CKA_VALUE, m_der.data(), static_cast<CK_ULONG>(m_der.size()));
            set(CKA_ISSUER, issuer.data(), static_cast<CK_ULONG>(issuer.size()));
            set(CKA_SERIAL_NUMBER, serial.data(), static_cast<CK_ULONG>(serial.size()));
        }
        return PKCS11Object::get(type);
    }

private:
    Bytes m_der;
};

// Copies `ulValueLen` bytes from `pValue`, so comparisons see exactly the stored length, with no
// terminator.
Bytes valueOf(const CK_ATTRIBUTE* e) {
    const auto* p = static_cast<const uint8_t*>(e->pValue);
    return Bytes(p, p + e->ulValueLen);
}

// Records a test failure when the stored length is not that of a `CK_ULONG`, then copies it
// bytewise into a local.
CK_ULONG ulongOf(const CK_ATTRIBUTE* e) {
    CK_ULONG v = 0;
    EXPECT_EQ(e->ulValueLen, sizeof(v));
    std::memcpy(&v, e->pValue, sizeof(v));
    return v;
}

class TrustRecord : public ::testing::Test {
protected:
    // Derives the expected DER issuer, DER serial number and SHA-1 straight from the certificate
    // with OpenSSL, independent of the module, so that the trust record's values can be compared
    // against them.
    void SetUp() override {
        der = cardsim::TestPki::shared().signatureCertificate;
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(cert, nullptr);
        issuer = encode(X509_get_issuer_name(cert), i2d_X509_NAME);
        serial = encode(X509_get_serialNumber(cert), i2d_ASN1_INTEGER);
        X509_free(cert);
        // A SHA-1 digest is 20 bytes; `EVP_Digest` writes into this buffer.
        sha1.resize(20);
        unsigned int length = 0;
        ASSERT_EQ(EVP_Digest(der.data(), der.size(), sha1.data(), &length, EVP_sha1(), nullptr), 1);
        // The certificate starts unreadable; handing it issuer and serial now lets it fill all
        // three values at the moment `readable` flips.
        certificate = std::make_unique<LazyCertificate>(der);
        certificate->issuer = issuer;
        certificate->serial = serial;
    }

    // Calls an OpenSSL i2d function with a null output pointer, so OpenSSL allocates the buffer; a
    // length of zero or less gives empty bytes.
    template <typename T, typename F>
    static Bytes encode(T* object, F i2d) {
        unsigned char* out = nullptr;
        const int length = i2d(object, &out);
        Bytes bytes(out, out + (length > 0 ? length : 0));
        OPENSSL_free(out);
        return bytes;
    }

    Bytes der, issuer, serial, sha1;
    std::unique_ptr<LazyCertificate> certificate;
};

// Lists the attribute types in the object's own iteration order, from `first` through `next` until
// null.
std::vector<CK_ATTRIBUTE_TYPE> walk(PKCS11Object& object) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    object.first();
    while (CK_ATTRIBUTE* e = object.next()) types.push_back(e->type);
    return types;
}

}  // namespace

// Checks the attribute order and the fixed class, token, trust and label values; each trust value
// is read back as a `CK_ULONG`.
TEST_F(TrustRecord, HasTheNssAttributesInOrder) {
    PKCS11Trust trust("Test CA", certificate.get(), CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_MUST_VERIFY_TRUST,
                      CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_MUST_VERIFY_TRUST);
    EXPECT_EQ(walk(trust), (std::vector<CK_ATTRIBUTE_TYPE>{
                               CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_SERIAL_NUMBER, CKA_ISSUER,
                               CKA_CERT_SHA1_HASH, CKA_LABEL, CKA_TRUST_SERVER_AUTH, CKA_TRUST_EMAIL_PROTECTION,
                               CKA_TRUST_CODE_SIGNING, CKA_TRUST_CLIENT_AUTH}));
    EXPECT_EQ(ulongOf(trust.get(CKA_CLASS)), 0xCE534353UL);
    EXPECT_EQ(*static_cast<const CK_BBOOL*>(trust.get(CKA_TOKEN)->pValue), CK_TRUE);
    EXPECT_EQ(ulongOf(trust.get(CKA_TRUST_SERVER_AUTH)), 0xCE534352UL);
    EXPECT_EQ(ulongOf(trust.get(CKA_TRUST_CLIENT_AUTH)), 0xCE534353UL);
    EXPECT_EQ(ulongOf(trust.get(CKA_TRUST_EMAIL_PROTECTION)), 0xCE534352UL);
    EXPECT_EQ(ulongOf(trust.get(CKA_TRUST_CODE_SIGNING)), 0xCE534353UL);
    // The label holds the seven characters of "Test CA" with no terminating zero.
    EXPECT_EQ(valueOf(trust.get(CKA_LABEL)), (Bytes{'T', 'e', 's', 't', ' ', 'C', 'A'}));
}

// The hash attribute exists from the start but stays unknown while the certificate is unreadable;
// once it is readable, the hash, issuer and serial come from it, and the trace shows the hash as
// lower-case hex.
TEST_F(TrustRecord, HashIsUnknownUntilTheCertificateCanBeReadThenItsSha1) {
    PKCS11Trust trust("signature", certificate.get(), CKT_NSS_MUST_VERIFY_TRUST, CKT_NSS_MUST_VERIFY_TRUST,
                      CKT_NSS_MUST_VERIFY_TRUST, CKT_NSS_MUST_VERIFY_TRUST);
    const CK_ATTRIBUTE* hash = trust.get(CKA_CERT_SHA1_HASH);
    ASSERT_NE(hash, nullptr);
    EXPECT_TRUE(attributeValueUnknown(hash));
    EXPECT_TRUE(attributeValueUnknown(trust.get(CKA_ISSUER)));

    certificate->readable = true;
    hash = trust.get(CKA_CERT_SHA1_HASH);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(valueOf(hash), sha1);
    EXPECT_EQ(valueOf(trust.get(CKA_ISSUER)), issuer);
    EXPECT_EQ(valueOf(trust.get(CKA_SERIAL_NUMBER)), serial);

    // Formats each byte as two lower-case hex digits, so that the expected text matches the trace
    // line.
    std::string sha1Hex;
    for (uint8_t b : sha1) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        sha1Hex += two;
    }
    const std::string trace = objectsTraceSoFar();
    EXPECT_NE(trace.find(": Type: 0xce5363b4.\n"), std::string::npos);
    EXPECT_NE(trace.find(": Value: " + sha1Hex + ".\n"), std::string::npos);
}

// After `forgetCertificate` the values stay unknown even though the certificate is readable;
// `CKA_SUBJECT` is not an attribute of a trust record, so `get` returns null.
TEST_F(TrustRecord, WithoutItsCertificateTheValuesStayUnknown) {
    certificate->readable = true;
    PKCS11Trust trust("gone", certificate.get(), 0, 0, 0, 0);
    trust.forgetCertificate();
    EXPECT_TRUE(attributeValueUnknown(trust.get(CKA_CERT_SHA1_HASH)));
    EXPECT_TRUE(attributeValueUnknown(trust.get(CKA_SERIAL_NUMBER)));
    EXPECT_EQ(trust.get(CKA_SUBJECT), nullptr);

    // A certificate object missing one of its values fills nothing.
    PKCS11Object incomplete;
    // This object has no serial number, so the record fills neither its hash nor its issuer.
    incomplete.set(CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size()));
    incomplete.set(CKA_ISSUER, issuer.data(), static_cast<CK_ULONG>(issuer.size()));
    PKCS11Trust partial("partial", &incomplete, 0, 0, 0, 0);
    EXPECT_TRUE(attributeValueUnknown(partial.get(CKA_CERT_SHA1_HASH)));
    EXPECT_TRUE(attributeValueUnknown(partial.get(CKA_ISSUER)));
}
