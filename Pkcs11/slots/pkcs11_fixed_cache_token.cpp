/*
 * Builds the root-store token: write-protected token information, then one cache scan whose counts
 * it keeps.
 */
#include "slots/pkcs11_fixed_cache_token.h"

#include "support/trace.h"

PKCS11FixedCacheToken::PKCS11FixedCacheToken() {
    setTokenInfo("Kolmara Root Store", "Unbekannt", "Unbekannt", CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED,
                 CK_UNAVAILABLE_INFORMATION, CK_UNAVAILABLE_INFORMATION);
    // Counts start at 0, so the labels begin at 00.
    const int found = searchCache(*this, m_added);
    logTracef(this, "ctor", 4, 0, "Certificates found: %i.\n", found);
}

CK_RV PKCS11FixedCacheToken::login(const CK_UTF8CHAR*, CK_ULONG) { return CKR_OK; }
