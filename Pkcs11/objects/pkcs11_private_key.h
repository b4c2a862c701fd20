// PKCS11PrivateKey: the private half of a key pair on the card. Carries the key's PIN
// descriptor and algorithm references, and runs signature and decryption through the
// card class of its card.
#pragma once

#include "card/card_result.h"
#include "card/pin_descriptor.h"
#include "objects/pkcs11_key.h"

struct PrivateKeyUsage {
    bool decrypt = false, sign = false, signRecover = false, unwrap = false;
};

// The key's algorithm references, in this order.
struct AlgorithmReferences {
    enum Index : int { Sha1 = 0, Md5 = 1, Ripemd160 = 2, Decryption = 3, Sha256 = 4 };
    uint32_t ar[5] = {};
};

class PKCS11PrivateKey : public PKCS11Key {
public:
    PKCS11PrivateKey(const char* label, uint32_t kid, const CFID& file, const CAID& application, CPKCS11SCard* card,
                     CK_KEY_TYPE type, const PrivateKeyUsage& usage, const PinDescriptor& pin,
                     const AlgorithmReferences& references);
    size_t getSize() const override { return sizeof(*this); }

    // Picks the algorithm reference of the digest `mechanism` (CARD_E_BAD_ARGUMENT for any
    // other, before any card command), selects the key's application and lets the card
    // store key and algorithm.
    CardResult signInit(CK_MECHANISM_TYPE mechanism);
    // The card signs `hash` (with the DigestInfo `prefix` where it needs one), asking for
    // the PIN as the key's descriptor requires.
    CardResult sign(const CBuffer& prefix, const CBuffer& hash, CBuffer& signature);
    // Whether the card computes raw RSA with this key (an RSA key whose card says so).
    bool signsRaw() const;
    // The card applies the raw key to `block` (as long as the modulus), asking for the
    // PIN as the key's descriptor requires; no signInit before.
    CardResult signRaw(const CBuffer& block, CBuffer& signature);
    CardResult decryptInit();
    CardResult decrypt(const CBuffer& input, CBuffer& output);

    // Changes the key's PIN inside one card transaction. The old and new PIN are asked for
    // in the reader's dialog when `forceSoftwarePin` is set or the reader has no keypad;
    // otherwise they are typed on the keypad. Gives a Cryptoki code.
    CK_RV changePIN(bool allowed, bool secure, bool usePuk, bool forceSoftwarePin);
    // Unblocks the key's PIN with the PUK (and a new PIN, unless the descriptor unblocks
    // with the PUK alone), asked for in the PUK dialog. A wrong or blocked PUK is shown in
    // a message box. Gives a Cryptoki code.
    CK_RV unblockPIN();

    // The PIN cache of the card's reader (the token's login fills it, its logout empties
    // it); nothing for a card without such a reader.
    void setPINCache(const uint8_t* pin, size_t length);
    void clearPINCache();

    const PinDescriptor& pin() const { return m_pin; }
    const AlgorithmReferences& references() const { return m_references; }

private:
    CardResult selectKey(const char* method);

    PinDescriptor m_pin;
    AlgorithmReferences m_references;
};
