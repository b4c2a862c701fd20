// The smart-card token's login through a real pcscd with the virtual reader: a PIN typed
// by the application, a PIN from the software dialog (scripted presenter) and a PIN
// typed on the PIN pad. Only a PIN from the application fills the reader's PIN cache,
// and the cache serves card PINs (kind 2) only; no PIN reaches the trace or the APDU log.
#include <gtest/gtest.h>
#include <string>

#include "cardtypes_live_rig.h"
#include "platform/window_script.h"
#include "slots/pkcs11_scard_token.h"

namespace {

using live::Dialect;
using live::LiveCard;

CK_RV loginWith(PKCS11SCardToken& token, const std::string& pin) {
    return token.login(reinterpret_cast<const CK_UTF8CHAR*>(pin.data()), pin.size());
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class LiveTokenLogin : public ::testing::TestWithParam<Dialect> {
  protected:
    void TearDown() override { live::clearDialogScript(); }
    void script(const LiveCard& live, const std::string& text) { live::useDialogScript(live, text); }
    // Neither the digits nor their format-2 block in the trace or the card's APDU log.
    static void expectNoPin(LiveCard& live, const std::string& digits) {
        const std::string block = "2" + std::to_string(digits.size()) + digits;
        EXPECT_FALSE(contains(live::lower(live.bed().apduLog()), block)) << digits;
        EXPECT_FALSE(contains(live::lower(live.trace()), block)) << digits;
    }
};

TEST_P(LiveTokenLogin, TypedPinFillsTheCacheForTheCardPinOnly) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    ASSERT_NE(live.card(), nullptr);
    PKCS11SCardToken token(live.card(), false);
    CPKCS11Reader* reader = live.reader();

    EXPECT_EQ(loginWith(token, "9999"), CKR_PIN_INCORRECT);
    EXPECT_FALSE(reader->hasCachedPin());
    ASSERT_EQ(loginWith(token, dialect.cardDigits), CKR_OK);
    EXPECT_TRUE(reader->hasCachedPin());

    // A card PIN prompt takes the cached PIN without a dialog; the script would cancel.
    script(live, "dialog 106\npress 2\nmsgbox\nresult 1\n");
    std::string value;
    EXPECT_EQ(reader->getSoftwarePin(dialect.cardPin, value), CARD_OK);
    EXPECT_EQ(value, dialect.cardDigits);
    EXPECT_FALSE(contains(platform::dialogScriptRecord(), "DIALOG 106")) << platform::dialogScriptRecord();
    // A signature PIN prompt asks the card holder again.
    value.clear();
    EXPECT_NE(reader->getSoftwarePin(dialect.signaturePin, value), CARD_OK);
    EXPECT_TRUE(value.empty());

    EXPECT_EQ(token.logout(), CKR_OK);
    EXPECT_FALSE(reader->hasCachedPin());
    EXPECT_EQ(live.card()->isLoggedin(), 0u);
    expectNoPin(live, dialect.cardDigits);
}

TEST_P(LiveTokenLogin, DialogPinLogsInWithoutCachingAndCancelFails) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    ASSERT_NE(live.card(), nullptr);
    PKCS11SCardToken token(live.card(), false);
    CPKCS11Reader* reader = live.reader();

    script(live, "dialog 106\npress 2\nmsgbox\nresult 1\n");
    EXPECT_EQ(token.login(nullptr, 0), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(reader->hasCachedPin());
    EXPECT_TRUE(contains(platform::dialogScriptRecord(), "106")) << platform::dialogScriptRecord();

    script(live, "dialog 106\ntype 1010 " + dialect.cardDigits + "\npress 1\n");
    ASSERT_EQ(token.login(nullptr, 0), CKR_OK);
    EXPECT_FALSE(reader->hasCachedPin());
    EXPECT_EQ(live.card()->isLoggedin(), static_cast<uint32_t>(0xFFFFFF00u | dialect.cardPin.reference()));
    expectNoPin(live, dialect.cardDigits);
}

TEST_P(LiveTokenLogin, PinPadLogsInWithoutCaching) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name, "0000E");
    ASSERT_NE(live.card(), nullptr);
    ASSERT_TRUE(live.reader()->isVerifySecure());
    PKCS11SCardToken token(live.card(), true);
    // A PIN pad reader keeps the protected authentication path beside the login flags.
    EXPECT_EQ(token.tokenInfo().flags, 0xD01u | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED);

    EXPECT_EQ(token.login(nullptr, 0), CKR_PIN_INCORRECT);
    live.bed().pinpad(0, dialect.cardDigits + "E");
    ASSERT_EQ(token.login(nullptr, 0), CKR_OK);
    EXPECT_FALSE(live.reader()->hasCachedPin());
    EXPECT_EQ(live.card()->isLoggedin(), static_cast<uint32_t>(0xFFFFFF00u | dialect.cardPin.reference()));
    expectNoPin(live, dialect.cardDigits);
}

INSTANTIATE_TEST_SUITE_P(Dialects, LiveTokenLogin, ::testing::ValuesIn(live::DIALECTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
