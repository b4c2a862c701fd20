/*
 * Builds test certificates through OpenSSL's X.509 API and collects reference values for them in
 * two independent ways: by running the openssl command line on a temporary copy, and by walking
 * the DER bytes by hand. makeCertificate fills a version 3 certificate from a CertSpec, adds
 * extensions through addExtension, signs it with SHA-256 and returns DER. opensslView and
 * opensslRsaKeyId write that DER with writeTempFile, run a command with run, pick lines out with
 * lineValue and then call removeTempFile. derHeader and nextElement share a cursor passed by
 * reference, so each call starts where the previous one stopped.
 */
#include "objects_cert_fixtures.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/buffer.h"

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// An empty value does nothing, which is how CertSpec leaves an extension out. The context names
// both issuer and subject so that configuration values such as "hash" or "keyid:always" can read
// the matching key. A parse failure or an add failure throws with the extension text.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    if (value.empty()) return;
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) throw std::runtime_error("extension " + value);
    X509_EXTENSION_free(ext);
}

// Collects the command's whole standard output in reads of up to 4096 bytes until fread gives 0.
// If popen fails the result is empty, and the exit status from pclose is ignored.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Gives the text after the first occurrence of prefix, up to the next newline; for example
// "serial=0A\n" with prefix "serial=" gives "0A". With no newline after it, find gives npos and
// substr takes the rest of the text. A missing prefix gives an empty string.
std::string lineValue(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return {};
    const size_t start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

// Reads one DER header at `p`: gives the content length and moves `p` to the content.
size_t derHeader(const CertBytes& der, size_t& p) {
    p += 1;  // tag
    // A length byte below 0x80 is the length itself. Otherwise its low seven bits count the
    // big-endian length bytes that follow: 0x82 0x01 0x10 gives 0x110 = 272, with p three bytes
    // further on. 0x80 gives a count of 0 and a length of 0. Reading past the end throws
    // std::out_of_range through at().
    size_t length = der.at(p++);
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | der.at(p++);
    }
    return length;
}

// The whole element (tag, length, contents) at `p`; moves `p` past it.
CertBytes nextElement(const CertBytes& der, size_t& p) {
    // start keeps the tag position so the copy includes the header, and p ends just past the
    // contents, on the next sibling.
    const size_t start = p;
    const size_t length = derHeader(der, p);
    p += length;
    return CertBytes(der.begin() + static_cast<std::ptrdiff_t>(start),
                     der.begin() + static_cast<std::ptrdiff_t>(p));
}

}  // namespace

// When issuer DER is given, it is parsed only for its subject name and as the extension context.
// The signature always comes from issuerKey, so passing the same key twice with no issuerCert
// gives a self-signed certificate.
CertBytes makeCertificate(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* issuerKey, const CertBytes& issuerCert) {
    X509Ptr cert(X509_new(), X509_free);
    X509Ptr issuer(nullptr, X509_free);
    if (!issuerCert.empty()) {
        const unsigned char* p = issuerCert.data();
        issuer.reset(d2i_X509(nullptr, &p, static_cast<long>(issuerCert.size())));
    }
    // Version value 2 encodes X.509 version 3, which the extensions need.
    X509_set_version(cert.get(), 2);
    // serialHex takes precedence over serial. BN_hex2bn accepts a leading minus, so "-5" becomes a
    // negative serial, and text with no hex digit throws.
    if (spec.serialHex.empty()) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
    } else {
        BIGNUM* serial = nullptr;
        if (BN_hex2bn(&serial, spec.serialHex.c_str()) == 0)
            throw std::runtime_error("serial");
        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
        BN_free(serial);
    }
    // Valid from one hour before now until 365 days after, so the certificate is current while the
    // tests run.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tesmar Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.commonName), -1,
                               -1, 0);
    // In the self-signed case, the certificate's own subject becomes both the issuer name and the
    // extension context.
    X509* issuerX = issuer ? issuer.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerX));
    X509_set_pubkey(cert.get(), key);
    if (spec.basicConstraints) {
        // Critical in both cases; with basicConstraints off the extension is absent altogether.
        addExtension(cert.get(), issuerX, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    }
    addExtension(cert.get(), issuerX, NID_subject_key_identifier, spec.subjectKeyId);
    addExtension(cert.get(), issuerX, NID_authority_key_identifier, spec.authorityKeyId);
    // Built by hand instead of from configuration text, so the identifier can differ from the
    // issuer's actual key. Only keyid is set, with no issuer name or serial.
    if (!spec.rawAuthorityKeyId.empty()) {
        AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
        akid->keyid = ASN1_OCTET_STRING_new();
        long length = 0;
        unsigned char* bytes = OPENSSL_hexstr2buf(spec.rawAuthorityKeyId.c_str(), &length);
        ASN1_OCTET_STRING_set(akid->keyid, bytes, static_cast<int>(length));
        OPENSSL_free(bytes);
        X509_add1_ext_i2d(cert.get(), NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT);
        AUTHORITY_KEYID_free(akid);
    }
    addExtension(cert.get(), issuerX, NID_subject_alt_name, spec.subjectAltName);
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("signing");
    unsigned char* out = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself; its bytes are copied into
    // the vector and then released with OPENSSL_free.
    const int length = i2d_X509(cert.get(), &out);
    CertBytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// mkdtemp replaces the six X characters in place, so each call writes into a folder of its own and
// equal names do not collide.
std::string writeTempFile(const std::string& name, const CertBytes& bytes) {
    char folder[] = "/tmp/tesmar-cert-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    const std::string path = std::string(folder) + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

void removeTempFile(const std::string& path) {
    std::remove(path.c_str());
    // The folder is everything before the last slash, the one mkdtemp made; rmdir can only remove
    // it once the file is gone.
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

// The text fields come from the openssl command with -nameopt compat, and the DER fields from
// walking the certificate bytes; neither path goes through CCertificate.
OpenSslView opensslView(const CertBytes& der) {
    const std::string path = writeTempFile("view.der", der);
    const std::string text =
        run("openssl x509 -inform DER -in '" + path + "' -noout -subject -issuer -serial -pubkey -nameopt compat");
    OpenSslView view;
    view.subject = lineValue(text, "subject=");
    view.issuer = lineValue(text, "issuer=");
    view.serialHex = lineValue(text, "serial=");
    // The PEM public key back to DER with OpenSSL's PEM reader, then the bit string by hand.
    const size_t begin = text.find("-----BEGIN PUBLIC KEY-----");
    if (begin != std::string::npos) {
        // The BIO starts at the BEGIN line so the PEM reader sees the key block first. If no key
        // parses, length stays 0 and publicKeyBits stays empty.
        BIO* bio = BIO_new_mem_buf(text.data() + begin, static_cast<int>(text.size() - begin));
        EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        unsigned char* spki = nullptr;
        const int length = key != nullptr ? i2d_PUBKEY(key, &spki) : 0;
        EVP_PKEY_free(key);
        if (length > 0) {
            const CertBytes info(spki, spki + length);
            OPENSSL_free(spki);
            size_t p = 0;
            derHeader(info, p);                          // SubjectPublicKeyInfo
            // Only the AlgorithmIdentifier's header is read; its contents are then skipped by
            // their length.
            const size_t algorithm = derHeader(info, p);  // AlgorithmIdentifier
            p += algorithm;
            const size_t bits = derHeader(info, p);       // BIT STRING: unused-bits byte, key
            // p + 1 skips the unused-bits count byte, so only the key bytes remain; p + bits is
            // the end of the string's contents.
            view.publicKeyBits.assign(info.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                      info.begin() + static_cast<std::ptrdiff_t>(p + bits));
        }
    }
    removeTempFile(path);
    // Certificate { TBSCertificate { [0] version, serialNumber, signature, issuer, validity,
    // subject, ... } ... }, walked by hand over the bytes.
    size_t p = 0;
    // Steps into the Certificate and TBSCertificate headers without skipping their contents, so p
    // lands on the first TBS field.
    derHeader(der, p);
    derHeader(der, p);
    // The version is an optional explicit [0] field; a certificate without it starts directly with
    // the serial.
    if (der.at(p) == 0xA0)
        nextElement(der, p);
    view.serialDer = nextElement(der, p);
    // Skips the signature AlgorithmIdentifier.
    nextElement(der, p);
    view.issuerDer = nextElement(der, p);
    // Skips the Validity SEQUENCE.
    nextElement(der, p);
    view.subjectDer = nextElement(der, p);
    return view;
}

CertBytes sha1(const CertBytes& bytes) {
    // Sized to the 20 bytes of a SHA-1 digest before EVP_Digest writes into it.
    CertBytes out(20);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha1(), nullptr);
    return out;
}

std::string hexUpper(const CertBytes& bytes) {
    // Upper-cases every character of CBuffer's hex text to match the upper-case hex that the
    // openssl command prints.
    std::string hex = CBuffer(bytes).toHex();
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

CertBytes valueOf(const CK_ATTRIBUTE* attribute) {
    // A null attribute or a null pValue gives an empty vector; otherwise ulValueLen bytes are
    // copied as given.
    if (attribute == nullptr || attribute->pValue == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(attribute->pValue);
    return CertBytes(p, p + attribute->ulValueLen);
}

std::string textOf(const CK_ATTRIBUTE* attribute) {
    const CertBytes v = valueOf(attribute);
    // Takes the bytes one to one as characters; no terminator is expected or stripped.
    return std::string(v.begin(), v.end());
}

std::string opensslRsaKeyId(const CertBytes& certificate) {
    const std::string path = writeTempFile("key.der", certificate);
    // Pipes the PEM public key through openssl rsa into sha1sum. With errors sent to /dev/null, a
    // key that openssl rsa cannot read gives sha1sum's digest of empty input.
    const std::string out = run("openssl x509 -inform DER -in '" + path +
                                "' -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out -outform DER 2>/dev/null | sha1sum");
    removeTempFile(path);
    // sha1sum prints the digest and then a space, so only the first word is kept before
    // upper-casing.
    std::string hex = out.substr(0, out.find(' '));
    for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}
