// PKCS11PublicKey: the public half of a key pair on the card. Hidden keys (not visible)
// carry a vendor class so that standard searches do not find them.
#pragma once

#include "objects/pkcs11_key.h"

constexpr CK_OBJECT_CLASS CKO_HIDDEN_PUBLIC_KEY = 0x80000002UL;

struct KeyUsage {
    bool encrypt = false, verify = false, verifyRecover = false, wrap = false;
};

class PKCS11PublicKey : public PKCS11Key {
public:
    PKCS11PublicKey(const char* label, uint32_t kid, const CFID& file, const CAID& application, CPKCS11SCard* card,
                    CK_KEY_TYPE type, const KeyUsage& usage, bool visible);
    size_t getSize() const override { return sizeof(*this); }
};
