// SessionSigning: a session's signing and verification state and the operations that
// work on it. Signatures are made by the card: the state records the private key and
// mechanism, recognises or computes the digest and hands DigestInfo header and hash to
// the key. Verification runs in software against a public key object of the token.
//
// Keys are never owned. Their pointers are kept beside their handles and used only
// after the handle has been found again on the slot's current token: a card that was
// pulled or swapped takes its token and its keys with it.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "card/card_result.h"
#include "cryptoki/cryptoki.h"
#include "cryptoki/rsa_pss.h"
#include "support/buffer.h"

class CLogable;
class PKCS11Object;
class PKCS11PrivateKey;
class PKCS11Session;
class PKCS11Slot;
class PKCS11Token;

// Mechanism of a new session's operations: none chosen yet.
constexpr CK_MECHANISM_TYPE NO_SIGNING_MECHANISM = 0x80000000UL;

// Card result of a multi-part step asked of a single-part mechanism (SCARD_E_INVALID_PARAMETER).
constexpr CardResult SIGN_NOT_MULTIPART = 0x80100004u;

// The most data one command carries to the card (the data field of the extended form).
constexpr size_t MAX_CARD_INPUT = 0xFFFF;
// What PKCS #1 v1.5 type-1 padding takes of the modulus: 00 01, at least 8 FF, 00.
constexpr size_t PKCS1_PADDING_OVERHEAD = 11;

// Which call made a signature that waits for its caller.
enum class SignatureCall { Sign, SignFinal };

// The mechanisms whose block the module forms itself and the card signs with the raw
// key: CKM_RSA_X_509 (the data, 00 bytes in front) and CKM_RSA_PKCS_PSS (the EMSA-PSS
// encoding of the hash).
inline bool isRawRsaMechanism(CK_MECHANISM_TYPE type) {
    return type == CKM_RSA_X_509 || type == CKM_RSA_PKCS_PSS;
}

// A SHA-1 digest fed piece by piece, from the module's own OpenSSL context. Empty (no
// context) until started; freed with the object.
class RunningSha1 {
  public:
    RunningSha1() = default;
    ~RunningSha1();
    RunningSha1(const RunningSha1&) = delete;
    RunningSha1& operator=(const RunningSha1&) = delete;

    // Starts a new digest, dropping any earlier one. False when OpenSSL cannot.
    bool start();
    // Feeds `length` bytes; false when not started or OpenSSL fails.
    bool update(const uint8_t* data, size_t length);
    // The 20-byte digest; the digest is dropped afterwards. False when not started.
    bool finish(CBuffer& digest);
    void reset();
    bool started() const { return m_ctx != nullptr; }

  private:
    EVP_MD_CTX* m_ctx = nullptr;
};

class SessionSigning {
  public:
    // --- signing ---
    bool signActive() const { return m_signActive; }
    CK_MECHANISM_TYPE signMechanism() const { return m_signMechanism; }
    uint32_t partCount() const { return m_partCount; }

    // Starts a signature with `key` (the object under `keyHandle`): sign active, part
    // count 0, no signature held; the key becomes the session's key in use. The key's
    // modulus length is taken when the key knows its modulus already (no card command).
    // `pss`: the checked parameters of CKM_RSA_PKCS_PSS.
    void beginSign(PKCS11Session& session, PKCS11PrivateKey* key, uint32_t keyHandle,
                   CK_MECHANISM_TYPE mechanism, const PssParameters& pss = PssParameters{});
    // Ends the signature: sign inactive, running digest and held signature dropped, key
    // in use cleared when it is the signing key.
    void endSign(PKCS11Session& session);

    // Whether `length` bytes of data are input the card can sign with the signing
    // mechanism: the hashing mechanisms take any length (the digest is made here); raw
    // RSA takes 1 byte up to the modulus length less the PKCS #1 padding; raw ECDSA takes
    // 1 byte up to what one command carries; CKM_RSA_X_509 1 byte up to the modulus
    // length; CKM_RSA_PKCS_PSS exactly the hash of its parameters. `modulusLength` 0:
    // the modulus bound is not known yet and not checked.
    bool inputFits(size_t length, size_t modulusLength) const;
    bool inputFits(size_t length) const { return inputFits(length, m_modulusLength); }
    // CKM_RSA_X_509: whether the data, as a number, is below the key's modulus (the raw
    // operation is defined for no other). True for every other mechanism.
    bool inputValueFits(const uint8_t* data, size_t length) const;
    // Whether the modulus bound still has to be learnt from the card before raw RSA
    // input can be checked against it.
    bool needsModulusLength() const { return m_signMechanism == CKM_RSA_PKCS && m_modulusLength == 0; }
    void setModulusLength(size_t length) { m_modulusLength = length; }

    // "PKCS11Session:sign": signs `data` with the signing key on `token`. A signature
    // made is held (heldSignature) until the caller has it; a failure of the key's sign,
    // or a key that is gone, ends the operation; a failing signInit leaves it active.
    CardResult sign(PKCS11Session& session, PKCS11Token& token, const uint8_t* data, size_t length,
                    CK_MECHANISM_TYPE digestMechanism);
    // "PKCS11Session:signupdate": feeds one part into the running SHA-1, in software
    // only: the card is reached by signFinal. SIGN_NOT_MULTIPART for the single-part
    // mechanisms and once the signature has been made; TOKEN_NOT_PRESENT (operation
    // ended) when the key is no longer on `token`.
    CardResult signUpdate(PKCS11Session& session, PKCS11Token& token, const uint8_t* part, size_t length);
    // "PKCS11Session:signfinal": signs the SHA-1 of all parts (of nothing, when no part
    // came); held like the signature of sign. SIGN_NOT_MULTIPART for the single-part
    // mechanisms, before the card.
    CardResult signFinal(PKCS11Session& session, PKCS11Token& token);
    // Length in bytes of the signing key's signatures, from the card.
    CardResult signatureLength(PKCS11Session& session, PKCS11Token& token, size_t& length);

    // The signature made by `call` that its caller has not had yet: for C_Sign only when
    // `data` is the data it was made of. A held signature of another call or other data
    // is dropped (null then).
    const CBuffer* heldSignature(SignatureCall call, const uint8_t* data, size_t length);
    // The signature just made by sign or signFinal, before it is delivered; null when none.
    const CBuffer* madeSignature() const { return m_held ? &m_heldSignature : nullptr; }
    // Ties the held signature of C_Sign to `data`, for the call that fetches it.
    void holdFor(const uint8_t* data, size_t length);

    // --- verification ---
    bool verifyActive() const { return m_verifyActive; }
    CK_MECHANISM_TYPE verifyMechanism() const { return m_verifyMechanism; }
    void beginVerify(PKCS11Object* key, uint32_t keyHandle, CK_MECHANISM_TYPE mechanism,
                     const PssParameters& pss = PssParameters{});
    void endVerify();
    // "verify": 0 when `signature` is a valid signature of `data` under the verification
    // key, non-zero otherwise. `slot` is the session's slot (null when unknown).
    uint32_t verify(const PKCS11Session& session, PKCS11Slot* slot, const uint8_t* data, size_t dataLength,
                    const uint8_t* signature, size_t signatureLength);

  private:
    // The signing key if its handle still names it on `token`; otherwise null, and the
    // operation has ended (the key cannot come back: handles are never reused).
    PKCS11PrivateKey* signingKey(PKCS11Session& session, PKCS11Token& token, const char* method);
    // What signUpdate and signFinal begin with: their trace line, SIGN_NOT_MULTIPART for
    // the single-part mechanisms, then the signing key on `token`.
    CardResult multiPartKey(PKCS11Session& session, PKCS11Token& token, const char* method,
                            PKCS11PrivateKey** key);
    // Keeps `signature`, made by `call`, until its caller has it; the card's part of the
    // operation is over (the key is no longer in use).
    void hold(PKCS11Session& session, SignatureCall call, CBuffer&& signature);
    void dropHeld();
    // CKM_RSA_X_509 and CKM_RSA_PKCS_PSS: forms the block of `data` for the key's
    // modulus and has the card apply the raw key to it.
    CardResult signRawRsa(PKCS11Session& session, PKCS11PrivateKey& key, const uint8_t* data, size_t length);

    bool m_signActive = false;
    PKCS11PrivateKey* m_signKey = nullptr;
    uint32_t m_signKeyHandle = 0;
    CK_MECHANISM_TYPE m_signMechanism = NO_SIGNING_MECHANISM;
    uint32_t m_partCount = 0;
    RunningSha1 m_sha1;
    size_t m_modulusLength = 0;
    PssParameters m_signPss;
    // The signature made and not yet delivered, the call that made it and the SHA-256 of
    // the data it was made of (C_Sign).
    bool m_held = false;
    SignatureCall m_heldCall = SignatureCall::Sign;
    CBuffer m_heldSignature;
    CBuffer m_heldDataDigest;

    bool m_verifyActive = false;
    PKCS11Object* m_verifyKey = nullptr;
    uint32_t m_verifyKeyHandle = 0;
    CK_MECHANISM_TYPE m_verifyMechanism = NO_SIGNING_MECHANISM;
    PssParameters m_verifyPss;
};
