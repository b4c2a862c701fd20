/*
 * Gives a private key its fixed attribute set and passes signature, raw RSA and decryption on to
 * the card. Each card operation returns CARD_E_BAD_ARGUMENT when the key has no card. Signing
 * takes two calls: signInit picks the algorithm reference and records the key's application, then
 * sign hands the PIN descriptor, prefix and hash to the card. decryptInit selects the application
 * itself before naming key and decryption reference. PIN cache calls reach the reader only when it
 * is a CPKCS11Reader.
 */
#include "objects/pkcs11_private_key.h"

#include "card/pkcs11_scard.h"
#include "reader/pkcs11_reader.h"
#include "support/trace.h"

PKCS11PrivateKey::PKCS11PrivateKey(const char* label, uint32_t kid, const CFID& file, const CAID& application,
                                   CPKCS11SCard* card, CK_KEY_TYPE type, const PrivateKeyUsage& usage,
                                   const PinDescriptor& pin, const AlgorithmReferences& references)
    : PKCS11Key(kid, file, application, card), m_pin(pin), m_references(references) {
    setULong(CKA_CLASS, CKO_PRIVATE_KEY);
    setBool(CKA_TOKEN, true);
    setBool(CKA_PRIVATE, true);
    setBool(CKA_MODIFIABLE, false);
    setText(CKA_LABEL, label);
    setULong(CKA_KEY_TYPE, type);
    setBool(CKA_DERIVE, false);
    setBool(CKA_DECRYPT, usage.decrypt);
    setBool(CKA_SIGN, usage.sign);
    setBool(CKA_SIGN_RECOVER, usage.signRecover);
    setBool(CKA_UNWRAP, usage.unwrap);
    setBool(CKA_SENSITIVE, true);
    setBool(CKA_SECONDARY_AUTH, true);
    setULong(CKA_AUTH_PIN_FLAGS, 0);
    setBool(CKA_EXTRACTABLE, false);
    setBool(CKA_ALWAYS_SENSITIVE, true);
    setBool(CKA_NEVER_EXTRACTABLE, true);
    // CKA_ID is left unknown, and for RSA so are the exponent and modulus, so that PKCS11Key::get
    // fills them on first request. EC gets the fixed P-256 parameters; other key types get
    // neither.
    setUnknown(CKA_ID);
    if (type == CKK_RSA) {
        setUnknown(CKA_PUBLIC_EXPONENT);
        setUnknown(CKA_MODULUS);
    } else if (type == CKK_EC) {
        set(CKA_EC_PARAMS, P256_EC_PARAMS, sizeof(P256_EC_PARAMS));
    }
    setBool(CKA_LOCAL, false);
}

CardResult PKCS11PrivateKey::selectKey(const char* method) {
    if (card() == nullptr) {
        // `method` is used only to name the caller in the trace.
        logTrace(this, method, "no card.\n", 0, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    // The card skips the SELECT when it is already in the key's application.
    return card()->changeDirectory(application());
}

CardResult PKCS11PrivateKey::signInit(CK_MECHANISM_TYPE mechanism) {
    int index;
    // The digest mechanism selects an index into m_references.ar; for example, CKM_SHA256 gives
    // index 4, so ar[4] is sent to the card.
    switch (mechanism) {
    case CKM_SHA_1: index = AlgorithmReferences::Sha1; break;
    case CKM_MD5: index = AlgorithmReferences::Md5; break;
    case CKM_RIPEMD160: index = AlgorithmReferences::Ripemd160; break;
    case CKM_SHA256: index = AlgorithmReferences::Sha256; break;
    default:
        logTracef(this, "PKCS11PrivateKey::signInit", 0, 0, "mechanism 0x%08lx not supported.\n",
                  static_cast<unsigned long>(mechanism));
        return CARD_E_BAD_ARGUMENT;
    }
    if (card() == nullptr) {
        logTrace(this, "PKCS11PrivateKey::signInit", "no card.\n", 0, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    // The key's application is selected by the signature, inside its transaction.
    card()->setSigningApplication(application());
    return card()->signInit(kid(), m_references.ar[index]);
}

CardResult PKCS11PrivateKey::sign(const CBuffer& prefix, const CBuffer& hash, CBuffer& signature) {
    if (card() == nullptr) return CARD_E_BAD_ARGUMENT;
    logTracef(this, "PKCS11PrivateKey::sign", 4, 0, "hash of %zu bytes.\n", hash.size());
    // sign sets no application; the one recorded by signInit applies.
    return card()->sign(m_pin, prefix, hash, signature);
}

bool PKCS11PrivateKey::signsRaw() const {
    // The key type is checked before the card is asked, so a non-RSA key never reaches
    // signsRawRsa.
    return card() != nullptr && keyType() == CKK_RSA && card()->signsRawRsa(m_pin);
}

CardResult PKCS11PrivateKey::signRaw(const CBuffer& block, CBuffer& signature) {
    if (card() == nullptr)
        return CARD_E_BAD_ARGUMENT;
    logTracef(this, "PKCS11PrivateKey::signRaw", 4, 0, "block of %zu bytes.\n", block.size());
    // Without a signInit before, the application has to be recorded here.
    card()->setSigningApplication(application());
    return card()->signRaw(m_pin, block, signature);
}

CardResult PKCS11PrivateKey::decryptInit() {
    const CardResult selected = selectKey("PKCS11PrivateKey::decryptInit");
    // A failed application select is returned as is, and no decryption command is sent.
    if (selected != CARD_OK) return selected;
    return card()->decryptInit(m_pin, kid(), m_references.ar[AlgorithmReferences::Decryption]);
}

CardResult PKCS11PrivateKey::decrypt(const CBuffer& input, CBuffer& output) {
    if (card() == nullptr) return CARD_E_BAD_ARGUMENT;
    return card()->decrypt(input, output);
}

namespace {

CPKCS11Reader* readerOf(CPKCS11SCard* card) {
    // dynamic_cast gives null for a reader of another class, so the PIN cache calls then do
    // nothing.
    return card == nullptr ? nullptr : dynamic_cast<CPKCS11Reader*>(card->getReader());
}

}  // namespace

void PKCS11PrivateKey::setPINCache(const uint8_t* pin, size_t length) {
    if (CPKCS11Reader* reader = readerOf(card())) reader->setPINCache(pin, length);
}

void PKCS11PrivateKey::clearPINCache() {
    if (CPKCS11Reader* reader = readerOf(card())) reader->clearPINCache();
}
