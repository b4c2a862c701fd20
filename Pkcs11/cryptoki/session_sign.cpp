// SessionSigning, signing half: the state of a signature in progress and the session
// operations that have the signing key sign on the card.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "card/pkcs11_scard.h"
#include "cryptoki/digest_info.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_signing.h"
#include "objects/pkcs11_private_key.h"
#include "slots/pkcs11_token.h"
#include "support/crypto_context.h"
#include "support/trace.h"
#include "support/trace_pointer.h"

// Frees any digest still running, so an operation dropped between signUpdate and signFinal leaves
// no OpenSSL context behind.
RunningSha1::~RunningSha1() {
    reset();
}

void RunningSha1::reset() {
    // EVP_MD_CTX_free does nothing on null, and the null set next makes started() false, so reset
    // may be called any number of times.
    EVP_MD_CTX_free(m_ctx);
    m_ctx = nullptr;
}

bool RunningSha1::start() {
    reset();
    // The digest comes from the module's own OpenSSL context. A context is made only when the
    // fetch succeeded, and the fetched md is released on every path.
    EVP_MD* md = EVP_MD_fetch(moduleCryptoContext(), "SHA1", nullptr);
    m_ctx = md != nullptr ? EVP_MD_CTX_new() : nullptr;
    const bool ok = m_ctx != nullptr && EVP_DigestInit_ex(m_ctx, md, nullptr) == 1;
    EVP_MD_free(md);
    // A failed init frees the half-made context, so a false start leaves started() false.
    if (!ok)
        reset();
    return ok;
}

bool RunningSha1::update(const uint8_t* data, size_t length) {
    if (m_ctx == nullptr)
        return false;
    // An empty part succeeds even with null data, and signUpdate still counts it as a part; null
    // data with a non-zero length fails.
    if (length == 0)
        return true;
    return data != nullptr && EVP_DigestUpdate(m_ctx, data, length) == 1;
}

bool RunningSha1::finish(CBuffer& digest) {
    if (m_ctx == nullptr)
        return false;
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_DigestFinal_ex(m_ctx, out, &length) == 1;
    // The context is dropped whether or not the final step worked, so any later use needs a new
    // start(); `digest` is written only on success.
    reset();
    if (ok)
        digest.assign(out, length);
    return ok;
}

namespace {

bool isMultiPart(CK_MECHANISM_TYPE mechanism) {
    // Only the two SHA-1 mechanisms hash their data here and so take it in parts.
    return mechanism == CKM_SHA1_RSA_PKCS || mechanism == CKM_ECDSA_SHA1;
}

// SHA-1 of `data`, from the module's OpenSSL context.
bool sha1Of(const uint8_t* data, size_t length, CBuffer& digest) {
    std::vector<uint8_t> out;
    // Null data is hashed as empty, whatever `length` says; `digest` is left untouched on failure.
    if (!moduleDigest("SHA1", data, data != nullptr ? length : 0, &out))
        return false;
    digest = CBuffer(std::move(out));
    return true;
}

const char* digestKindLine(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1:
            return "digest is SHA1\n";
        case DigestKind::Ripemd160:
            return "digest is ripemd160\n";
        case DigestKind::Sha256:
            return "digest is SHA256\n";
        case DigestKind::Raw:
            break;
    }
    // Reached by DigestKind::Raw and by any value outside the enum.
    return "digest unknown - will be treated as raw data\n";
}

}  // namespace

void SessionSigning::beginSign(PKCS11Session& session, PKCS11PrivateKey* key, uint32_t keyHandle,
                               CK_MECHANISM_TYPE mechanism, const PssParameters& pss) {
    m_signActive = true;
    m_signKey = key;
    m_signKeyHandle = keyHandle;
    m_signMechanism = mechanism;
    m_partCount = 0;
    m_sha1.reset();
    dropHeld();
    // Modulus length in bytes rounds the bit count up: 2047 or 2048 bits both give 256. A null key
    // gives 0, which inputFits treats as an unknown bound.
    m_modulusLength = key != nullptr ? (modulusBits(key->modulus()) + 7) / 8 : 0;
    m_signPss = pss;
    session.setKeyInUse(key, keyHandle);
}

void SessionSigning::endSign(PKCS11Session& session) {
    m_signActive = false;
    m_sha1.reset();
    dropHeld();
    m_modulusLength = 0;
    // Clears the key in use only when it is still this signature's key under the same handle; a
    // key another operation set stays.
    if (m_signKey != nullptr && session.keyInUse() == m_signKey &&
        session.keyInUseHandle() == m_signKeyHandle)
        session.clearKeyInUse();
    m_signKey = nullptr;
    m_signKeyHandle = 0;
}

bool SessionSigning::inputFits(size_t length, size_t modulusLength) const {
    switch (m_signMechanism) {
        case CKM_RSA_PKCS:
            // Worked case: a 256-byte modulus leaves 256 - 11 = 245 bytes for the DigestInfo; a
            // modulus of 11 bytes or less admits nothing. With modulusLength 0 only the
            // one-command limit applies.
            if (modulusLength != 0 &&
                (modulusLength <= PKCS1_PADDING_OVERHEAD || length > modulusLength - PKCS1_PADDING_OVERHEAD))
                return false;
            return length > 0 && length <= MAX_CARD_INPUT;
        case CKM_ECDSA:
            return length > 0 && length <= MAX_CARD_INPUT;
        case CKM_RSA_X_509:
            return length > 0 && length <= (modulusLength != 0 ? modulusLength : MAX_CARD_INPUT);
        case CKM_RSA_PKCS_PSS:
            return length == m_signPss.hashLength;
        default:
            // The hashing mechanisms give the card a digest, whatever the data.
            return true;
    }
}

bool SessionSigning::inputValueFits(const uint8_t* data, size_t length) const {
    if (m_signMechanism != CKM_RSA_X_509 || m_signKey == nullptr)
        return true;
    const CBuffer& modulus = m_signKey->modulus();
    // Leading 00 bytes of the modulus are skipped so both sides are compared by significant bytes
    // only.
    size_t at = 0;
    while (at < modulus.size() && modulus[at] == 0)
        ++at;
    const size_t modulusLength = modulus.size() - at;
    // Leading 00 bytes of the data do not count.
    while (length > 0 && *data == 0) {
        ++data;
        --length;
    }
    // With leading zeros gone, fewer significant bytes means a smaller number. Equal lengths
    // compare byte by byte from the most significant end, which is numeric order: data FF..
    // against modulus C3.. of the same length fails. All-zero data has length 0 and passes.
    if (length != modulusLength)
        return length < modulusLength;
    return std::memcmp(data, modulus.data() + at, length) < 0;
}

namespace {

// What a held signature of C_Sign is matched by: the SHA-256 of its data.
bool dataDigest(const uint8_t* data, size_t length, CBuffer& digest) {
    std::vector<uint8_t> out;
    // Null data is hashed as empty, the same as in sha1Of.
    if (!moduleDigest("SHA256", data, data != nullptr ? length : 0, &out))
        return false;
    digest = CBuffer(std::move(out));
    return true;
}

}  // namespace

void SessionSigning::hold(PKCS11Session& session, SignatureCall call, CBuffer&& signature) {
    m_held = true;
    m_heldCall = call;
    m_heldSignature = std::move(signature);
    // The data digest starts empty: until holdFor ties it, a C_Sign signature matches no fetch at
    // all.
    m_heldDataDigest = CBuffer();
    // The card's part is done: closing the session has nothing to end on the card.
    if (m_signKey != nullptr && session.keyInUse() == m_signKey &&
        session.keyInUseHandle() == m_signKeyHandle)
        session.clearKeyInUse();
}

void SessionSigning::dropHeld() {
    m_held = false;
    m_heldSignature.clear();
    m_heldDataDigest = CBuffer();
}

void SessionSigning::holdFor(const uint8_t* data, size_t length) {
    // With nothing held, or when hashing fails, the digest stays empty and no later C_Sign fetch
    // can match.
    if (!m_held || !dataDigest(data, length, m_heldDataDigest))
        m_heldDataDigest = CBuffer();
}

const CBuffer* SessionSigning::heldSignature(SignatureCall call, const uint8_t* data, size_t length) {
    if (!m_held)
        return nullptr;
    // A SignFinal signature is matched by its call alone; a C_Sign signature also needs the
    // SHA-256 of the same data.
    bool same = m_heldCall == call;
    if (same && call == SignatureCall::Sign) {
        CBuffer digest;
        same = !m_heldDataDigest.empty() && dataDigest(data, length, digest) && digest == m_heldDataDigest;
    }
    if (!same) {
        // A mismatch drops the signature for good: calling again with the original data finds
        // nothing.
        dropHeld();
        return nullptr;
    }
    return &m_heldSignature;
}

PKCS11PrivateKey* SessionSigning::signingKey(PKCS11Session& session, PKCS11Token& token, const char* method) {
    // Both the pointer and its handle must still agree on the current token; a swapped card has
    // other objects, even under equal addresses.
    if (m_signKey != nullptr && token.findObject(m_signKeyHandle) == m_signKey)
        return m_signKey;
    logTracef(&session, method, 0, 0, "signing key 0x%x is gone with its token.\n", m_signKeyHandle);
    endSign(session);
    return nullptr;
}

CardResult SessionSigning::multiPartKey(PKCS11Session& session, PKCS11Token& token, const char* method,
                                        PKCS11PrivateKey** key) {
    logTracef(&session, method, 4, 0, "started, private key is 0x" TRACE_PTR ".\n", tracePointer(m_signKey));
    // Only the mechanisms that hash the data themselves take it in parts; the others
    // are refused before anything goes to the card.
    if (!isMultiPart(m_signMechanism))
        return SIGN_NOT_MULTIPART;
    *key = signingKey(session, token, method);
    return *key != nullptr ? CARD_OK : TOKEN_NOT_PRESENT;
}

CardResult SessionSigning::sign(PKCS11Session& session, PKCS11Token& token, const uint8_t* data,
                                size_t length, CK_MECHANISM_TYPE digestMechanism) {
    static const char* const M = "PKCS11Session:sign";
    logTracef(&session, M, 4, 0, "started, private key is 0x" TRACE_PTR ".\n", tracePointer(m_signKey));
    PKCS11PrivateKey* key = signingKey(session, token, M);
    if (key == nullptr)
        return TOKEN_NOT_PRESENT;
    // Raw RSA forms its own block and signs with the raw key, skipping signInit and the DigestInfo
    // handling below.
    if (isRawRsaMechanism(m_signMechanism))
        return signRawRsa(session, *key, data, length);
    // A 32-byte hash for ECDSA is a SHA-256 hash: the card takes its algorithm reference.
    if (m_signMechanism == CKM_ECDSA && length == 32 && digestMechanism == CKM_SHA_1)
        digestMechanism = CKM_SHA256;
    // A failing signInit returns without endSign, so the operation stays active for another try.
    CardResult r = key->signInit(digestMechanism);
    if (r != CARD_OK)
        return r;
    logTracef(&session, M, 4, 0, "signature mechanism is 0x" TRACE_PTR ".\n",
              static_cast<uintptr_t>(m_signMechanism));

    SignatureInput input;
    switch (m_signMechanism) {
        case CKM_RSA_PKCS:
            logTracef(&session, M, 4, 0, "mechanism CKM_RSA_PKCS - digest length %zu bytes\n", length);
            // splitDigestInfo recognises a DigestInfo header in front of the hash; otherwise the
            // input is treated as raw, as the trace line says.
            input = splitDigestInfo(data, length);
            logTrace(&session, M, digestKindLine(input.kind), 4, 0);
            break;
        case CKM_SHA1_RSA_PKCS:
            logTracef(&session, M, 4, 0, "mechanism CKM_SHA1_RSA_PKCS - digest length %zu bytes\n", length);
            input.prefix = digestInfoPrefix(DigestKind::Sha1);
            // The SHA-1 is computed here from the whole data, and the SHA-1 DigestInfo header is
            // sent in front of it.
            if (!sha1Of(data, length, input.hash))
                return CARD_E_BAD_ARGUMENT;
            break;
        case CKM_ECDSA:
            logTracef(&session, M, 4, 0, "mechanism CKM_ECDSA - digest length %zu bytes\n", length);
            input.hash.assign(data, length);
            break;
        case CKM_ECDSA_SHA1:
            logTracef(&session, M, 4, 0, "mechanism CKM_ECDSA_SHA1 - digest length %zu bytes\n", length);
            if (!sha1Of(data, length, input.hash))
                return CARD_E_BAD_ARGUMENT;
            break;
        default:
            // C_SignInit lets no other mechanism through.
            logTracef(&session, M, 0, 0, "mechanism 0x%lx cannot sign.\n",
                      static_cast<unsigned long>(m_signMechanism));
            endSign(session);
            return CARD_E_BAD_ARGUMENT;
    }
    CBuffer signature;
    r = key->sign(input.prefix, input.hash, signature);
    if (r != CARD_OK) {
        endSign(session);
        return r;
    }
    hold(session, SignatureCall::Sign, std::move(signature));
    return CARD_OK;
}

CardResult SessionSigning::signRawRsa(PKCS11Session& session, PKCS11PrivateKey& key, const uint8_t* data,
                                      size_t length) {
    static const char* const M = "PKCS11Session:sign";
    const size_t bits = modulusBits(key.modulus());
    const size_t blockLength = (bits + 7) / 8;
    CBuffer block;
    if (m_signMechanism == CKM_RSA_X_509) {
        logTracef(&session, M, 4, 0, "mechanism CKM_RSA_X_509 - data length %zu bytes\n", length);
        // The data as a number of the modulus length: 00 bytes in front.
        if (length <= blockLength) {
            // X.509 block: a 2048-bit key gives 256 bytes, so 200 data bytes get 56 zero bytes in
            // front. Data longer than the block leaves it empty.
            block.resize(blockLength - length);
            block.append(data, length);
        }
    } else {
        logTracef(&session, M, 4, 0, "mechanism CKM_RSA_PKCS_PSS - hash %s, salt length %zu bytes\n",
                  m_signPss.digestName != nullptr ? m_signPss.digestName : "none", m_signPss.saltLength);
        // The PSS encoding draws a random salt; on failure the block is cleared so the empty-block
        // path below ends the operation.
        if (!encodePssWithRandomSalt(m_signPss, bits, CBuffer(data, length), block))
            block.clear();
    }
    if (block.empty()) {
        logTrace(&session, M, "no block for the key's modulus.\n", 0, 0);
        endSign(session);
        return CARD_E_BAD_ARGUMENT;
    }
    CBuffer signature;
    const CardResult r = key.signRaw(block, signature);
    if (r != CARD_OK) {
        endSign(session);
        return r;
    }
    hold(session, SignatureCall::Sign, std::move(signature));
    return CARD_OK;
}

CardResult SessionSigning::signUpdate(PKCS11Session& session, PKCS11Token& token, const uint8_t* part,
                                      size_t length) {
    PKCS11PrivateKey* key = nullptr;
    const CardResult found = multiPartKey(session, token, "PKCS11Session:signupdate", &key);
    if (found != CARD_OK)
        return found;
    // The signature is made; only its delivery is left.
    if (m_held)
        return SIGN_NOT_MULTIPART;
    // The parts are hashed here; the key and the card are prepared by signFinal.
    if (m_partCount == 0 && !m_sha1.start())
        return CARD_E_BAD_ARGUMENT;
    if (!m_sha1.update(part, length))
        return CARD_E_BAD_ARGUMENT;
    ++m_partCount;
    return CARD_OK;
}

CardResult SessionSigning::signFinal(PKCS11Session& session, PKCS11Token& token) {
    PKCS11PrivateKey* key = nullptr;
    const CardResult found = multiPartKey(session, token, "PKCS11Session:signfinal", &key);
    if (found != CARD_OK)
        return found;
    // The key is prepared right before its signature. Without any part the data is
    // empty, and the signature is the one C_Sign gives for empty data.
    const CardResult r = key->signInit(CKM_SHA_1);
    if (r != CARD_OK)
        return r;
    // No part came: the digest is started now and finished at once, giving the SHA-1 of empty
    // data.
    if (!m_sha1.started() && !m_sha1.start())
        return CARD_E_BAD_ARGUMENT;
    CBuffer digest;
    // finish drops the running digest even when it fails.
    if (!m_sha1.finish(digest))
        return CARD_E_BAD_ARGUMENT;
    CBuffer signature;
    const CardResult signed_ = key->sign(digestInfoPrefix(DigestKind::Sha1), digest, signature);
    if (signed_ != CARD_OK) {
        endSign(session);
        return signed_;
    }
    hold(session, SignatureCall::SignFinal, std::move(signature));
    return CARD_OK;
}

CardResult SessionSigning::signatureLength(PKCS11Session& session, PKCS11Token& token, size_t& length) {
    static const char* const M = "getSignatureLength";
    length = 0;
    PKCS11PrivateKey* key = signingKey(session, token, M);
    if (key == nullptr)
        return TOKEN_NOT_PRESENT;
    // The key length is asked of the card through the key's application and kid; without a card
    // there is nothing to ask.
    if (key->card() == nullptr)
        return CARD_E_BAD_ARGUMENT;
    uint32_t bytes = 0;
    const CardResult r = key->card()->getKeyLength(key->application(), key->kid(), bytes);
    // A card failure leaves the signing operation active and `length` at 0.
    if (r != CARD_OK)
        return r;
    logTracef(&session, M, 4, 0, "signature length %u bytes.\n", bytes);
    length = bytes;
    return CARD_OK;
}
