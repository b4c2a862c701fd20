#include "slots/token_mechanisms.h"

#include "card/card_types.h"
#include "slots/pkcs11_token.h"

namespace {

constexpr CK_ULONG NONE = 0xFFFFFFFFUL;
// Signed on the card, verified in software.
constexpr CK_FLAGS SIGN_VERIFY = CKF_HW | CKF_SIGN | CKF_VERIFY;
// The card's EC keys are on P-256.
constexpr CK_ULONG EC_KEY_BITS = 256;

struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_ULONG minimum, maximum;
    CK_FLAGS flags;
};

// No key-pair generation: the keys are made when the card is personalised, and
// C_GenerateKeyPair is not supported. Digests take no key: key sizes 0.
const MechanismRow MECHANISM_TABLE[] = {
    {CKM_RSA_PKCS, 512, 2048, 0x62B01},
    {CKM_SHA1_RSA_PKCS, 512, 2048, 0x2801},
    {CKM_RSA_X_509, 512, 2048, SIGN_VERIFY},
    {CKM_RSA_PKCS_PSS, 512, 2048, SIGN_VERIFY},
    {CKM_ECDSA, EC_KEY_BITS, EC_KEY_BITS, SIGN_VERIFY},
    {CKM_ECDSA_SHA1, EC_KEY_BITS, EC_KEY_BITS, SIGN_VERIFY},
    {CKM_RC2_KEY_GEN, 0, 1024, 0x8000},
    {CKM_RC2_CBC, 0, 1024, 0x300},
    {CKM_RC2_CBC_PAD, 0, 1024, 0x300},
    {CKM_DES_KEY_GEN, 56, 56, 0x8000},
    {CKM_DES2_KEY_GEN, 112, 112, 0x8000},
    {CKM_DES3_KEY_GEN, 168, 168, 0x8000},
    {CKM_DES_CBC, 56, 56, 0x300},
    {CKM_DES_CBC_PAD, 56, 56, 0x300},
    {CKM_DES3_CBC, 112, 168, 0x300},
    {CKM_DES3_CBC_PAD, 112, 168, 0x300},
    {CKM_MD5, 0, 0, CKF_DIGEST},
    {CKM_RIPEMD160, 0, 0, CKF_DIGEST},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
    {CKM_SHA384, 0, 0, CKF_DIGEST},
    {CKM_SHA512, 0, 0, CKF_DIGEST},
};

}  // namespace

CK_MECHANISM_INFO mechanismInfo(CK_MECHANISM_TYPE type) {
    for (const MechanismRow& row : MECHANISM_TABLE)
        if (row.type == type) return CK_MECHANISM_INFO{row.minimum, row.maximum, row.flags};
    return CK_MECHANISM_INFO{NONE, NONE, NONE};
}

void addCardMechanisms(PKCS11Token& token, int32_t cardType, int32_t subType, bool automaticMode,
                       bool signatureObjectsVisible) {
    auto add = [&token](CK_MECHANISM_TYPE type) { token.addMechanism(type, mechanismInfo(type)); };
    const bool acosId = cardType == TESMAR_ACOSID;

    const bool rsaSigning = !(cardType == TESMAR_ECA && subType == ECA_SUBTYPE_FIRST_ATR);
    if (rsaSigning) add(CKM_RSA_PKCS);
    // ACOS-ID cards apply their card-PIN RSA key raw to a block the module forms: plain
    // (X.509) and PSS-encoded. The other card types pad on the card and offer neither.
    if (rsaSigning && acosId) {
        add(CKM_RSA_X_509);
        add(CKM_RSA_PKCS_PSS);
        add(CKM_SHA384);
        add(CKM_SHA512);
    } else {
        if (rsaSigning) add(CKM_SHA1_RSA_PKCS);
        for (CK_MECHANISM_TYPE type : {CKM_RIPEMD160, CKM_SHA_1, CKM_RC2_KEY_GEN, CKM_RC2_CBC_PAD, CKM_DES_KEY_GEN,
                                       CKM_DES_CBC_PAD, CKM_DES2_KEY_GEN})
            add(type);
    }
    for (CK_MECHANISM_TYPE type : {CKM_DES3_KEY_GEN, CKM_DES3_CBC_PAD, CKM_SHA256, CKM_DES3_CBC}) add(type);
    if (automaticMode && !acosId)
        for (CK_MECHANISM_TYPE type : {CKM_DES_CBC, CKM_RC2_CBC, CKM_MD5}) add(type);
    const bool ecdsa = cardType == TESMAR_ECA || cardType == TESMAR_COS || acosId ||
                       (cardType == TESMAR_EPA && signatureObjectsVisible);
    if (ecdsa) {
        add(CKM_ECDSA);
        if (!acosId) add(CKM_ECDSA_SHA1);
    }
}
