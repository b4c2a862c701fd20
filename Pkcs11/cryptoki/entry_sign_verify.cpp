// The signing and verification entry points: C_SignInit, C_Sign, C_SignUpdate,
// C_SignFinal, C_VerifyInit and C_Verify. Signatures are made by the card with the
// reader online for the whole exchange; verification runs in software and touches the
// reader only when a public value has to be read from the card.
#include <winscard.h>

#include <cstring>

#include "cryptoki/call_frame.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/object_access.h"
#include "cryptoki/pkcs11_session.h"
#include "cryptoki/session_lookup.h"
#include "cryptoki/slot_use.h"
#include "objects/pkcs11_private_key.h"
#include "slots/pkcs11_slot.h"
#include "slots/pkcs11_token.h"

namespace {

unsigned long traced(CK_ULONG value) {
    return static_cast<unsigned long>(value);
}

bool isSignMechanism(CK_MECHANISM_TYPE type) {
    return type == CKM_RSA_PKCS || type == CKM_SHA1_RSA_PKCS || type == CKM_RIPEMD160_RSA_PKCS ||
           type == CKM_ECDSA || type == CKM_ECDSA_SHA1 || isRawRsaMechanism(type);
}

bool isVerifyMechanism(CK_MECHANISM_TYPE type) {
    return type == CKM_RSA_PKCS || type == CKM_SHA1_RSA_PKCS || type == CKM_ECDSA || type == CKM_ECDSA_SHA1 ||
           isRawRsaMechanism(type);
}

const char* mechanismLine(CK_MECHANISM_TYPE type) {
    switch (type) {
        case CKM_RSA_PKCS:
            return "CKM_RSA_PKCS\n";
        case CKM_SHA1_RSA_PKCS:
            return "CKM_SHA1_RSA_PKCS\n";
        case CKM_RIPEMD160_RSA_PKCS:
            return "CKM_RIPEMD160_RSA_PKCS\n";
        case CKM_ECDSA:
            return "CKM_ECDSA\n";
        case CKM_ECDSA_SHA1:
            return "CKM_ECDSA_SHA1\n";
        case CKM_RSA_X_509:
            return "CKM_RSA_X_509\n";
        case CKM_RSA_PKCS_PSS:
            return "CKM_RSA_PKCS_PSS\n";
        default:
            return nullptr;
    }
}

bool tokenLists(const PKCS11Token& token, CK_MECHANISM_TYPE type) {
    TokenMechanism entry{};
    for (size_t i = 0; token.mechanism(i, &entry); ++i)
        if (entry.type == type)
            return true;
    return false;
}

// The first checks of C_SignInit and C_VerifyInit: a mechanism of the function's kind,
// without parameters, or with its PSS parameters (into `pss`) for CKM_RSA_PKCS_PSS.
CK_RV checkMechanism(const char* function, const CK_MECHANISM* mechanism, bool (*allowed)(CK_MECHANISM_TYPE),
                     PssParameters* pss) {
    if (mechanism == nullptr)
        return refuseCall(function, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
    if (!allowed(mechanism->mechanism))
        return refuseCall(function, "Mechanism not allowed.", CKR_MECHANISM_INVALID);
    if (mechanism->mechanism == CKM_RSA_PKCS_PSS) {
        const char* reason = nullptr;
        if (!readPssParameters(*mechanism, pss, &reason)) {
            if (!plainTraceOff())
                logTextf(0, 0, "%s: %s\n", function, reason);
            return refuseCall(function, "Mechanism Parameter invalid.", CKR_MECHANISM_PARAM_INVALID);
        }
        return CKR_OK;
    }
    if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0)
        return refuseCall(function, "Mechanism Parameter invalid.", CKR_MECHANISM_PARAM_INVALID);
    return CKR_OK;
}

// CKM_RSA_X_509 and CKM_RSA_PKCS_PSS: an RSA key whose card computes raw RSA, whose
// modulus is known (the module forms the block) and, for PSS, takes hash and salt.
CK_RV checkRawRsaKey(const char* function, CK_MECHANISM_TYPE type, const PssParameters& pss,
                     PKCS11PrivateKey& key) {
    if (!isRawRsaMechanism(type))
        return CKR_OK;
    CK_ULONG keyType = 0;
    if (!ulongValue(key.get(CKA_KEY_TYPE), &keyType) || keyType != CKK_RSA)
        return refuseCall(function, "Key is no RSA key.", CKR_KEY_TYPE_INCONSISTENT);
    if (!key.signsRaw())
        return refuseCall(function, "The card computes no raw RSA with this key.",
                          CKR_KEY_FUNCTION_NOT_PERMITTED);
    const size_t bits = modulusBits(key.modulus());
    if (bits == 0)
        return refuseCall(function, "Modulus of the key unknown.", CKR_KEY_FUNCTION_NOT_PERMITTED);
    if (type == CKM_RSA_PKCS_PSS && !pssFits(pss, bits))
        return refuseCall(function, "PSS salt too long for the key.", CKR_MECHANISM_PARAM_INVALID);
    return CKR_OK;
}

// A flag attribute that is set: its first value byte is 1.
bool isTrue(const CK_ATTRIBUTE& entry) {
    uint8_t value = 0;
    return firstByte(entry, &value) && value == 1;
}

const CardReach SIGN_REACH{"No Slot online.",     CKR_DEVICE_ERROR,  "No Token found.",
                           CKR_TOKEN_NOT_PRESENT, "No Token found.", CKR_FUNCTION_FAILED};

const SessionLookup SIGN_LOOKUP_TEXTS{nullptr, "Session Handle invalid.", "Session closed.", "No Slot found.",
                                      CKR_DEVICE_REMOVED};

SessionLookup signLookup(const char* function) {
    SessionLookup lookup = SIGN_LOOKUP_TEXTS;
    lookup.function = function;
    return lookup;
}

// The open session under `handle` with an active signature.
CK_RV activeSigningSession(PKCS11Library& library, CK_SESSION_HANDLE handle, const char* function,
                           PKCS11Session** session) {
    const CK_RV rv = findOpenSession(library, handle, signLookup(function), session);
    if (rv != CKR_OK)
        return rv;
    if (!(*session)->signing().signActive())
        return refuseCall(function, "Operation not initialized.", CKR_OPERATION_NOT_INITIALIZED);
    return CKR_OK;
}

// The card steps C_Sign and C_SignFinal share: the session's slot held and online, the
// card connected. `work(token)` runs with the slot held; the use ends (offline,
// release) on every path. A card that cannot be reached (gone, held by another
// application beyond the reader time-out) ends the operation, as every failed C_Sign
// and C_SignFinal does.
template <typename Work>
CK_RV withSigningToken(PKCS11Library& library, PKCS11Session& session, const char* function, Work&& work) {
    PKCS11Slot* slot = frameSlot(library, session.slotId());
    if (slot == nullptr)
        return refuseCall(function, SIGN_LOOKUP_TEXTS.unknownSlot, SIGN_LOOKUP_TEXTS.slotMissing);
    SlotUse use(*slot);
    PKCS11Token* token = nullptr;
    // A signature begun on one card is never finished on a card put in its place.
    const CK_RV rv = reachSessionToken(use, session, function, SIGN_REACH, &token);
    if (rv != CKR_OK) {
        session.signing().endSign(session);
        return rv;
    }
    return work(*token);
}

// A length query: the signing key's signature length into *pulSignatureLen. The
// operation stays active. The length is that of the key (RSA: the modulus; ECDSA: r
// and s of the curve's size), so the card signs nothing for it.
CK_RV signatureLength(const char* function, PKCS11Session& session, PKCS11Token& token,
                      CK_ULONG_PTR pulSignatureLen) {
    if (!plainTraceOff())
        logText("--- Only Return Sign Length.\n", 4, 0);
    size_t length = 0;
    if (session.signing().signatureLength(session, token, length) != CARD_OK)
        return refuseCall(function, "Function aborted.", CKR_FUNCTION_CANCELED);
    *pulSignatureLen = static_cast<CK_ULONG>(length);
    return CKR_OK;
}

// Refuses data the card cannot sign with the operation's mechanism, before any PIN
// entry or card command; the operation ends, as with every failed C_Sign.
CK_RV refuseInput(const char* function, PKCS11Session& session) {
    session.signing().endSign(session);
    return refuseCall(function, "Data length out of range.", CKR_DATA_LEN_RANGE);
}

// The same for data whose value the raw key cannot take (not below the modulus).
CK_RV refuseInputValue(const char* function, PKCS11Session& session) {
    session.signing().endSign(session);
    return refuseCall(function, "Data not below the modulus.", CKR_DATA_INVALID);
}

// The modulus bound of raw RSA input, from the card when the key did not know its
// modulus at C_SignInit (a key without certificate).
CK_RV checkInputAgainstKey(const char* function, PKCS11Session& session, PKCS11Token& token, size_t length) {
    SessionSigning& signing = session.signing();
    if (!signing.needsModulusLength())
        return CKR_OK;
    size_t modulus = 0;
    if (signing.signatureLength(session, token, modulus) != CARD_OK)
        return refuseCall(function, "Function aborted.", CKR_FUNCTION_CANCELED);
    signing.setModulusLength(modulus);
    return signing.inputFits(length) ? CKR_OK : refuseInput(function, session);
}

// Hands the signature held for the caller over: its length alone for a null
// `pSignature` (kept), CKR_BUFFER_TOO_SMALL with the length needed for a short buffer
// (kept for the next call: the card does not sign again), else copied, which ends the
// operation.
CK_RV deliverSignature(const char* function, PKCS11Session& session, const CBuffer& signature,
                       CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen, bool traceLengths) {
    if (pSignature == nullptr) {
        *pulSignatureLen = static_cast<CK_ULONG>(signature.size());
        return CKR_OK;
    }
    if (*pulSignatureLen < signature.size()) {
        refuseCall(function, "Insufficient Buffer.", CKR_BUFFER_TOO_SMALL);
        if (traceLengths && !plainTraceOff())
            logTextf(0, 0, "pulSignatureLen: %lu , signature.size() %zu\n", traced(*pulSignatureLen),
                     signature.size());
        *pulSignatureLen = static_cast<CK_ULONG>(signature.size());
        return CKR_BUFFER_TOO_SMALL;
    }
    if (!signature.empty())
        std::memcpy(pSignature, signature.data(), signature.size());
    *pulSignatureLen = static_cast<CK_ULONG>(signature.size());
    session.signing().endSign(session);
    return CKR_OK;
}

// A result of the PIN entry or verification: the login the token had can no longer
// be trusted.
bool isPinResult(CardResult result) {
    return result == static_cast<CardResult>(SCARD_W_WRONG_CHV) ||
           result == static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER) ||
           result == static_cast<CardResult>(SCARD_W_CHV_BLOCKED) || result == CARD_E_CANCELLED ||
           result == static_cast<CardResult>(SCARD_E_TIMEOUT) ||
           (result & 0xFFFFFFF0u) == CARD_WRONG_PIN_BASE;
}

// The answer to a signature the card did not make. A card result is never passed
// through. A PIN result logs the token out, so that the next signature asks for the
// PIN again; any other failure (a refused command, a broken transfer) leaves the
// login as it was.
CK_RV signatureFailure(const char* function, CardResult result, PKCS11Token& token) {
    const bool pinFailed = result == static_cast<CardResult>(SCARD_W_WRONG_CHV) ||
                           result == static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER);
    const CK_RV rv =
        pinFailed ? refuseCall(function, "PIN Verification cancelled or PIN invalid.", CKR_PIN_INCORRECT)
                  : refuseCall(function, "Function aborted.", CKR_FUNCTION_CANCELED);
    if (isPinResult(result))
        token.logout();
    else if (!plainTraceOff())
        logTextf(0, 0, "%s: card result 0x%x, the login stays.\n", function, static_cast<unsigned>(result));
    return rv;
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    static const FrameOptions options{"C_SignInit"};
    static const char* const F = options.name;
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_SignInit: Session: %lu, Mechanism: %lu, Key: %lu.\n",
                     traced(hSession), pMechanism != nullptr ? traced(pMechanism->mechanism) : 0UL,
                     traced(hKey));
        },
        [&](PKCS11Library& library) -> CK_RV {
            if (pMechanism != nullptr && !plainTraceOff())
                if (const char* line = mechanismLine(pMechanism->mechanism))
                    logText(line, 4, 0);
            PssParameters pss;
            CK_RV rv = checkMechanism(F, pMechanism, isSignMechanism, &pss);
            if (rv != CKR_OK)
                return rv;
            const CK_MECHANISM_TYPE type = pMechanism->mechanism;

            static const SessionLookup lookup{F, "Session invalid.", "Session closed.", "No Slot found.",
                                              CKR_SLOT_ID_INVALID};
            PKCS11Session* session = nullptr;
            PKCS11Slot* slot = nullptr;
            rv = findSessionSlot(library, hSession, lookup, &session, &slot);
            if (rv != CKR_OK)
                return rv;

            // Nothing goes to the card: the slot is held, not brought online.
            SlotUse use(*slot);
            PKCS11Token* token = nullptr;
            if (!use.acquired())
                return refuseCall(F, "No Token found.", CKR_TOKEN_NOT_PRESENT);
            rv = slotToken(*slot, F, "No Token found.", &token);
            if (rv != CKR_OK)
                return rv;
            if (!tokenLists(*token, type))
                return refuseCall(F, "Mechanism not allowed.", CKR_MECHANISM_INVALID);

            uint32_t keyHandle = 0;
            PKCS11Object* object = frameObject(*token, hKey, &keyHandle);
            if (object == nullptr)
                return refuseCall(F, "Key Handle invalid.", CKR_KEY_HANDLE_INVALID);
            const CK_ATTRIBUTE* sign = object->get(CKA_SIGN);
            if (sign == nullptr)
                return refuseCall(F, "Attribute CKA_SIGN not found.", CKR_KEY_TYPE_INCONSISTENT);
            if (!isTrue(*sign))
                return refuseCall(F, "Attribute CKA_SIGN not TRUE.", CKR_KEY_FUNCTION_NOT_PERMITTED);
            // Only the card's private keys sign; a software key that claims CKA_SIGN
            // has no card to do it.
            auto* key = dynamic_cast<PKCS11PrivateKey*>(object);
            if (key == nullptr)
                return refuseCall(F, "Key is no private key of the card.", CKR_KEY_TYPE_INCONSISTENT);
            rv = checkRawRsaKey(F, type, pss, *key);
            if (rv != CKR_OK)
                return rv;
            if (session->signing().signActive())
                return refuseCall(F, "Operation active.", CKR_OPERATION_ACTIVE);
            session->signing().beginSign(*session, key, keyHandle, type, pss);
            return CKR_OK;
        });
}

CK_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                       CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    static const FrameOptions options{"C_Sign"};
    static const char* const F = options.name;
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_Sign: Session: %lu., DataLen %lu, SignatureLen %lu\n",
                     traced(hSession), traced(ulDataLen),
                     pulSignatureLen != nullptr ? traced(*pulSignatureLen) : 0UL);
        },
        [&](PKCS11Library& library) -> CK_RV {
            if (pulSignatureLen == nullptr)
                return refuseCall(F, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
            // No data pointer is the empty message; with a length it is a caller's error.
            if (pData == nullptr && ulDataLen != 0)
                return refuseCall(F, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
            PKCS11Session* session = nullptr;
            const CK_RV rv = activeSigningSession(library, hSession, F, &session);
            if (rv != CKR_OK)
                return rv;
            SessionSigning& signing = session->signing();
            // A signature made at an earlier call whose buffer was too short.
            if (const CBuffer* held = signing.heldSignature(SignatureCall::Sign, pData, ulDataLen))
                return deliverSignature(F, *session, *held, pSignature, pulSignatureLen, true);
            if (!signing.inputFits(ulDataLen))
                return refuseInput(F, *session);
            if (!signing.inputValueFits(pData, ulDataLen))
                return refuseInputValue(F, *session);
            return withSigningToken(library, *session, F, [&](PKCS11Token& token) {
                const CK_RV checked = checkInputAgainstKey(F, *session, token, ulDataLen);
                if (checked != CKR_OK)
                    return checked;
                if (pSignature == nullptr)
                    return signatureLength(F, *session, token, pulSignatureLen);
                const CardResult result = signing.sign(*session, token, pData, ulDataLen, CKM_SHA_1);
                const CBuffer* made = signing.madeSignature();
                if (result != CARD_OK || made == nullptr)
                    return signatureFailure(F, result != CARD_OK ? result : CARD_E_BAD_ARGUMENT, token);
                const CK_RV delivered =
                    deliverSignature(F, *session, *made, pSignature, pulSignatureLen, true);
                // Kept for the retry with a larger buffer, which passes the same data.
                if (delivered == CKR_BUFFER_TOO_SMALL)
                    signing.holdFor(pData, ulDataLen);
                return delivered;
            });
        });
}

CK_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    static const FrameOptions options{"C_SignUpdate"};
    static const char* const F = options.name;
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_SignUpdate: Session: %lu., PartLen %lu\n", traced(hSession),
                     traced(ulPartLen));
        },
        [&](PKCS11Library& library) -> CK_RV {
            PKCS11Session* session = nullptr;
            const CK_RV rv = activeSigningSession(library, hSession, F, &session);
            if (rv != CKR_OK)
                return rv;
            if (pPart == nullptr)
                return refuseCall(F, "Parameter invalid.", CKR_ARGUMENTS_BAD);
            // The parts are hashed in software: the card is reached at C_SignFinal only.
            // The key is looked up on the token the slot holds, without the reader.
            PKCS11Slot* slot = frameSlot(library, session->slotId());
            if (slot == nullptr)
                return refuseCall(F, SIGN_LOOKUP_TEXTS.unknownSlot, SIGN_LOOKUP_TEXTS.slotMissing);
            PKCS11Token* token = slot->token();
            if (token == nullptr) {
                session->signing().endSign(*session);
                return refuseCall(F, "No Token found.", CKR_TOKEN_NOT_PRESENT);
            }
            if (session->signing().signUpdate(*session, *token, pPart, ulPartLen) != CARD_OK)
                return refuseCall(F, "Function aborted.", CKR_FUNCTION_CANCELED);
            return static_cast<CK_RV>(CKR_OK);
        });
}

CK_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                            CK_ULONG_PTR pulSignatureLen) {
    static const FrameOptions options{"C_SignFinal"};
    static const char* const F = options.name;
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_SignFinal: Session: %lu., SignatureLen %lu\n", traced(hSession),
                     pulSignatureLen != nullptr ? traced(*pulSignatureLen) : 0UL);
        },
        [&](PKCS11Library& library) -> CK_RV {
            if (pulSignatureLen == nullptr)
                return refuseCall(F, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
            PKCS11Session* session = nullptr;
            const CK_RV rv = activeSigningSession(library, hSession, F, &session);
            if (rv != CKR_OK)
                return rv;
            SessionSigning& signing = session->signing();
            if (const CBuffer* held = signing.heldSignature(SignatureCall::SignFinal, nullptr, 0))
                return deliverSignature(F, *session, *held, pSignature, pulSignatureLen, false);
            return withSigningToken(library, *session, F, [&](PKCS11Token& token) {
                if (pSignature == nullptr)
                    return signatureLength(F, *session, token, pulSignatureLen);
                const CardResult result = signing.signFinal(*session, token);
                // A single-part operation cannot be finished in parts; it stays active
                // and nothing reached the card, so the login is kept.
                if (result == SIGN_NOT_MULTIPART)
                    return refuseCall(F, "Function aborted.", CKR_FUNCTION_CANCELED);
                const CBuffer* made = signing.madeSignature();
                if (result != CARD_OK || made == nullptr)
                    return signatureFailure(F, result != CARD_OK ? result : CARD_E_BAD_ARGUMENT, token);
                return deliverSignature(F, *session, *made, pSignature, pulSignatureLen, false);
            });
        });
}

CK_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    static const FrameOptions options{"C_VerifyInit"};
    static const char* const F = options.name;
    return runInFrame(
        options, [&] { logText("C_VerifyInit started.\n", 4, options.startKind); },
        [&](PKCS11Library& library) -> CK_RV {
            PssParameters pss;
            CK_RV rv = checkMechanism(F, pMechanism, isVerifyMechanism, &pss);
            if (rv != CKR_OK)
                return rv;
            const CK_MECHANISM_TYPE type = pMechanism->mechanism;

            static const SessionLookup lookup{F, "Session handle invalid.", "Session closed.",
                                              "No Slot found.", CKR_DEVICE_REMOVED};
            PKCS11Session* session = nullptr;
            PKCS11Slot* slot = nullptr;
            rv = findSessionSlot(library, hSession, lookup, &session, &slot);
            if (rv != CKR_OK)
                return rv;
            // The slot is neither held nor brought online: the token is the one the
            // last poll left.
            PKCS11Token* token = nullptr;
            rv = slotToken(*slot, "VerifyInit", "No Token found.", &token);
            if (rv != CKR_OK)
                return rv;
            if (!tokenLists(*token, type))
                return refuseCall(F, "Mechanism not allowed.", CKR_MECHANISM_INVALID);

            uint32_t keyHandle = 0;
            PKCS11Object* key = frameObject(*token, hKey, &keyHandle);
            if (key == nullptr)
                return refuseCall("VerifyInit", "Key Handle invalid.", CKR_KEY_HANDLE_INVALID);
            const CK_ATTRIBUTE* verify = key->get(CKA_VERIFY);
            if (verify == nullptr)
                return refuseCall(F, "CKA_VERIFY not found.", CKR_KEY_TYPE_INCONSISTENT);
            if (!isTrue(*verify))
                return refuseCall(F, "CKA_VERIFY not set.", CKR_KEY_TYPE_INCONSISTENT);
            if (session->signing().verifyActive())
                return refuseCall(F, "Operation active.", CKR_OPERATION_ACTIVE);
            session->signing().beginVerify(key, keyHandle, type, pss);
            return CKR_OK;
        });
}

CK_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                         CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    static const FrameOptions options{"C_Verify"};
    static const char* const F = options.name;
    return runInFrame(
        options, [&] { logText("C_Verify started.\n", 4, options.startKind); },
        [&](PKCS11Library& library) -> CK_RV {
            if (pData == nullptr || pSignature == nullptr)
                return refuseCall(F, "Invalid Parameter.", CKR_ARGUMENTS_BAD);
            static const SessionLookup lookup{F, "Session Handle invalid.", "Session closed."};
            PKCS11Session* session = nullptr;
            const CK_RV rv = findOpenSession(library, hSession, lookup, &session);
            if (rv != CKR_OK)
                return rv;
            SessionSigning& signing = session->signing();
            if (!signing.verifyActive())
                return refuseCall(F, "Operation not initialized.", CKR_OPERATION_NOT_INITIALIZED);
            // The operation ends whatever the outcome, also when the check throws.
            struct EndVerify {
                SessionSigning& signing;
                ~EndVerify() { signing.endVerify(); }
            } end{signing};
            PKCS11Slot* slot = frameSlot(library, session->slotId());
            const uint32_t result =
                signing.verify(*session, slot, pData, ulDataLen, pSignature, ulSignatureLen);
            return result == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
        });
}

}  // extern "C"
