// The certificate cache scan through the fixed cache token: a folder InstallDir +
// "Cache" with real DER certificate files (and files that are not certificates).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "objects/nss_trust.h"
#include "objects/pkcs11_object.h"
#include "slots/pkcs11_fixed_cache_token.h"
#include "objects_cert_fixtures.h"
#include "slots_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A certificate of the cache with a key of its own (EC P-256).
class CacheCertificate {
public:
    // Self-signed when `issuer` is null; `spec.authorityKeyId` defaults to the issuer's
    // key identifier.
    CacheCertificate(const char* commonName, const CacheCertificate* issuer, CertSpec spec)
        : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free) {
        // Each certificate gets its own serial, one above the last, counting from the shared class
        // counter.
        spec.commonName = commonName;
        spec.serial = ++s_serial;
        // The placeholder "issuer" becomes the extension text "keyid:always" before the spec
        // reaches makeCertificate; other values pass unchanged.
        if (spec.authorityKeyId == "issuer") spec.authorityKeyId = "keyid:always";
        // With an issuer, the issuer's key and DER go to makeCertificate; otherwise the
        // certificate's own key is passed twice, once as the subject key and once as the signing
        // key.
        m_der = issuer != nullptr ? makeCertificate(spec, m_key.get(), issuer->m_key.get(), issuer->m_der)
                                  : makeCertificate(spec, m_key.get(), m_key.get());
    }
    const Bytes& der() const { return m_der; }
    // A temporary stream writes the DER in one call; write errors are not checked here.
    void write(const std::string& path) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_der.data()), static_cast<std::streamsize>(m_der.size()));
    }

private:
    // Shared by all tests in the process, so serials stay distinct even when a test builds several
    // chains.
    static inline long s_serial = 100;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
    Bytes m_der;
};

// CA specs default to naming the issuer's key identifier; the test with two roots passes "" for
// one of them.
CertSpec caSpec(std::string authorityKeyId = "issuer") {
    CertSpec spec;
    spec.ca = true;
    spec.authorityKeyId = std::move(authorityKeyId);
    return spec;
}

// Only the authority key identifier is set; every other field keeps CertSpec's defaults.
CertSpec endEntitySpec() {
    CertSpec spec;
    spec.authorityKeyId = "issuer";
    return spec;
}

// Labels are UTF-8 on Linux; the Windows layout keeps the single-byte code page.
#ifdef TESMAR_WINDOWS_ABI
const std::string ROOT_STEM = "Kolmara Verschl\xFCsselungs-Root";
const std::string CA_STEM = "Kolmara Verschl\xFCsselungs-CA";
#else
// Expected labels are these stems followed by a space and a two-digit counter, as in ROOT_STEM + "
// 00".
const std::string ROOT_STEM = "Kolmara Verschl\xC3\xBCsselungs-Root";
const std::string CA_STEM = "Kolmara Verschl\xC3\xBCsselungs-CA";
#endif

// A missing attribute, a null value or an unknown length all give empty bytes, so such an
// attribute compares equal to an empty expectation rather than crashing.
Bytes valueOf(PKCS11Object* object, CK_ATTRIBUTE_TYPE type) {
    const CK_ATTRIBUTE* e = object->get(type);
    if (e == nullptr || e->pValue == nullptr || e->ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH) return Bytes();
    const auto* p = static_cast<const uint8_t*>(e->pValue);
    return Bytes(p, p + e->ulValueLen);
}

std::string textOf(PKCS11Object* object, CK_ATTRIBUTE_TYPE type) {
    const Bytes v = valueOf(object, type);
    return std::string(v.begin(), v.end());
}

// Requires exactly sizeof(CK_ULONG) bytes; any other size records a test failure and returns 0.
CK_ULONG ulongOf(PKCS11Object* object, CK_ATTRIBUTE_TYPE type) {
    const Bytes v = valueOf(object, type);
    CK_ULONG value = 0;
    EXPECT_EQ(v.size(), sizeof(value));
    if (v.size() == sizeof(value)) std::memcpy(&value, v.data(), sizeof(value));
    return value;
}

// A cache folder of its own per test, named by InstallDir.
class CacheScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so files from one test never show up in
        // another test's scan.
        install = slotsTestFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(install + "Cache");
        // InstallDir ends with a slash, so cache(name) can simply append "Cache/" + name.
        slotsUseMachineValues("\"InstallDir\"=\"" + install + "\"");
    }
    // Clears the machine values so later tests do not inherit this InstallDir.
    void TearDown() override { slotsUseMachineValues(""); }

    std::string cache(const std::string& name) const { return install + "Cache/" + name; }

    // The token's objects by class, in handle order.
    static std::map<CK_ULONG, std::vector<PKCS11Object*>> byClass(PKCS11Token& token) {
        std::map<CK_ULONG, std::vector<PKCS11Object*>> objects;
        TokenObjectCursor cursor;
        token.reset(cursor);
        // Walks the cursor until next returns a null object, grouping each object by the CKA_CLASS
        // value it reports.
        for (TokenObjectEntry e = token.next(cursor); e.object != nullptr; e = token.next(cursor))
            objects[ulongOf(e.object, CKA_CLASS)].push_back(e.object);
        return objects;
    }

    std::string install;
};

// The end-entity certificate is not published, and the two non-certificate files are skipped, so
// the token holds two certificates plus one trust record for the root: three objects.
TEST_F(CacheScan, RootIntermediateAndEndEntityGiveTwoCertificatesAndOneTrustRecord) {
    CacheCertificate root("Cache Root", nullptr, caSpec());
    CacheCertificate intermediate("Cache Intermediate", &root, caSpec());
    CacheCertificate leaf("Cache Holder", &intermediate, endEntitySpec());
    root.write(cache("root.cer"));
    // Extensions in mixed case still count as certificate files.
    intermediate.write(cache("intermediate.CRT"));
    leaf.write(cache("holder.Cer"));
    root.write(cache("root.pem"));  // not a certificate file name
    // Has a certificate extension but no DER content, so the scan must skip it rather than fail.
    std::ofstream(cache("broken.crt")) << "not DER at all";

    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.rootsAdded(), 1u);
    EXPECT_EQ(token.casAdded(), 1u);
    auto objects = byClass(token);
    ASSERT_EQ(objects[CKO_CERTIFICATE].size(), 2u);
    ASSERT_EQ(objects[CKO_NSS_TRUST].size(), 1u);
    EXPECT_EQ(token.objectCount(), 3u);

    PKCS11Object* rootObject = nullptr;
    PKCS11Object* caObject = nullptr;
    // Only the root's DER matches root.der(); any other certificate object is taken as the CA.
    for (PKCS11Object* o : objects[CKO_CERTIFICATE]) (valueOf(o, CKA_VALUE) == root.der() ? rootObject : caObject) = o;
    ASSERT_NE(rootObject, nullptr);
    ASSERT_NE(caObject, nullptr);
    EXPECT_EQ(valueOf(caObject, CKA_VALUE), intermediate.der());
    EXPECT_EQ(textOf(rootObject, CKA_LABEL), ROOT_STEM + " 00");
    EXPECT_EQ(textOf(caObject, CKA_LABEL), CA_STEM + " 00");

    PKCS11Object* trust = objects[CKO_NSS_TRUST][0];
    EXPECT_EQ(textOf(trust, CKA_LABEL), ROOT_STEM + " 00");
    // The root is a trusted delegator for server, client and e-mail use, but code signing stays
    // must-verify.
    EXPECT_EQ(ulongOf(trust, CKA_TRUST_SERVER_AUTH), CKT_NSS_TRUSTED_DELEGATOR);
    EXPECT_EQ(ulongOf(trust, CKA_TRUST_CLIENT_AUTH), CKT_NSS_TRUSTED_DELEGATOR);
    EXPECT_EQ(ulongOf(trust, CKA_TRUST_EMAIL_PROTECTION), CKT_NSS_TRUSTED_DELEGATOR);
    EXPECT_EQ(ulongOf(trust, CKA_TRUST_CODE_SIGNING), CKT_NSS_MUST_VERIFY_TRUST);
    EXPECT_EQ(valueOf(trust, CKA_CERT_SHA1_HASH), sha1(root.der()));
    // Issuer and serial number tie the trust record to the root's certificate object.
    EXPECT_EQ(valueOf(trust, CKA_ISSUER), valueOf(rootObject, CKA_ISSUER));
    EXPECT_EQ(valueOf(trust, CKA_SERIAL_NUMBER), valueOf(rootObject, CKA_SERIAL_NUMBER));
    // The root is a trusted issuer for searches by CKA_TRUSTED too; the CA is not.
    EXPECT_EQ(valueOf(rootObject, CKA_TRUSTED), Bytes{CK_TRUE});
    // The CA has no CKA_TRUSTED attribute at all, not one with the value false.
    EXPECT_EQ(caObject->get(CKA_TRUSTED), nullptr);

    const std::string trace = slotsTraceSoFar();
    EXPECT_NE(trace.find("searchCache() at"), std::string::npos);
    EXPECT_NE(trace.find("Root Certificate added.\n"), std::string::npos);
    EXPECT_NE(trace.find("CA Certificate added.\n"), std::string::npos);
    EXPECT_NE(trace.find("returned: 2.\n"), std::string::npos);
    EXPECT_NE(trace.find("Certificates found: 2.\n"), std::string::npos);
}

// rootA has no authority key identifier and rootB names its own key; both count as roots. Roots
// and CAs each have their own counter, so each stem gets labels 00 and 01.
TEST_F(CacheScan, CountersNumberTheLabelsOfRootsAndCAsSeparately) {
    CacheCertificate rootA("Root A", nullptr, caSpec(""));
    CacheCertificate rootB("Root B", nullptr, caSpec());
    CacheCertificate caA("CA A", &rootA, caSpec());
    CacheCertificate caB("CA B", &rootB, caSpec());
    rootA.write(cache("a-root.cer"));
    rootB.write(cache("b-root.crt"));
    caA.write(cache("a-ca.cer"));
    caB.write(cache("b-ca.crt"));

    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.rootsAdded(), 2u);
    EXPECT_EQ(token.casAdded(), 2u);
    auto objects = byClass(token);
    // Multisets make the check independent of which file gets number 00.
    std::multiset<std::string> certificateLabels, trustLabels;
    for (PKCS11Object* o : objects[CKO_CERTIFICATE]) certificateLabels.insert(textOf(o, CKA_LABEL));
    for (PKCS11Object* o : objects[CKO_NSS_TRUST]) trustLabels.insert(textOf(o, CKA_LABEL));
    EXPECT_EQ(certificateLabels, (std::multiset<std::string>{ROOT_STEM + " 00", ROOT_STEM + " 01", CA_STEM + " 00",
                                                              CA_STEM + " 01"}));
    EXPECT_EQ(trustLabels, (std::multiset<std::string>{ROOT_STEM + " 00", ROOT_STEM + " 01"}));
}

// A self-signed CA certificate whose authority key identifier names another key (a
// re-keyed or cross-signed root) is a CA of the store, not a root: no trust record.
TEST_F(CacheScan, RootWithForeignAuthorityKeyIdentifierCountsAsCA) {
    CertSpec crossedSpec = caSpec("");
    // The raw authority key identifier names a key that differs from the certificate's own, so the
    // self-signed CA is counted as a CA and gets no trust record.
    crossedSpec.rawAuthorityKeyId = std::string(40, '5');
    CacheCertificate crossed("Crossed Root", nullptr, crossedSpec);
    crossed.write(cache("crossed.cer"));

    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.rootsAdded(), 0u);
    EXPECT_EQ(token.casAdded(), 1u);
    auto objects = byClass(token);
    ASSERT_EQ(objects[CKO_CERTIFICATE].size(), 1u);
    EXPECT_TRUE(objects[CKO_NSS_TRUST].empty());
    EXPECT_EQ(textOf(objects[CKO_CERTIFICATE][0], CKA_LABEL), CA_STEM + " 00");
}

// A CA certificate of more than 2048 bytes is published whole like any other.
TEST_F(CacheScan, LargeCACertificateIsPublished) {
    CacheCertificate root("Large Root", nullptr, caSpec());
    CertSpec largeSpec = caSpec();
    // An e-mail subject alternative name of 2500 'p' characters pushes the DER past 2048 bytes.
    largeSpec.subjectAltName = "email:" + std::string(2500, 'p') + "@example.org";
    CacheCertificate large("Large CA", &root, largeSpec);
    // Makes sure the certificate really crosses 2048 bytes, so the test covers the large case.
    ASSERT_GT(large.der().size(), 2048u);
    large.write(cache("large.cer"));

    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.casAdded(), 1u);
    auto objects = byClass(token);
    ASSERT_EQ(objects[CKO_CERTIFICATE].size(), 1u);
    EXPECT_EQ(valueOf(objects[CKO_CERTIFICATE][0], CKA_VALUE), large.der());
}

TEST_F(CacheScan, InstallDirWithoutCacheFolderOrWithOnlyEndEntitiesGivesNoObjects) {
    {
        // Only the end-entity certificate is written; its root is never placed in the cache.
        CacheCertificate root("Root", nullptr, caSpec());
        CacheCertificate leaf("Holder", &root, endEntitySpec());
        leaf.write(cache("holder.cer"));
        // A directory whose name ends in .cer must be passed over, not read as a file.
        std::filesystem::create_directory(cache("folder.cer"));  // a folder with a certificate's name
        PKCS11FixedCacheToken token;
        EXPECT_EQ(token.objectCount(), 0u);
    }
    // Next case: InstallDir still exists but has no Cache folder; the scan still reports zero
    // certificates found.
    std::filesystem::remove_all(install + "Cache");
    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.objectCount(), 0u);
    EXPECT_NE(slotsTraceSoFar().find("Certificates found: 0.\n"), std::string::npos);
}

}  // namespace
