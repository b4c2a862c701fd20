/*
 * Builds EC P-256 test certificates with OpenSSL and keeps each one's DER encoding. The
 * constructor makes a key, sets the serial, validity, names and extensions chosen by the options,
 * signs with the issuer's key (its own when there is no issuer) and encodes the result. Any failed
 * OpenSSL step goes through check and throws std::runtime_error, so a test stops at construction
 * rather than going on with a half-built certificate. write stores the DER bytes in a file, and
 * sha1Of hashes a byte vector.
 */
#include "slots_cache_certificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context carries both certificates: the issuer for "keyid:always" (its key identifier)
    // and the subject for "hash" (its own key).
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext adds a copy, so the extension is freed on success and on failure alike; freeing
    // a null extension does nothing.
    const bool ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    check(ok, "extension");
}

// Puts the raw bytes of keyId into the authority key identifier, with no issuer name or serial, so
// a self-signed certificate can name a key other than its own.
void addOwnAuthorityKeyId(X509* cert, const std::string& keyId) {
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    akid->keyid = ASN1_OCTET_STRING_new();
    const bool ok = ASN1_OCTET_STRING_set(akid->keyid, reinterpret_cast<const unsigned char*>(keyId.data()),
                                          static_cast<int>(keyId.size())) == 1 &&
                    X509_add1_ext_i2d(cert, NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT) == 1;
    AUTHORITY_KEYID_free(akid);
    check(ok, "authority key identifier");
}

}  // namespace

CacheCertificate::CacheCertificate(const char* commonName, const CacheCertificate* issuer,
                                   const CacheCertificateOptions& options) {
    m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    m_x509 = X509_new();
    check(m_key != nullptr && m_x509 != nullptr, "key");
    // One counter for the whole process, so serials run 101, 102, … across all certificates built
    // in a run.
    static long serial = 100;
    // Version value 2 is X.509 v3, which the extensions below need.
    X509_set_version(m_x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(m_x509), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(m_x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(m_x509), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(m_x509);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Cache Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // With no issuer the certificate names itself as issuer and signs with its own key.
    X509* issuerCert = issuer != nullptr ? issuer->m_x509 : m_x509;
    EVP_PKEY* issuerKey = issuer != nullptr ? issuer->m_key : m_key;
    X509_set_issuer_name(m_x509, X509_get_subject_name(issuerCert));
    check(X509_set_pubkey(m_x509, m_key) == 1, "public key");
    addExtension(m_x509, issuerCert, NID_basic_constraints, options.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(m_x509, issuerCert, NID_subject_key_identifier, "hash");
    // "issuer" copies the issuer's key identifier, any other non-empty text is used as raw bytes,
    // and an empty string adds no authority key identifier.
    if (options.authorityKeyId == "issuer") addExtension(m_x509, issuerCert, NID_authority_key_identifier, "keyid:always");
    else if (!options.authorityKeyId.empty()) addOwnAuthorityKeyId(m_x509, options.authorityKeyId);
    // A comment of `padding` 'p' characters makes the certificate that many bytes larger, plus
    // encoding overhead.
    if (options.padding > 0)
        addExtension(m_x509, issuerCert, NID_netscape_comment, std::string(options.padding, 'p').c_str());
    check(X509_sign(m_x509, issuerKey, EVP_sha256()) > 0, "signing");
    unsigned char* out = nullptr;
    // With a null buffer, i2d_X509 allocates the output itself, which is why it is released with
    // OPENSSL_free.
    const int length = i2d_X509(m_x509, &out);
    check(length > 0, "DER");
    m_der.assign(out, out + length);
    OPENSSL_free(out);
}

CacheCertificate::~CacheCertificate() {
    X509_free(m_x509);
    EVP_PKEY_free(m_key);
}

// Truncates any existing file; check sees only the stream state after the write.
void CacheCertificate::write(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(m_der.data()), static_cast<std::streamsize>(m_der.size()));
    check(file.good(), "write");
}

std::vector<uint8_t> sha1Of(const std::vector<uint8_t>& bytes) {
    // The buffer is sized for the largest digest and cut to the real length, 20 bytes for SHA-1.
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) == 1, "SHA-1");
    digest.resize(length);
    return digest;
}
