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
    // count 0; the key becomes the session's key in use.
    void beginSign(PKCS11Session& session, PKCS11PrivateKey* key, uint32_t keyHandle,
                   CK_MECHANISM_TYPE mechanism);
    // Ends the signature: sign inactive, running digest dropped, key in use cleared
    // when it is the signing key.
    void endSign(PKCS11Session& session);

    // "PKCS11Session:sign": signs `data` with the signing key on `token`. The operation
    // ends once the key's sign ran (whatever it answered) or the key is gone; a failing
    // signInit leaves it active.
    CardResult sign(PKCS11Session& session, PKCS11Token& token, const uint8_t* data, size_t length,
                    CBuffer& out, CK_MECHANISM_TYPE digestMechanism);
    // "PKCS11Session:signupdate": feeds one part into the running SHA-1 (the first part
    // prepares the key). SIGN_NOT_MULTIPART for the single-part mechanisms.
    CardResult signUpdate(PKCS11Session& session, PKCS11Token& token, const uint8_t* part, size_t length,
                          CK_MECHANISM_TYPE digestMechanism);
    // "PKCS11Session:signfinal": signs the SHA-1 of all parts (of nothing, when no part
    // came). SIGN_NOT_MULTIPART for the single-part mechanisms, before the card.
    CardResult signFinal(PKCS11Session& session, PKCS11Token& token, CBuffer& out);
    // Length in bytes of the signing key's signatures, from the card.
    CardResult signatureLength(PKCS11Session& session, PKCS11Token& token, size_t& length);

    // --- verification ---
    bool verifyActive() const { return m_verifyActive; }
    CK_MECHANISM_TYPE verifyMechanism() const { return m_verifyMechanism; }
    void beginVerify(PKCS11Object* key, uint32_t keyHandle, CK_MECHANISM_TYPE mechanism);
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

    bool m_signActive = false;
    PKCS11PrivateKey* m_signKey = nullptr;
    uint32_t m_signKeyHandle = 0;
    CK_MECHANISM_TYPE m_signMechanism = NO_SIGNING_MECHANISM;
    uint32_t m_partCount = 0;
    RunningSha1 m_sha1;

    bool m_verifyActive = false;
    PKCS11Object* m_verifyKey = nullptr;
    uint32_t m_verifyKeyHandle = 0;
    CK_MECHANISM_TYPE m_verifyMechanism = NO_SIGNING_MECHANISM;
};
