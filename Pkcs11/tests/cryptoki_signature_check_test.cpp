// DigestInfo recognition of signing and the software checks of verification, against
// keys and signatures made by OpenSSL itself.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "cryptoki/digest_info.h"
#include "cryptoki/signature_check.h"
#include "objects/rsa_key_id.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order; the tests also use it to check that a split prefix and hash rebuild
// the input byte for byte.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// Takes the header from the module's own table, so the fixtures follow whatever bytes the module
// recognises for each kind.
Bytes prefixOf(DigestKind kind) { return digestInfoPrefix(kind).bytes(); }
Bytes filled(size_t count, uint8_t value) { return Bytes(count, value); }
CBuffer buf(const Bytes& bytes) { return CBuffer(bytes); }

// The deleter lets a Key free the result of EVP_PKEY_Q_keygen on every way out of a test,
// including an ASSERT that returns early.
struct FreePkey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, FreePkey>;

// Makes two sign calls: the first, with a null buffer, asks for the largest length, and the second
// writes the signature. The resize keeps only the bytes written, because a DER ECDSA signature can
// be shorter than that largest length. A padding of 0 keeps the key's default. The RSA cases pass
// RSA_PKCS1_PADDING, so the DigestInfo is signed exactly as given.
Bytes sign(EVP_PKEY* key, const Bytes& input, int rsaPadding = 0) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    if (rsaPadding != 0) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), rsaPadding), 1);
    }
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()), 1);
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), out.data(), &length, input.data(), input.size()), 1);
    out.resize(length);
    return out;
}

// Returns the key parameter as big-endian bytes without leading zeros (BN_num_bytes long), the
// form that rsaPublicBlock and rsaKeyIdentifier take.
Bytes bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// X followed by Y, as CKA_EC_POINT holds them.
Bytes ecPoint(EVP_PKEY* key) {
    // OpenSSL returns the public point as 0x04 followed by X and Y (65 bytes for P-256, 49 for
    // P-192), which fits in 200. Dropping the first byte leaves 64 or 48 bytes.
    uint8_t encoded[200];
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded), &length), 1);
    return Bytes(encoded + 1, encoded + length);
}

// r followed by s, each `half` bytes.
Bytes rawFromDer(const Bytes& der, size_t half) {
    // BN_bn2binpad pads r and s on the left to `half` bytes each, so a value with leading zeros
    // still lands at a fixed offset. For example, half 32 gives 64 bytes for P-256.
    const uint8_t* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(sig, nullptr);
    Bytes raw(2 * half);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), static_cast<int>(half));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + half, static_cast<int>(half));
    ECDSA_SIG_free(sig);
    return raw;
}

// The split loses no bytes. Only a known header followed by exactly its hash length counts: 15+20
// for SHA-1 and RIPEMD-160, 19+32 for SHA-256. A SHA-1 header with a longer tail, even at
// SHA-256's total of 51 bytes, stays Raw with an empty prefix.
TEST(DigestInfo, CompleteDigestInfosAreSplitEverythingElseIsRaw) {
    const Bytes h20 = filled(20, 0xA5), h32 = filled(32, 0x5A);
    struct Case {
        const char* what;
        Bytes data;
        DigestKind kind;
        size_t prefixLength;
    } cases[] = {
        {"SHA-1, 35 bytes", concat({prefixOf(DigestKind::Sha1), h20}), DigestKind::Sha1, 15},
        {"RIPEMD-160, 35 bytes", concat({prefixOf(DigestKind::Ripemd160), h20}), DigestKind::Ripemd160, 15},
        {"SHA-256, 51 bytes", concat({prefixOf(DigestKind::Sha256), h32}), DigestKind::Sha256, 19},
        {"SHA-1 header, 36 bytes", concat({prefixOf(DigestKind::Sha1), h20, {0}}), DigestKind::Raw, 0},
        {"SHA-1 header, 51 bytes", concat({prefixOf(DigestKind::Sha1), h32, {0, 0, 0, 0}}), DigestKind::Raw, 0},
        {"bare SHA-256 hash", h32, DigestKind::Raw, 0},
        {"empty", {}, DigestKind::Raw, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case, including the empty one, must come back with prefix plus hash equal to the
        // input.
        const SignatureInput input = splitDigestInfo(c.data.data(), c.data.size());
        EXPECT_EQ(input.kind, c.kind);
        EXPECT_EQ(input.prefix.size(), c.prefixLength);
        EXPECT_EQ(concat({input.prefix.bytes(), input.hash.bytes()}), c.data);
    }
}

// The block must be 00 01, then FF bytes (none is accepted), then 00 and a payload. The payload
// must match the expected bytes either exactly or as DigestInfo against bare hash in either
// direction, and only when the header is one that is recognised intact.
TEST(CheckRsa01Dst, PaddingAndTheDigestInfoRules) {
    const Bytes hash = filled(32, 0x11), sha1Hash = filled(20, 0x22);
    const Bytes sha256Info = concat({prefixOf(DigestKind::Sha256), hash});
    const Bytes sha1Info = concat({prefixOf(DigestKind::Sha1), sha1Hash});
    Bytes alteredInfo = sha256Info;
    // Turning the leading 0x30 into 0x31 makes the header unrecognisable, so the bare-hash match
    // must no longer apply.
    alteredInfo[0] ^= 0x01;
    // With the default run of 8 bytes, block(hash) is 2+8+1+32 = 43 bytes.
    const auto block = [](const Bytes& payload, size_t ffRun = 8) {
        return concat({{0x00, 0x01}, filled(ffRun, 0xFF), {0x00}, payload});
    };
    struct Case {
        const char* what;
        Bytes block;
        Bytes expected;
        bool valid;
    } cases[] = {
        {"same payload", block(hash), hash, true},
        {"no FF run", block(hash, 0), hash, true},
        {"block type 02", concat({{0x00, 0x02}, filled(8, 0xFF), {0x00}, hash}), hash, false},
        {"no zero after the FF run", concat({{0x00, 0x01}, filled(8, 0xFF), {0x01}, hash}), hash, false},
        {"only FF", concat({{0x00, 0x01}, filled(40, 0xFF)}), hash, false},
        {"empty block", {}, hash, false},
        {"payload differs", block(filled(32, 0x12)), hash, false},
        {"SHA-256 DigestInfo against the bare hash", block(sha256Info), hash, true},
        {"altered SHA-256 header against the bare hash", block(alteredInfo), hash, false},
        {"bare hash against the SHA-256 DigestInfo", block(hash), sha256Info, true},
        {"bare hash against an altered header", block(hash), alteredInfo, false},
        {"SHA-1 DigestInfo against the bare hash", block(sha1Info), sha1Hash, true},
        {"bare hash against the SHA-1 DigestInfo", block(sha1Hash), sha1Info, true},
        {"SHA-1 DigestInfo against another hash", block(sha1Info), filled(20, 0x23), false},
        {"length off by one", block(concat({hash, {0}})), hash, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No context is passed here; the outcome depends only on the block and the expected bytes.
        EXPECT_EQ(checkRSA01DST(nullptr, buf(c.block), buf(c.expected)), c.valid);
    }
}

// A 1024-bit key gives a 128-byte signature. The public operation recovers a padded block of that
// same length, which must check against both the DigestInfo and its bare hash.
TEST(RsaPublicBlock, RecoversTheBlockOfARealSignatureAndRefusesBadKeys) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    ASSERT_TRUE(key);
    const Bytes info = concat({prefixOf(DigestKind::Sha256), filled(32, 0x42)});
    const Bytes signature = sign(key.get(), info, RSA_PKCS1_PADDING);
    const CBuffer n = buf(bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N));
    const CBuffer e = buf(bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E));

    CBuffer block;
    std::string error;
    ASSERT_TRUE(rsaPublicBlock(n, e, buf(signature), block, error)) << error;
    EXPECT_EQ(block.size(), signature.size());
    EXPECT_TRUE(checkRSA01DST(nullptr, block, buf(info)));
    EXPECT_TRUE(checkRSA01DST(nullptr, block, buf(filled(32, 0x42))));

    Bytes tampered = signature;
    // Flipping one bit still lets the public operation succeed, but the recovered block no longer
    // passes the padding and payload check.
    tampered[10] ^= 0x80;
    ASSERT_TRUE(rsaPublicBlock(n, e, buf(tampered), block, error));
    EXPECT_FALSE(checkRSA01DST(nullptr, block, buf(info)));

    // An empty modulus is refused, and an error text is set.
    EXPECT_FALSE(rsaPublicBlock(CBuffer(), e, buf(signature), block, error));
    EXPECT_FALSE(error.empty());
    // A signature longer than the modulus is an OpenSSL error, not a crash.
    EXPECT_FALSE(rsaPublicBlock(n, e, buf(concat({signature, filled(8, 0xFF)})), block, error));
    // The earlier successful call had filled `block`; a failing call must leave it empty, not
    // holding the previous result.
    EXPECT_TRUE(block.empty());
}

// Runs for both curves with a 32-byte digest. ecdsaCheck accepts raw r||s or DER, and refuses a
// different digest, a changed last byte, a 5-byte signature, a point one byte short and a point
// whose first X byte was changed.
TEST(EcdsaCheck, RawAndDerSignaturesOnBothCurves) {
    for (const auto& [curve, bits] : {std::pair{"P-256", 256}, std::pair{"P-192", 192}}) {
        SCOPED_TRACE(curve);
        Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
        ASSERT_TRUE(key);
        const Bytes digest = filled(32, 0x37);
        const Bytes der = sign(key.get(), digest);
        // bits/8 gives 32 bytes per half for P-256 and 24 for P-192.
        const Bytes raw = rawFromDer(der, static_cast<size_t>(bits / 8));
        const CBuffer point = buf(ecPoint(key.get()));

        EXPECT_TRUE(ecdsaCheck(bits, point, buf(digest), buf(raw)));
        EXPECT_TRUE(ecdsaCheck(bits, point, buf(digest), buf(der)));
        EXPECT_FALSE(ecdsaCheck(bits, point, buf(filled(32, 0x38)), buf(raw)));
        Bytes tampered = raw;
        tampered.back() ^= 0x01;
        EXPECT_FALSE(ecdsaCheck(bits, point, buf(digest), buf(tampered)));
        EXPECT_FALSE(ecdsaCheck(bits, point, buf(digest), buf(Bytes(raw.begin(), raw.begin() + 5))));
        EXPECT_FALSE(ecdsaCheck(bits, buf(Bytes(point.bytes().begin(), point.bytes().end() - 1)), buf(digest),
                                buf(raw)));
        Bytes offCurve = point.bytes();
        offCurve[0] ^= 0x01;
        EXPECT_FALSE(ecdsaCheck(bits, buf(offCurve), buf(digest), buf(raw)));
    }
    // A made-up 384-bit case, with a 96-byte point and signature of all 0x01 bytes, must give
    // false.
    EXPECT_FALSE(ecdsaCheck(384, CBuffer(filled(96, 1)), CBuffer(filled(32, 1)), CBuffer(filled(96, 1))));
}

// CKA_EC_POINT in either form a key may hold gives the coordinates the check takes.
TEST(EcdsaCheck, PointInEveryFormOfCkaEcPoint) {
    for (const auto& [curve, bits] : {std::pair{"P-256", 256}, std::pair{"P-192", 192}}) {
        SCOPED_TRACE(curve);
        Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
        ASSERT_TRUE(key);
        const Bytes digest = filled(32, 0x37);
        const Bytes signature = sign(key.get(), digest);
        const Bytes xy = ecPoint(key.get());
        const Bytes uncompressed = concat({{0x04}, xy});
        // Wraps the point in an OCTET STRING header: 04 and a length byte of 65 (P-256) or 49
        // (P-192), for 67 or 51 bytes in all.
        const Bytes octetString = concat({{0x04, static_cast<uint8_t>(uncompressed.size())}, uncompressed});
        // Bare coordinates, the 0x04 form and the OCTET STRING form must all reduce to the same
        // X||Y.
        for (const Bytes& form : {xy, uncompressed, octetString}) {
            SCOPED_TRACE(form.size());
            const CBuffer coordinates = ecPointCoordinates(bits, buf(form));
            EXPECT_EQ(coordinates.bytes(), xy);
            EXPECT_TRUE(ecdsaCheck(bits, coordinates, buf(digest), buf(signature)));
        }
        // A wrapper that does not fit the curve is given back untouched (and fails).
        Bytes wrongLength = octetString;
        // Flipping the low bit turns 65 into 64 (or 49 into 48), so the length byte no longer fits
        // the content.
        wrongLength[1] ^= 0x01;
        EXPECT_EQ(ecPointCoordinates(bits, buf(wrongLength)).bytes(), wrongLength);
    }
}

// An application that made an ENGINE the default for RSA and EC keys (OpenSSL's pkcs11
// engine does so in the process that loads this module through it): every key context
// of those types then belongs to the engine, which cannot import key parameters. Like
// that engine, this one keeps OpenSSL's own methods for what it does not change. The
// module's checks and key identifiers must still work.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
EVP_PKEY_METHOD* g_engineRsa = nullptr;
// Kept global because the ENGINE callback is a plain function with no context argument.
EVP_PKEY_METHOD* g_engineEc = nullptr;

// OpenSSL calls this with a null method to list the handled types, and the return is the count
// (2). Otherwise the call asks for one type: it hands back the copied method and returns 1, or
// returns 0 for any other type.
int bareKeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid) {
    static const int handled[] = {EVP_PKEY_RSA, EVP_PKEY_EC};
    if (method == nullptr) {
        *nids = handled;
        return 2;
    }
    *method = nid == EVP_PKEY_RSA ? g_engineRsa : nid == EVP_PKEY_EC ? g_engineEc : nullptr;
    return *method != nullptr ? 1 : 0;
}

// The constructor copies OpenSSL's built-in RSA and EC methods, so behaviour is unchanged, and
// makes the engine the default for key contexts. It then confirms that an RSA lookup now yields
// this engine. ENGINE_get_pkey_meth_engine returns a reference, which ENGINE_finish releases. The
// destructor unregisters the engine before freeing it and the methods, so later tests no longer
// get it.
struct DefaultKeyEngine {
    ENGINE* engine = ENGINE_new();
    DefaultKeyEngine() {
        g_engineRsa = EVP_PKEY_meth_new(EVP_PKEY_RSA, 0);
        g_engineEc = EVP_PKEY_meth_new(EVP_PKEY_EC, 0);
        EVP_PKEY_meth_copy(g_engineRsa, EVP_PKEY_meth_find(EVP_PKEY_RSA));
        EVP_PKEY_meth_copy(g_engineEc, EVP_PKEY_meth_find(EVP_PKEY_EC));
        EXPECT_EQ(ENGINE_set_id(engine, "tesmar-test-keys"), 1);
        EXPECT_EQ(ENGINE_set_pkey_meths(engine, bareKeyMethods), 1);
        EXPECT_EQ(ENGINE_set_default_pkey_meths(engine), 1);
        ENGINE* taken = ENGINE_get_pkey_meth_engine(EVP_PKEY_RSA);
        EXPECT_EQ(taken, engine) << "the engine does not take RSA keys";
        if (taken != nullptr) ENGINE_finish(taken);
    }
    ~DefaultKeyEngine() {
        ENGINE_unregister_pkey_meths(engine);
        ENGINE_free(engine);
        EVP_PKEY_meth_free(g_engineRsa);
        EVP_PKEY_meth_free(g_engineEc);
        g_engineRsa = g_engineEc = nullptr;
    }
};
#pragma GCC diagnostic pop

// The keys, signatures and expected identifier are all made before the engine is installed. With
// the engine active, the same checks must pass and the identifier must come out identical.
TEST(SignatureChecks, HoldWhenTheApplicationMadeAnEngineTheDefaultForRsaAndEcKeys) {
    Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    Key ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_TRUE(rsa && ec);
    const Bytes info = concat({prefixOf(DigestKind::Sha256), filled(32, 0x42)});
    const Bytes rsaSignature = sign(rsa.get(), info, RSA_PKCS1_PADDING);
    const Bytes digest = filled(32, 0x37);
    const Bytes ecSignature = sign(ec.get(), digest);
    const CBuffer n = buf(bnParam(rsa.get(), OSSL_PKEY_PARAM_RSA_N));
    const CBuffer e = buf(bnParam(rsa.get(), OSSL_PKEY_PARAM_RSA_E));
    std::vector<uint8_t> expectedId;
    ASSERT_TRUE(rsaKeyIdentifier(n, e, &expectedId));

    DefaultKeyEngine engine;
    CBuffer block;
    std::string error;
    ASSERT_TRUE(rsaPublicBlock(n, e, buf(rsaSignature), block, error)) << error;
    EXPECT_TRUE(checkRSA01DST(nullptr, block, buf(info)));
    EXPECT_TRUE(ecdsaCheck(256, buf(ecPoint(ec.get())), buf(digest), buf(ecSignature)));
    std::vector<uint8_t> id;
    EXPECT_TRUE(rsaKeyIdentifier(n, e, &id));
    EXPECT_EQ(id, expectedId);
}

}  // namespace
