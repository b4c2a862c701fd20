// PKCS11FixedCacheToken: the token of the fixed slot. It has no card; at construction
// it publishes the certificates of the local certificate cache folder (roots and CAs),
// with an NSS trust record for each root. Its objects do not change afterwards.
#pragma once

#include <cstdint>

#include "slots/certificate_cache_scan.h"
#include "slots/pkcs11_token.h"

class PKCS11FixedCacheToken : public PKCS11Token {
public:
    // Fills the token information and scans the cache folder once.
    PKCS11FixedCacheToken();
    size_t getSize() const override { return sizeof(*this); }

    // There is no PIN: the login always succeeds.
    CK_RV login(const CK_UTF8CHAR* pin, CK_ULONG pinLength) override;

    uint32_t rootsAdded() const { return m_added.roots; }
    uint32_t casAdded() const { return m_added.cas; }

private:
    CacheScanCounters m_added;
};
