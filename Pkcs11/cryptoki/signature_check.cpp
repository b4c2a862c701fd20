/*
 * Verifies signatures in software against public values taken from a token: RSA moduli and
 * exponents, and EC points. rsaPublicBlock applies the raw RSA public operation through EVP and
 * returns the recovered block. checkRSA01DST then parses that block as PKCS #1 type 01 and
 * compares its payload with an expected value. ecdsaCheck imports an X‖Y public key, turns a raw
 * r‖s signature into DER when needed, and verifies through EVP. ecPointCoordinates strips a DER or
 * uncompressed-point wrapper so that ecdsaCheck receives bare coordinates. All OpenSSL contexts
 * come from moduleCryptoContext, and every OpenSSL object is freed through unique_ptr deleters.
 */
#include "cryptoki/signature_check.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>

#include "cryptoki/digest_info.h"
#include "support/crypto_context.h"
#include "support/public_key_import.h"
#include "support/trace.h"

namespace {

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct FreeBn {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct FreeEcdsaSig {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using BnPtr = std::unique_ptr<BIGNUM, FreeBn>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;

// The oldest error OpenSSL queued, as text; the queue is emptied.
std::string openSslError() {
    // ERR_get_error pops the oldest queued error. The queue is then cleared so that later calls do
    // not report stale errors.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

// Guards conversions of buffer sizes to the int lengths used by OpenSSL.
bool fitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

// A zero length returns true without calling memcmp, so empty buffers with null data pointers are
// never passed to it.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length) { return length == 0 || std::memcmp(a, b, length) == 0; }

// `longer` is `header` followed by `shorter`.
bool headerThenRest(const uint8_t* longer, size_t longerLength, const uint8_t* shorter, size_t shorterLength,
                    const CBuffer& header) {
    // The length must equal the shorter part plus the header, and both pieces must match byte for
    // byte. A length mismatch returns false before any comparison.
    return longerLength == shorterLength + header.size() && sameBytes(longer, header.data(), header.size()) &&
           sameBytes(longer + header.size(), shorter, shorterLength);
}

// The DER ECDSA-Sig-Value of `signature`: unchanged when it already looks like one,
// else built from its halves r and s.
bool derSignature(const CBuffer& signature, std::vector<uint8_t>& der) {
    // Signatures of 5 bytes or fewer are refused, which also keeps the index-2 read below in
    // range.
    if (signature.size() <= 5) {
        logTextf(0, 0, "error in prepare signature.\n");
        return false;
    }
    // A SEQUENCE tag followed, after one length byte, by an INTEGER tag is taken as DER already
    // and passed on unchanged.
    if (signature[0] == 0x30 && signature[2] == 0x02) {
        der = signature.bytes();
        return true;
    }
    std::unique_ptr<ECDSA_SIG, FreeEcdsaSig> sig(ECDSA_SIG_new());
    if (!sig) {
        logTextf(0, 0, "error ECDSA_SIG_new.\n");
        return false;
    }
    // Example: 64 bytes give r from bytes 0–31 and s from bytes 32–63. With an odd length, s gets
    // the extra byte.
    const size_t half = signature.size() / 2;
    BnPtr r(BN_bin2bn(signature.data(), static_cast<int>(half), nullptr));
    BnPtr s(BN_bin2bn(signature.data() + half, static_cast<int>(signature.size() - half), nullptr));
    if (!r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        logTextf(0, 0, "error fill ECDSA_SIG.\n");
        return false;
    }
    // ECDSA_SIG_set0 owns r and s once it has succeeded, so the unique_ptrs must release them to
    // avoid a double free.
    r.release();  // owned by sig now
    s.release();
    // The first i2d call with a null output only measures the encoding. The second call writes it
    // and must produce the same length.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) {
        logTextf(0, 0, "error fill ECDSA_SIG.\n");
        return false;
    }
    der.resize(static_cast<size_t>(length));
    uint8_t* out = der.data();
    return i2d_ECDSA_SIG(sig.get(), &out) == length;
}

}  // namespace

bool rsaPublicBlock(const CBuffer& modulus, const CBuffer& exponent, const CBuffer& signature, CBuffer& block,
                    std::string& error) {
    block.clear();
    ERR_clear_error();
    // Empty values, or values longer than INT_MAX, are refused before any import is attempted.
    if (modulus.empty() || exponent.empty() || !fitsInt(modulus.size()) || !fitsInt(exponent.size())) {
        error = "empty or oversized key value";
        return false;
    }
    PublicKeyPtr key = importRsaPublicKey(modulus, exponent);
    if (!key) {
        error = "the modulus and exponent make no RSA key";
        return false;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(moduleCryptoContext(), key.get(), nullptr));
    // The block is as long as the modulus. No length query first: an application's
    // engine may serve this context with OpenSSL's legacy RSA method, which writes
    // through the output pointer even when it is null.
    const int keySize = EVP_PKEY_get_size(key.get());
    if (!ctx || keySize <= 0 || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0) {
        error = openSslError();
        return false;
    }
    // The output buffer is as large as the key. The recover call lowers `length` to the number of
    // bytes written, and the buffer is trimmed to that length.
    std::vector<uint8_t> out(static_cast<size_t>(keySize));
    size_t length = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size()) <= 0) {
        error = openSslError();
        return false;
    }
    out.resize(length);
    block = CBuffer(std::move(out));
    return true;
}

bool checkRSA01DST(const CLogable* owner, const CBuffer& block, const CBuffer& expected) {
    static const char* const M = "checkRSA01DST";
    // The block must begin with 00 01. Any other block type is rejected before tracing.
    if (block.size() < 2 || block[0] != 0x00 || block[1] != 0x01) return false;
    if (!objectTraceOff()) logTracef(owner, M, 4, 0, "is BlockType 01 %s\n", expected.toHex().c_str());
    size_t at = 2;
    while (at < block.size() && block[at] == 0xFF) ++at;
    // After the FF run there must be a 00 separator. A block that ends inside the FF run, or has
    // another byte there, is rejected.
    if (at >= block.size() || block[at] != 0x00) return false;
    logTrace(owner, M, "Padding OK.\n", 4, 0);
    const uint8_t* payload = block.data() + at + 1;
    const size_t payloadLength = block.size() - at - 1;
    const CBuffer sha256 = digestInfoPrefix(DigestKind::Sha256);
    const CBuffer sha1 = digestInfoPrefix(DigestKind::Sha1);
    bool valid = false;
    // Exact length is tried first, then a SHA-256 DigestInfo header on either side, then SHA-1.
    // For example, a bare hash as `expected` still matches a payload that carries the header. The
    // first length that fits decides the result.
    if (payloadLength == expected.size()) {
        valid = sameBytes(payload, expected.data(), payloadLength);
    } else if (payloadLength == expected.size() + sha256.size()) {
        valid = headerThenRest(payload, payloadLength, expected.data(), expected.size(), sha256);
    } else if (payloadLength + sha256.size() == expected.size()) {
        valid = headerThenRest(expected.data(), expected.size(), payload, payloadLength, sha256);
    } else if (payloadLength == expected.size() + sha1.size()) {
        valid = headerThenRest(payload, payloadLength, expected.data(), expected.size(), sha1);
    } else if (payloadLength + sha1.size() == expected.size()) {
        valid = headerThenRest(expected.data(), expected.size(), payload, payloadLength, sha1);
    } else {
        logTrace(owner, M, "Signature invalid length.\n", 4, 0);
        return false;
    }
    logTrace(owner, M, valid ? "Signature valid.\n" : "Signature invalid.\n", 4, 0);
    return valid;
}

bool ecdsaCheck(int curveBits, const CBuffer& point, const CBuffer& digest, const CBuffer& signature) {
    // 192 bits gives 48 coordinate bytes and 256 gives 64. Other curves are rejected before any
    // import.
    const size_t coordinates = 2 * static_cast<size_t>(curveBits / 8);
    if ((curveBits != 192 && curveBits != 256) || point.size() < coordinates) return false;
    ERR_clear_error();
    // Only the first `coordinates` bytes of the point are imported; any trailing bytes are
    // ignored.
    PublicKeyPtr key = importEcPublicKey(curveBits, point.data(), coordinates);
    if (!key) return false;
    std::vector<uint8_t> der;
    if (!derSignature(signature, der)) return false;
    logTextf(4, 0, "ECDSA_do_verify.\n");
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(moduleCryptoContext(), key.get(), nullptr));
    // EVP_PKEY_verify returns 1 only for a valid signature. A mismatch (0) and an error (negative)
    // are both logged and both give false.
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
        EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) != 1) {
        logTextf(0, 0, "error in ECDSA_do_verify %s\n", openSslError().c_str());
        return false;
    }
    return true;
}

CBuffer ecPointCoordinates(int curveBits, const CBuffer& point) {
    const size_t coordinates = 2 * static_cast<size_t>(curveBits / 8);
    // With no coordinates, or with a length that needs the DER long length form, the point is
    // returned unchanged.
    if (coordinates == 0 || coordinates >= 0x7F)
        return point;
    // Example for P-256: 67 bytes of the form 04 41 04 X Y, where 0x41 = 65 = 64 + 1, give the 64
    // bytes X Y.
    if (point.size() == coordinates + 3 && point[0] == 0x04 && point[1] == coordinates + 1 &&
        point[2] == 0x04)
        return CBuffer(point.data() + 3, coordinates);
    // An uncompressed point of 65 bytes, 04 X Y, loses its 04 prefix.
    if (point.size() == coordinates + 1 && point[0] == 0x04)
        return CBuffer(point.data() + 1, coordinates);
    // Anything else, including a bare 64-byte X Y, is returned as it is.
    return point;
}
