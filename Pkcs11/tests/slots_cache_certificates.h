// Test certificates for the cache scan, made with OpenSSL: roots, intermediate CAs and
// end-entity certificates with EC P-256 keys, written as DER files.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CacheCertificateOptions {
    bool ca = false;
    // Authority key identifier: "" none, "issuer" the issuer's key identifier, or 20
    // bytes of its own (a root that names another key).
    std::string authorityKeyId = "issuer";
    // Length of a comment extension that pads the certificate (0: none).
    size_t padding = 0;
};

class CacheCertificate {
public:
    // Self-signed when `issuer` is null.
    CacheCertificate(const char* commonName, const CacheCertificate* issuer, const CacheCertificateOptions& options);
    ~CacheCertificate();
    CacheCertificate(const CacheCertificate&) = delete;
    CacheCertificate& operator=(const CacheCertificate&) = delete;

    const std::vector<uint8_t>& der() const { return m_der; }
    void write(const std::string& path) const;

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_x509 = nullptr;
    std::vector<uint8_t> m_der;
};

// SHA-1 of the bytes, through OpenSSL's EVP interface of the default context.
std::vector<uint8_t> sha1Of(const std::vector<uint8_t>& bytes);
