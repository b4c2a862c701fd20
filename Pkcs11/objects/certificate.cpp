/*
 * Parses one DER certificate with OpenSSL at construction and keeps the result in m_x509, which
 * every accessor reads. When the parse fails the object stays empty: the accessors then answer
 * CARD_E_BAD_ARGUMENT, CERT_E_KEY, 0 or false. Each accessor clears its output first. Lookups
 * clear OpenSSL's error queue afterwards, so entries from a failed extension or key lookup do not
 * stay on the thread's queue.
 */
#include "objects/certificate.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <string>

#include "support/crypto_context.h"
#include "support/trace.h"

namespace {

constexpr int LEVEL = 4;
// X509_NAME_oneline's buffer: at most 1023 characters and the terminator.
constexpr int ONELINE_BUFFER = 1024;

CardResult nameText(const X509_NAME* name, CBuffer& out) {
    if (name == nullptr) return CARD_E_NO_DATA;
    char text[ONELINE_BUFFER];
    // The text is cut to fit the 1024-byte buffer, and its length is then measured up to the
    // terminator.
    if (X509_NAME_oneline(name, text, sizeof(text)) == nullptr) return CARD_E_NO_DATA;
    out.assign(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
    return CARD_OK;
}

// The DER encoding of `value` by OpenSSL's i2d function `encode`; CARD_E_NO_DATA when
// there is no value or its encoding is shorter than `minimum` bytes.
template <typename T>
CardResult derOf(const T* value, int (*encode)(const T*, unsigned char**), int minimum, CBuffer& out) {
    if (value == nullptr)
        return CARD_E_NO_DATA;
    unsigned char* der = nullptr;
    const int length = encode(value, &der);
    // A negative length means encoding failed; minimum rejects encodings too short to be useful,
    // such as a serial below tag, length and one content byte.
    if (length < minimum || der == nullptr) {
        OPENSSL_free(der);
        return CARD_E_NO_DATA;
    }
    out.assign(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return CARD_OK;
}

CardResult nameDer(const X509_NAME* name, CBuffer& out) { return derOf(name, &i2d_X509_NAME, 1, out); }

// The DER INTEGER of the serial number. OpenSSL keeps magnitude and sign apart; its
// encoder puts a 00 in front of a positive value with the high bit set and writes a
// negative one in two's complement.
CardResult serialDer(const ASN1_INTEGER* serial, CBuffer& out) { return derOf(serial, &i2d_ASN1_INTEGER, 3, out); }

}  // namespace

size_t CCertificate::lengthFromHeader(const uint8_t* der, size_t available) {
    if (der == nullptr || available < 2 || der[0] != 0x30) return 0;
    const uint8_t first = der[1];
    // Short form: for 30 45, 0x45 = 69 content bytes plus 2 header bytes gives 71.
    if (first < 0x80) return first + size_t(2);
    const size_t count = first & 0x7Fu;
    // Indefinite length (80) is no DER; more than four length bytes no certificate.
    if (count == 0 || count > 4 || available < 2 + count) return 0;
    size_t length = 0;
    // Long form: for 30 82 01 2C, count is 2 and length is 0x012C = 300, so the result is 300 + 2
    // + 2 = 304.
    for (size_t i = 0; i < count; ++i) length = (length << 8) | der[2 + i];
    return length + 2 + count;
}

CCertificate::CCertificate(const uint8_t* der, size_t length) : m_derLength(length) { parse(der, length); }

// m_derLength keeps the header's claim even when it exceeds `available` and the object stays
// empty.
CCertificate::CCertificate(FromHeader, const uint8_t* der, size_t available) {
    m_derLength = lengthFromHeader(der, available);
    // A header that promises more than there is: the parser would have to read past it.
    parse(der, m_derLength <= available ? m_derLength : 0);
}

CCertificate::~CCertificate() { X509_free(m_x509); }

void CCertificate::parse(const uint8_t* der, size_t length) {
    // The queue is cleared first so that ERR_peek_last_error in the trace reports this parse's
    // failure and not an older one.
    ERR_clear_error();
    // d2i_X509 takes the length as a long, so larger lengths are not passed on. A null or empty
    // input goes straight to the failure trace.
    if (der != nullptr && length > 0 && length <= size_t(LONG_MAX)) {
        // X509_new_ex ties the certificate to the module's library context, so OpenSSL uses that
        // context for this certificate's later operations.
        X509* x509 = X509_new_ex(moduleCryptoContext(), nullptr);
        const unsigned char* p = der;
        if (x509 != nullptr && d2i_X509(&x509, &p, static_cast<long>(length)) != nullptr) {
            m_x509 = x509;
            return;
        }
        X509_free(x509);  // d2i_X509 frees it itself on failure and nulls the pointer
    }
    logTracef(this, "CCertificate::CCertificate", 0, 0, "Kann das Zertifikat nicht dekodieren: OpenSSL 0x%x.\n",
              static_cast<unsigned>(ERR_peek_last_error()));
    ERR_clear_error();
}

CardResult CCertificate::getRepresentation(int kind, CBuffer& out) const {
    static const char* const M = "getRepresentation";
    logTrace(this, M, "started.\n", LEVEL, 0);
    // The output is cleared first, so a failed or unknown kind leaves it empty.
    out.clear();
    CardResult result = CARD_OK;
    if (m_x509 == nullptr) {
        result = CARD_E_BAD_ARGUMENT;
    } else {
        switch (kind) {
        case getSerialRep:
            result = serialDer(X509_get0_serialNumber(m_x509), out);
            break;
        case getIssuerRep:
        // getIssuerRep and getIssuerAscii give the same one-line text.
        case getIssuerAscii:
            result = nameText(X509_get_issuer_name(m_x509), out);
            break;
        case getSubjectRep:
            result = nameText(X509_get_subject_name(m_x509), out);
            break;
        case getIssuerDer:
            result = nameDer(X509_get_issuer_name(m_x509), out);
            break;
        case getSubjectDer:
            result = nameDer(X509_get_subject_name(m_x509), out);
            break;
        case getPublicKeyBits: {
            const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(m_x509);
            if (bits == nullptr || ASN1_STRING_length(bits) <= 0) {
                result = CARD_E_NO_DATA;
                break;
            }
            // Only the bit string's content bytes are copied, without its DER header.
            out.assign(ASN1_STRING_get0_data(bits), static_cast<size_t>(ASN1_STRING_length(bits)));
            break;
        }
        default:
            result = CARD_E_NO_DATA;
        }
    }
    logTracef(this, M, LEVEL, 0, "returned: 0x%x.\n", static_cast<unsigned>(result));
    return result;
}

CardResult CCertificate::getSubjectAltName(CBuffer& out) const {
    out.clear();
    if (m_x509 == nullptr) return CARD_E_BAD_ARGUMENT;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_x509, NID_subject_alt_name, nullptr, nullptr));
    CardResult result = CERT_E_KEY;
    // A missing extension gives null names, so the loop does not run and the result stays
    // CERT_E_KEY.
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_EMAIL) continue;
        const ASN1_IA5STRING* mail = name->d.rfc822Name;
        // The first GEN_EMAIL entry wins; later ones are ignored.
        out.assign(ASN1_STRING_get0_data(mail), static_cast<size_t>(ASN1_STRING_length(mail)));
        result = CARD_OK;
        break;
    }
    GENERAL_NAMES_free(names);
    ERR_clear_error();
    return result;
}

CardResult CCertificate::rsaPart(const char* name, CBuffer& out) const {
    out.clear();
    if (m_x509 == nullptr) return CARD_E_BAD_ARGUMENT;
    EVP_PKEY* key = X509_get0_pubkey(m_x509);
    BIGNUM* value = nullptr;
    // The key must be RSA and the named parameter must be readable; any other key, such as EC,
    // gives CERT_E_KEY.
    if (key == nullptr || !EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_get_bn_param(key, name, &value) != 1) {
        ERR_clear_error();
        return CERT_E_KEY;
    }
    out.resize(static_cast<size_t>(BN_num_bytes(value)));
    // BN_bn2bin writes big-endian with no leading zeros: exponent 65537 gives 01 00 01.
    BN_bn2bin(value, out.data());
    BN_free(value);
    return CARD_OK;
}

CardResult CCertificate::getModulus(CBuffer& out) const { return rsaPart(OSSL_PKEY_PARAM_RSA_N, out); }

CardResult CCertificate::getPublicExponent(CBuffer& out) const { return rsaPart(OSSL_PKEY_PARAM_RSA_E, out); }

size_t CCertificate::getModulusLength() const {
    if (m_x509 == nullptr) return 0;
    EVP_PKEY* key = X509_get0_pubkey(m_x509);
    BIGNUM* modulus = nullptr;
    if (key == nullptr || !EVP_PKEY_is_a(key, "RSA") ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1) {
        ERR_clear_error();
        return 0;
    }
    // Rounded up to whole bytes: 2048 bits give 256, and 2047 bits give 256 as well.
    const size_t length = (static_cast<size_t>(BN_num_bits(modulus)) + 7) / 8;
    BN_free(modulus);
    return length;
}

bool CCertificate::isCA() const {
    if (m_x509 == nullptr) return false;
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(m_x509, NID_basic_constraints, nullptr, nullptr));
    const bool ca = constraints != nullptr && constraints->ca != 0;
    BASIC_CONSTRAINTS_free(constraints);
    ERR_clear_error();
    return ca;
}

bool CCertificate::isRoot() const {
    if (!isCA()) return false;
    // A CA without an authority key identifier extension counts as root outright.
    if (X509_get_ext_by_NID(m_x509, NID_authority_key_identifier, -1) < 0) return true;
    const ASN1_OCTET_STRING* subjectKeyId = X509_get0_subject_key_id(m_x509);
    const ASN1_OCTET_STRING* authorityKeyId = X509_get0_authority_key_id(m_x509);
    ERR_clear_error();
    // When the authority key identifier has no keyId field, authorityKeyId is null and the
    // certificate is not a root.
    return subjectKeyId != nullptr && authorityKeyId != nullptr &&
           ASN1_OCTET_STRING_cmp(subjectKeyId, authorityKeyId) == 0;
}
