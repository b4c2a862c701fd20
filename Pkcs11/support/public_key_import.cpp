/*
 * Turns raw RSA modulus and exponent values and EC curve points into OpenSSL public keys by
 * assembling DER by hand and decoding it in the module's library context. The append helpers emit
 * tag, length and content; rsaPublicKeyDer builds the RSAPublicKey SEQUENCE and importEcPublicKey
 * a SubjectPublicKeyInfo. Both imports end in decodePublicKey, which accepts only input it
 * consumes completely.
 */
#include "support/public_key_import.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "support/crypto_context.h"

void PublicKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

// Object identifiers as DER TLVs: id-ecPublicKey and the two named curves.
const uint8_t EC_PUBLIC_KEY_OID[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t P192_OID[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01};
const uint8_t P256_OID[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// DER length: short form below 128, otherwise 0x80 plus the byte count, then the big-endian bytes.
// 300 (0x012C) is collected as 2C 01, count 2, and emitted as 82 01 2C.
void appendLength(std::vector<uint8_t>& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    size_t count = 0;
    for (size_t rest = length; rest != 0; rest >>= 8) bytes[count++] = static_cast<uint8_t>(rest & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0) out.push_back(bytes[--count]);
}

void appendTlv(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& content) {
    out.push_back(tag);
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// Adds a 00 byte so the INTEGER stays positive: the content 80 becomes 02 02 00 80, and an empty
// content becomes 02 01 00.
void appendInteger(std::vector<uint8_t>& out, const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> content;
    if (length == 0 || (bytes[0] & 0x80) != 0) content.push_back(0x00);
    content.insert(content.end(), bytes, bytes + length);
    appendTlv(out, 0x02, content);
}

// `value` without its leading zero bytes.
CBuffer withoutLeadingZeros(const CBuffer& value) {
    size_t at = 0;
    while (at < value.size() && value[at] == 0) ++at;
    // An all-zero value comes back empty.
    return CBuffer(value.data() + at, value.size() - at);
}

PublicKeyPtr decodePublicKey(const std::vector<uint8_t>& der, const char* structure, const char* type) {
    OSSL_LIB_CTX* context = moduleCryptoContext();
    if (context == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* decoder =
        OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, type, EVP_PKEY_PUBLIC_KEY, context, nullptr);
    const unsigned char* data = der.data();
    size_t left = der.size();
    // At least one decoder must match and no input may remain, so trailing bytes after the key
    // reject it.
    const bool ok = decoder != nullptr && OSSL_DECODER_CTX_get_num_decoders(decoder) > 0 &&
                    OSSL_DECODER_from_data(decoder, &data, &left) == 1 && left == 0;
    OSSL_DECODER_CTX_free(decoder);
    if (!ok) {
        EVP_PKEY_free(key);
        // Clears the OpenSSL error queue so a rejected key leaves no errors behind for later
        // calls.
        ERR_clear_error();
        return nullptr;
    }
    return PublicKeyPtr(key);
}

}  // namespace

bool rsaPublicKeyDer(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* der) {
    der->clear();
    const CBuffer e = withoutLeadingZeros(exponent);
    if (modulus.empty() || exponent.empty()) return false;
    std::vector<uint8_t> content;
    appendInteger(content, modulus.data(), modulus.size());
    appendInteger(content, e.data(), e.size());
    appendTlv(*der, 0x30, content);
    return true;
}

PublicKeyPtr importRsaPublicKey(const CBuffer& modulus, const CBuffer& exponent) {
    // DER integers are minimal: a stored modulus may carry zero bytes in front.
    std::vector<uint8_t> der;
    if (!rsaPublicKeyDer(withoutLeadingZeros(modulus), exponent, &der)) return nullptr;
    return decodePublicKey(der, "type-specific", "RSA");
}

PublicKeyPtr importEcPublicKey(int curveBits, const uint8_t* point, size_t length) {
    const bool p192 = curveBits == 192;
    // The point must be X and Y of curveBits/8 bytes each: 64 bytes for 256, 48 for 192.
    if ((!p192 && curveBits != 256) || point == nullptr || length != 2 * static_cast<size_t>(curveBits / 8)) {
        return nullptr;
    }
    // SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, curve }, BIT STRING 04 X Y }.
    std::vector<uint8_t> algorithm(EC_PUBLIC_KEY_OID, EC_PUBLIC_KEY_OID + sizeof(EC_PUBLIC_KEY_OID));
    if (p192) {
        algorithm.insert(algorithm.end(), P192_OID, P192_OID + sizeof(P192_OID));
    } else {
        algorithm.insert(algorithm.end(), P256_OID, P256_OID + sizeof(P256_OID));
    }
    // The 00 is the BIT STRING's unused-bits count; 04 marks an uncompressed point.
    std::vector<uint8_t> bits{0x00, 0x04};
    bits.insert(bits.end(), point, point + length);
    std::vector<uint8_t> content;
    appendTlv(content, 0x30, algorithm);
    appendTlv(content, 0x03, bits);
    std::vector<uint8_t> der;
    appendTlv(der, 0x30, content);
    return decodePublicKey(der, "SubjectPublicKeyInfo", "EC");
}
