#include "slots/pkcs11_fixed_cache_token.h"

#include "support/trace.h"

PKCS11FixedCacheToken::PKCS11FixedCacheToken() {
    CK_TOKEN_INFO& info = mutableTokenInfo();
    padTokenText(info.label, sizeof(info.label), "Kolmara Root Store");
    padTokenText(info.manufacturerID, sizeof(info.manufacturerID), "Kolmara");
    padTokenText(info.model, sizeof(info.model), "Unbekannt");
    padTokenText(info.serialNumber, sizeof(info.serialNumber), "Unbekannt");
    info.flags = CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED;
    info.ulMaxPinLen = CK_UNAVAILABLE_INFORMATION;
    info.ulMinPinLen = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = {1, 0};
    info.firmwareVersion = {1, 0};
    padTokenText(info.utcTime, sizeof(info.utcTime), "");
    const int found = searchCache(*this, m_added);
    logTracef(this, "ctor", 4, 0, "Certificates found: %i.\n", found);
}

CK_RV PKCS11FixedCacheToken::login(const CK_UTF8CHAR*, CK_ULONG) { return CKR_OK; }
