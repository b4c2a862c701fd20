// Fixtures of the certificate tests: certificates made with OpenSSL's own API (extra
// extensions the test PKI lacks), the test PKI's certificates, and what OpenSSL's command
// line says about a certificate, as the independent reference for derived values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "cryptoki/cryptoki.h"

using CertBytes = std::vector<uint8_t>;

struct CertSpec {
    const char* commonName = "Fixture";
    long serial = 7;
    // A serial number as hexadecimal text ("-5", "8001020304050607"); overrides `serial`.
    std::string serialHex;
    bool ca = false;
    // Extension texts as the OpenSSL configuration writes them; empty: not added.
    std::string subjectKeyId = "hash";
    std::string authorityKeyId;   // e.g. "keyid:always", or a literal "keyid" value via rawAuthorityKeyId
    std::string subjectAltName;   // e.g. "email:holder@example.org"
    // A fixed authority key identifier (hex bytes) instead of the issuer's.
    std::string rawAuthorityKeyId;
    bool basicConstraints = true;
};

// A certificate for `key`, issued by `issuerKey` (self-signed when `issuerCert` is null).
CertBytes makeCertificate(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* issuerKey, const CertBytes& issuerCert = {});

// Writes `bytes` to a new file `name` in a fresh temporary folder and gives its path.
std::string writeTempFile(const std::string& name, const CertBytes& bytes);

// Removes a file made by writeTempFile and its folder.
void removeTempFile(const std::string& path);

// What `openssl x509 -noout -subject -issuer -serial -pubkey -nameopt compat` prints.
struct OpenSslView {
    std::string subject;        // one-line text
    std::string issuer;
    std::string serialHex;      // upper-case hex as printed
    CertBytes publicKeyBits;    // contents of the SubjectPublicKeyInfo's bit string
    // The elements as they stand in the certificate's bytes (tag, length and contents).
    CertBytes serialDer;
    CertBytes issuerDer;
    CertBytes subjectDer;
};
OpenSslView opensslView(const CertBytes& der);

// SHA-1 of the PKCS#1 RSAPublicKey of a DER certificate's key as OpenSSL's command line
// writes it (`openssl rsa -pubin -RSAPublicKey_out -outform DER | sha1sum`; without
// -RSAPublicKey_out it would write the SubjectPublicKeyInfo around it), upper-case hex.
std::string opensslRsaKeyId(const CertBytes& certificate);

CertBytes sha1(const CertBytes& bytes);
std::string hexUpper(const CertBytes& bytes);

// An attribute's value bytes and the same as text; empty for none or an unknown value.
CertBytes valueOf(const CK_ATTRIBUTE* attribute);
std::string textOf(const CK_ATTRIBUTE* attribute);
