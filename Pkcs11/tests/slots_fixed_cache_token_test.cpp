// The fixed cache token: its token information, its login without PIN, no mechanisms.
#include "slots/pkcs11_fixed_cache_token.h"

#include <gtest/gtest.h>

#include <string>

#include "slots_test_util.h"

namespace {

// PKCS#11 text fields are fixed-width and blank-padded, not NUL-terminated, so the full width is
// copied, trailing spaces included.
std::string text(const CK_UTF8CHAR* field, size_t size) { return std::string(reinterpret_cast<const char*>(field), size); }

TEST(FixedCacheToken, TokenInformation) {
    // Empty machine values, so the token has no InstallDir and its information does not depend on
    // a cache folder.
    slotsUseMachineValues("");
    PKCS11FixedCacheToken token;
    const CK_TOKEN_INFO& info = token.tokenInfo();
    EXPECT_EQ(text(info.label, 32), "Kolmara Root Store              ");
    EXPECT_EQ(text(info.manufacturerID, 32), "Kolmara                         ");
    EXPECT_EQ(text(info.model, 16), "Unbekannt       ");
    EXPECT_EQ(text(info.serialNumber, 16), "Unbekannt       ");
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(0x402));
    EXPECT_EQ(info.ulMaxSessionCount, 0u);
    EXPECT_EQ(info.ulSessionCount, 0u);
    EXPECT_EQ(info.ulMaxRwSessionCount, 0u);
    EXPECT_EQ(info.ulRwSessionCount, 0u);
    // Every PIN length and memory figure is reported as CK_UNAVAILABLE_INFORMATION.
    for (CK_ULONG value : {info.ulMaxPinLen, info.ulMinPinLen, info.ulTotalPublicMemory, info.ulFreePublicMemory,
                           info.ulTotalPrivateMemory, info.ulFreePrivateMemory})
        EXPECT_EQ(value, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 0);
    EXPECT_EQ(info.firmwareVersion.major, 1);
    EXPECT_EQ(info.firmwareVersion.minor, 0);
    // The UTC time field is left as 16 blanks.
    EXPECT_EQ(text(info.utcTime, 16), std::string(16, ' '));
}

// Login succeeds with no PIN and with any PIN, and the token offers no mechanisms.
TEST(FixedCacheToken, LoginWithoutPinAndNoMechanismsNoCard) {
    slotsUseMachineValues("");
    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.login(nullptr, 0), static_cast<CK_RV>(CKR_OK));
    const CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    EXPECT_EQ(token.login(pin, sizeof(pin)), static_cast<CK_RV>(CKR_OK));
    EXPECT_EQ(token.mechanismCount(), 0u);
    EXPECT_EQ(token.isCard(nullptr), 0x80100069u);
}

// Without InstallDir the scan finds nothing: both counters stay 0, the first next() after reset()
// already returns a null object, and the trace still reports zero certificates.
TEST(FixedCacheToken, WithoutInstallDirItHasNoObjects) {
    slotsUseMachineValues("");
    PKCS11FixedCacheToken token;
    EXPECT_EQ(token.objectCount(), 0u);
    EXPECT_EQ(token.rootsAdded(), 0u);
    EXPECT_EQ(token.casAdded(), 0u);
    token.reset();
    EXPECT_EQ(token.next().object, nullptr);
    EXPECT_NE(slotsTraceSoFar().find("Certificates found: 0.\n"), std::string::npos);
}

}  // namespace
