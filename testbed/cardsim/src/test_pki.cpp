// The test PKI: keys from the key cache (generated there once), certificates made by
// each process.
#include "cardsim/test_pki.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#ifndef CARDSIM_KEY_CACHE_DIR
// The cache folder used when TESMAR_CARDSIM_KEY_CACHE is unset or empty.
#define CARDSIM_KEY_CACHE_DIR "/tmp/tesmar-cardsim-keys"
#endif

namespace cardsim {

namespace {

// Deleter that lets X509Ptr release certificates with X509_free.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every failure in the PKI becomes a std::runtime_error prefixed "test PKI: ". It never returns.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test PKI: " + what); }

// Returns nullptr when the file is absent or holds no readable unencrypted PEM private key, so
// cachedKey then generates a new one.
KeyPtr readKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key ? wrapKey(key) : nullptr;
}

// Written to a file of its own first and renamed, so that test processes running at
// the same time never read half a key.
void writeKey(const std::string& path, EVP_PKEY* key) {
    // The process id in the temporary name keeps simultaneous writers from sharing one temporary
    // file.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) return;  // no cache: the key is still usable in this process
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    std::error_code ec;
    // Errors are swallowed through `ec`. A failed write removes its temporary file instead of
    // publishing it.
    if (ok) std::filesystem::rename(temporary, path, ec);
    else std::filesystem::remove(temporary, ec);
}

// Looks for `<folder>/<name>.pem` (for example ".../ca-ec.pem"). Otherwise it generates RSA 2048
// or EC P-256 and tries to cache the key. The new key is returned even when caching fails.
KeyPtr cachedKey(const std::string& folder, const char* name, bool rsa) {
    const std::string path = folder + "/" + name + ".pem";
    if (KeyPtr key = readKey(path)) return key;
    EVP_PKEY* key = rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr) fail(std::string("key generation failed for ") + name);
    KeyPtr owned = wrapKey(key);
    std::error_code ec;
    // A folder that cannot be created is ignored; writeKey then fails to open its file and skips
    // caching.
    std::filesystem::create_directories(folder, ec);
    writeKey(path, key);
    return owned;
}

// `value` uses the OpenSSL config syntax. The context names the issuer so that "keyid:always" can
// take the issuer's subject key identifier. `ext` is freed on both paths because X509_add_ext
// keeps its own copy.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
        X509_EXTENSION_free(ext);
        fail("extension");
    }
    X509_EXTENSION_free(ext);
}

// With `issuer` null the certificate is self-signed: the issuer name is its own subject and it
// gets no authority key identifier. Version value 2 means X.509 v3.
X509Ptr makeCertificate(EVP_PKEY* subjectKey, const char* commonName, long serial, EVP_PKEY* issuerKey,
                        X509* issuer, bool ca, const char* keyUsage) {
    X509Ptr cert(X509_new());
    if (!cert) fail("X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one day before now for two years, so a certificate made a moment ago is already
    // valid despite small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tesmar Test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    X509* issuerCert = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    if (X509_set_pubkey(cert.get(), subjectKey) != 1) fail("public key");
    addExtension(cert.get(), issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage, keyUsage);
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) fail("signing");
    return cert;
}

// i2d_X509 allocates `out` itself when handed a null pointer, so the buffer is copied and then
// released with OPENSSL_free.
Bytes der(X509* cert) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    if (length <= 0) fail("DER encoding");
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

}  // namespace

std::string keyCacheFolder() {
    const char* folder = std::getenv("TESMAR_CARDSIM_KEY_CACHE");
    // The environment variable wins only when it is set and non-empty.
    return folder && *folder ? folder : CARDSIM_KEY_CACHE_DIR;
}

// Keys come from the cache, so they match across processes. The certificates are rebuilt on every
// call with serials 1, 2 and 3, and the CA signs itself and both holder certificates with caKey.
TestPki TestPki::create(const std::string& cacheFolder) {
    TestPki pki;
    pki.caKey = cachedKey(cacheFolder, "ca-ec", false);
    pki.signatureKey = cachedKey(cacheFolder, "signature-ec", false);
    pki.encryptionKey = cachedKey(cacheFolder, "encryption-rsa", true);
    X509Ptr ca = makeCertificate(pki.caKey.get(), "Tesmar Test CA", 1, pki.caKey.get(), nullptr, true,
                                 "critical,keyCertSign,cRLSign");
    X509Ptr signature = makeCertificate(pki.signatureKey.get(), "Test Holder Signature", 2, pki.caKey.get(),
                                        ca.get(), false, "critical,nonRepudiation");
    // The encryption key also authenticates its holder (TLS client authentication), as
    // on the cards in the field.
    X509Ptr encryption =
        makeCertificate(pki.encryptionKey.get(), "Test Holder Encryption", 3, pki.caKey.get(), ca.get(),
                        false, "critical,digitalSignature,keyEncipherment,dataEncipherment");
    pki.caCertificate = der(ca.get());
    pki.signatureCertificate = der(signature.get());
    pki.encryptionCertificate = der(encryption.get());
    return pki;
}

const TestPki& TestPki::shared() {
    // A function-local static: built once per process on first use, with initialisation
    // thread-safe since C++11.
    static const TestPki pki = create(keyCacheFolder());
    return pki;
}

}  // namespace cardsim
