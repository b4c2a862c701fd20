// SessionSigning, verification half: signatures checked in software against the public
// values of a token's key (RSA modulus and exponent, or the EC point). Every failure,
// a key that is gone or whose values cannot be had included, counts as invalid.
#include <algorithm>
#include <string>

#include "card/card_result.h"
#include "cryptoki/digest_info.h"
#include "cryptoki/object_access.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_signing.h"
#include "cryptoki/signature_check.h"
#include "objects/attribute_entry.h"
#include "objects/pkcs11_object.h"
#include "slots/pkcs11_slot.h"
#include "slots/pkcs11_token.h"
#include "support/crypto_context.h"
#include "support/trace.h"

namespace {

// Module name under which every trace line of this file is written.
const char* const M = "verify";
// Result codes of verify: 0 for a valid signature, 1 for any other outcome, including a failed
// lookup, digest or OpenSSL call.
constexpr uint32_t VALID = 0;
constexpr uint32_t INVALID = 1;

// An entry counts as known when it exists, is not flagged unknown by attributeValueUnknown, and
// has a value pointer. The pointer may be null only when the length is zero, so an empty value
// passes as known.
bool known(const CK_ATTRIBUTE* entry) {
    return entry != nullptr && !attributeValueUnknown(entry) &&
           (entry->pValue != nullptr || entry->ulValueLen == 0);
}

// The public values of the verification key, looked up through the slot's current
// token on every use.
class PublicValues {
  public:
    // Holds the slot by reference and the key pointer only for comparison. The key is never
    // dereferenced unless the slot's current token still maps `handle` to that same pointer.
    PublicValues(const CLogable& owner, PKCS11Slot& slot, PKCS11Object* key, uint32_t handle)
        : m_owner(owner), m_slot(slot), m_key(key), m_handle(handle) {}

    // The value of `type`. A value the key does not hold yet is read with the reader
    // online and the card connected (which brings the token in line with the card).
    bool get(CK_ATTRIBUTE_TYPE type, CBuffer& value) {
        // The token and key are looked up again on each call, so a token replaced between two
        // attribute reads makes the second read fail.
        PKCS11Token* token = nullptr;
        PKCS11Object* key = current(&token);
        if (key == nullptr)
            return false;
        CK_ATTRIBUTE* entry = key->get(type);
        // A missing or unknown value triggers one load from the card. CardGone is only traced. The
        // entry is tested again because the load may leave it null or still unknown.
        if (!known(entry)) {
            if (loadAttributeFromCard(m_slot, *token, m_handle, type, &entry) == AttributeLoad::CardGone)
                logTrace(&m_owner, M, "No Token found.\n", 4, 0);
            if (!known(entry))
                return false;
        }
        // `value` receives the entry's bytes. Its length comes from ulValueLen, so a known empty
        // value gives an empty buffer.
        value.assign(static_cast<const uint8_t*>(entry->pValue), entry->ulValueLen);
        return true;
    }

  private:
    // The key is current only if the slot has a token and that token's object for m_handle is the
    // very pointer recorded at beginVerify. A handle reused for another object, or a new token,
    // yields null.
    PKCS11Object* current(PKCS11Token** token) const {
        *token = m_slot.token();
        if (*token != nullptr && (*token)->findObject(m_handle) == m_key)
            return m_key;
        logTracef(&m_owner, M, 0, 0, "verification key 0x%x is gone with its token.\n", m_handle);
        return nullptr;
    }

    const CLogable& m_owner;
    PKCS11Slot& m_slot;
    PKCS11Object* m_key;
    uint32_t m_handle;
};

// Hex text is built only when level-4 object tracing is wanted, so large moduli are not formatted
// for nothing.
void traceHex(const CLogable& owner, const char* format, const CBuffer& value) {
    if (objectTraceWanted(4))
        logTracef(&owner, M, 4, 0, format, value.toHex().c_str());
}

// CKM_RSA_X_509: the raw public operation gives the data back, with 00 bytes in front
// up to the modulus length.
bool rawBlockHoldsData(const CBuffer& block, const CBuffer& data) {
    // Example: with a 256-byte block and 32 bytes of data, the first 224 bytes must all be 00 and
    // the last 32 must equal the data. Empty data, or data longer than the block, is rejected.
    if (data.empty() || data.size() > block.size())
        return false;
    const size_t zeros = block.size() - data.size();
    for (size_t i = 0; i < zeros; ++i)
        if (block[i] != 0)
            return false;
    return std::equal(data.bytes().begin(), data.bytes().end(), block.bytes().begin() + zeros);
}

// Fetches the modulus and then the exponent. Either one missing gives INVALID before any RSA work
// is done.
uint32_t verifyRsa(const CLogable& owner, PublicValues& values, CK_MECHANISM_TYPE mechanism,
                   const PssParameters& pss, const CBuffer& data, const CBuffer& signature) {
    logTrace(&owner, M, "Using a RSA key.\n", 4, 0);
    CBuffer modulus, exponent;
    if (!values.get(CKA_MODULUS, modulus))
        return INVALID;
    traceHex(owner, "Modulus: 0x%s.\n", modulus);
    if (!values.get(CKA_PUBLIC_EXPONENT, exponent))
        return INVALID;
    traceHex(owner, "Exponent: 0x%s.\n", exponent);
    logTracef(&owner, M, 4, 0, "RSA key size: %zu, signature size: %zu\n", modulus.size(), signature.size());
    // PSS is checked entirely by pssSignatureValid on the raw data. The raw public block below is
    // not used for it.
    if (mechanism == CKM_RSA_PKCS_PSS) {
        const bool valid = pssSignatureValid(pss, modulus, exponent, data, signature);
        logTrace(&owner, M, valid ? "PSS signature valid.\n" : "PSS signature invalid.\n", 4, 0);
        return valid ? VALID : INVALID;
    }
    CBuffer block;
    std::string error;
    if (!rsaPublicBlock(modulus, exponent, signature, block, error)) {
        logTracef(&owner, M, 4, 0, "OpenSSL error: %s.\n", error.c_str());
        return INVALID;
    }
    traceHex(owner, "DST: 0x%s.\n", block);
    if (mechanism == CKM_RSA_X_509) {
        // X_509 needs the recovered block to be exactly as long as the signature before comparing
        // the zero-padded data.
        const bool valid = block.size() == signature.size() && rawBlockHoldsData(block, data);
        logTrace(&owner, M, valid ? "Signature valid.\n" : "Signature invalid.\n", 4, 0);
        return valid ? VALID : INVALID;
    }
    CBuffer expected;
    // For CKM_RSA_PKCS the caller's data is the expected payload as given. Only CKM_SHA1_RSA_PKCS
    // reaches the else branch: the data is hashed with SHA-1 and placed after the SHA-1 DigestInfo
    // header.
    if (mechanism == CKM_RSA_PKCS) {
        expected = data;
    } else {
        std::vector<uint8_t> hash;
        if (!moduleDigest("SHA1", data.data(), data.size(), &hash))
            return INVALID;
        expected = digestInfoPrefix(DigestKind::Sha1);
        expected.append(hash.data(), hash.size());
    }
    traceHex(owner, "Sig: 0x%s.\n", signature);
    // A block shorter than the signature fails here, before the type-01 padding is examined.
    if (block.size() != signature.size()) {
        logTrace(&owner, M, "Bad Length", 4, 0);
        return INVALID;
    }
    return checkRSA01DST(&owner, block, expected) ? VALID : INVALID;
}

// Fetches CKA_EC_POINT and chooses the curve from the signature length, not from the key.
uint32_t verifyEc(const CLogable& owner, PublicValues& values, CK_MECHANISM_TYPE mechanism,
                  const CBuffer& data, const CBuffer& signature) {
    logTrace(&owner, M, "Using an ECDSA key.\n", 4, 0);
    CBuffer point;
    if (!values.get(CKA_EC_POINT, point))
        return INVALID;
    traceHex(owner, "EC Point: 0x%s.\n", point);
    CBuffer digest;
    if (mechanism == CKM_ECDSA) {
        // Any digest: one shorter than the curve's order is taken as it is, a longer one
        // is cut to the order's length by the ECDSA check itself.
        if (data.empty()) {
            logTrace(&owner, M, "invalid data length supplied for mechanism CKM_ECDSA.\n", 4, 0);
            return INVALID;
        }
        digest = data;
    } else {
        // CKM_ECDSA_SHA1: the data is hashed with SHA-1 here, and that 20-byte hash is what gets
        // checked.
        std::vector<uint8_t> hash;
        if (!moduleDigest("SHA1", data.data(), data.size(), &hash))
            return INVALID;
        digest = CBuffer(std::move(hash));
    }
    int curveBits = 0;
    // Example: a 48-byte signature is two 24-byte halves, so P-192. A 64-byte one is two 32-byte
    // halves, so P-256. Any other length, including most DER-encoded signatures, is INVALID.
    if (signature.size() == 48)
        curveBits = 192;
    else if (signature.size() == 64)
        curveBits = 256;
    else {
        logTrace(&owner, M, "ECC key has invalid length.\n", 4, 0);
        return INVALID;
    }
    // The stored point is first reduced to X followed by Y for the chosen curve.
    const bool ok = ecdsaCheck(curveBits, ecPointCoordinates(curveBits, point), digest, signature);
    if (curveBits == 192)
        logTrace(&owner, M, ok ? "ECDSA Signature verified OK.\n" : "ECDSA Signature verified NOK.\n", 4, 0);
    else
        logTrace(&owner, M,
                 ok ? "ECDSA Signature (256) verified OK.\n" : "ECDSA Signature (256) verified NOK.\n", 4, 0);
    // Reports 0 for a good check and -1 for a bad one; nothing else is derived from ok.
    logTracef(&owner, M, 4, 0, "ECDSA_Verify returned: %d.\n", ok ? 0 : -1);
    return ok ? VALID : INVALID;
}

}  // namespace

// Records the key, its handle, the mechanism and the PSS parameters for later verify calls.
// Nothing is checked here; a mechanism verify does not know gives INVALID only when verify runs.
void SessionSigning::beginVerify(PKCS11Object* key, uint32_t keyHandle, CK_MECHANISM_TYPE mechanism,
                                 const PssParameters& pss) {
    m_verifyActive = true;
    m_verifyPss = pss;
    m_verifyKey = key;
    m_verifyKeyHandle = keyHandle;
    m_verifyMechanism = mechanism;
}

// Clearing the key makes any verify before the next beginVerify return INVALID. The mechanism and
// PSS parameters are left as they were.
void SessionSigning::endVerify() {
    m_verifyActive = false;
    m_verifyKey = nullptr;
    m_verifyKeyHandle = 0;
}

// Wraps the caller's data and signature into buffers and dispatches on the mechanism set at
// beginVerify. m_verifyActive is not consulted.
uint32_t SessionSigning::verify(const PKCS11Session& session, PKCS11Slot* slot, const uint8_t* data,
                                size_t dataLength, const uint8_t* signature, size_t signatureLength) {
    if (m_verifyKey == nullptr || slot == nullptr) {
        logTrace(&session, M, "no verification key or no slot.\n", 4, 0);
        return INVALID;
    }
    // A fresh PublicValues per call, so every verify looks the key up through the slot's current
    // token again.
    PublicValues values(session, *slot, m_verifyKey, m_verifyKeyHandle);
    const CBuffer dataBytes(data, dataLength);
    const CBuffer signatureBytes(signature, signatureLength);
    switch (m_verifyMechanism) {
        case CKM_RSA_PKCS:
        case CKM_SHA1_RSA_PKCS:
        case CKM_RSA_X_509:
        case CKM_RSA_PKCS_PSS:
            return verifyRsa(session, values, m_verifyMechanism, m_verifyPss, dataBytes, signatureBytes);
        case CKM_ECDSA:
        case CKM_ECDSA_SHA1:
            return verifyEc(session, values, m_verifyMechanism, dataBytes, signatureBytes);
        // Any mechanism outside these six gives INVALID.
        default:
            return INVALID;
    }
}
