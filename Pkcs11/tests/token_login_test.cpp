// Login, logout, random numbers and the card check of the smart-card token against
// simulated CardOS and ACOS-ID cards in the in-process reader; the mechanism list.
#include <gtest/gtest.h>

#include <winscard.h>

#include <cctype>

#include "card/card_result.h"
#include "card/card_types.h"
#include "slots/token_mechanisms.h"
#include "slots_test_util.h"
#include "support/automatic_mode.h"
#include "support/buffer.h"
#include "token_test_rig.h"

using namespace tokentest;
namespace d = cardsim::dialect;

namespace {

// The cast is needed because CK_UTF8CHAR is an unsigned byte type; the PIN's length is passed as
// given, with no terminating zero.
CK_RV loginWith(PKCS11SCardToken& token, const std::string& pin) {
    return token.login(reinterpret_cast<const CK_UTF8CHAR*>(pin.data()), pin.size());
}

// Each test gets its own rig built on an ACOS-ID profile; the member is constructed with the
// fixture, which happens before SetUp rewrites the hive to the default values.
class TokenLogin : public ::testing::Test {
protected:
    void SetUp() override { slotsUseMachineValues(""); }
    CardRig rig{cardsim::acosidProfile(pki())};
};

TEST_F(TokenLogin, WrongThenRightPinAndTheCacheHoldsOnlyTheRightOne) {
    PKCS11SCardToken& token = rig.token();
    // Seeding the cache with a value shows that a failed login clears whatever the cache held, not
    // only a PIN it stored itself.
    rig.reader.cachedPin = "stale";
    EXPECT_EQ(loginWith(token, "9999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(rig.reader.cachedPin, "");
    // One wrong PIN drops the card's counter from 3 to 2, and the correct login afterwards
    // restores it to 3.
    EXPECT_EQ(rig.sim.triesLeft(d::ACOSID_CARD_PIN), 2);
    EXPECT_EQ(rig.card->isLoggedin(), 0u);

    EXPECT_EQ(loginWith(token, d::ACOSID_CARD_PIN_DIGITS), CKR_OK);
    EXPECT_EQ(rig.reader.cachedPin, d::ACOSID_CARD_PIN_DIGITS);
    EXPECT_EQ(rig.card->isLoggedin(), 0xFFFFFF03u);
    EXPECT_EQ(rig.sim.triesLeft(d::ACOSID_CARD_PIN), 3);
    // A PIN handed in by the application never opens the PIN dialog, so the request counter stays
    // at zero.
    EXPECT_EQ(rig.reader.pinRequests, 0);
    // The trace has to show the login's start, the failed attempt and the cache being filled, but
    // never the PIN digits followed by a line end.
    const std::string trace = slotsTraceSoFar();
    EXPECT_NE(trace.find("PKCS11SCardToken::login() at"), std::string::npos);
    EXPECT_NE(trace.find("ended (CKR_PIN_INCORRECT)\n"), std::string::npos);
    EXPECT_NE(trace.find("setPINCache.\n"), std::string::npos);
    EXPECT_EQ(trace.find(d::ACOSID_CARD_PIN_DIGITS + "\n"), std::string::npos);

    EXPECT_EQ(token.logout(), CKR_OK);
    EXPECT_EQ(rig.reader.cachedPin, "");
    EXPECT_EQ(rig.card->isLoggedin(), 0u);
}

TEST_F(TokenLogin, EmptyPinWithoutPinPadAsksTheDialogAndCancelFails) {
    PKCS11SCardToken& token = rig.token();
    // The reader reports the dialog as cancelled; the token turns this into CKR_FUNCTION_FAILED
    // and sends nothing to the card.
    rig.reader.pinResult = static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER);
    EXPECT_EQ(token.login(nullptr, 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(rig.reader.pinRequests, 1);
    EXPECT_EQ(rig.reader.cachedPin, "");
    EXPECT_EQ(rig.sim.triesLeft(d::ACOSID_CARD_PIN), 3);  // nothing reached the card

    // The PIN typed in the dialog logs in but is not cached.
    rig.reader.pinResult = CARD_OK;
    rig.reader.pin = d::ACOSID_CARD_PIN_DIGITS;
    const std::string empty;
    // A non-null pointer with length 0 is handled like a null pointer: the dialog is asked again,
    // which makes two requests, and its PIN is not cached.
    EXPECT_EQ(token.login(reinterpret_cast<const CK_UTF8CHAR*>(empty.data()), 0), CKR_OK);
    EXPECT_EQ(rig.reader.pinRequests, 2);
    EXPECT_EQ(rig.reader.cachedPin, "");
    EXPECT_EQ(rig.card->isLoggedin(), 0xFFFFFF03u);
}

TEST_F(TokenLogin, PinPadTakesThePinAndAWrongOneIsIncorrect) {
    // pinPad is set before the token is built with true, so the token sees a PIN-pad reader; the
    // rig's reader then uses `pin` for the verification itself.
    rig.reader.pinPad = true;
    PKCS11SCardToken& token = rig.token(true);
    rig.reader.pin = "0000";
    EXPECT_EQ(token.login(nullptr, 0), CKR_PIN_INCORRECT);
    rig.reader.pin = d::ACOSID_CARD_PIN_DIGITS;
    EXPECT_EQ(token.login(nullptr, 0), CKR_OK);
    EXPECT_EQ(rig.reader.pinRequests, 0);
    // Both attempts went through the reader's own verification, two calls in all, and neither one
    // asked the dialog.
    EXPECT_EQ(rig.reader.verifications, 2);
    EXPECT_EQ(rig.reader.cachedPin, "");
}

TEST_F(TokenLogin, PinsRefusedBeforeAnyCommandAndBlockedPin) {
    PKCS11SCardToken& token = rig.token();
    // A non-digit, a 15-digit PIN, a huge buffer and a length of ~0 are each refused. The
    // unchanged counter of 3 afterwards shows that no command reached the card.
    EXPECT_EQ(loginWith(token, "12a4"), CKR_PIN_INVALID);
    EXPECT_EQ(loginWith(token, "123456789012345"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(loginWith(token, std::string(100000, '1')), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(token.login(reinterpret_cast<const CK_UTF8CHAR*>("1234"), ~CK_ULONG{0}), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(rig.sim.triesLeft(d::ACOSID_CARD_PIN), 3);
    // Three wrong PINs use up the three tries, so even the correct PIN then gets CKR_PIN_LOCKED
    // and the cache stays empty.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(loginWith(token, "9999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(loginWith(token, d::ACOSID_CARD_PIN_DIGITS), CKR_PIN_LOCKED);
    EXPECT_EQ(rig.reader.cachedPin, "");
}

TEST_F(TokenLogin, RemovedCardIsADeviceError) {
    PKCS11SCardToken& token = rig.token();
    // The card is removed after the token exists, so the login reaches a missing card and ends as
    // a device error.
    rig.sim.remove();
    EXPECT_EQ(loginWith(token, d::ACOSID_CARD_PIN_DIGITS), CKR_DEVICE_ERROR);
    EXPECT_EQ(rig.reader.cachedPin, "");
}

// A 20-byte request needs three challenges (8 + 8 + 4 bytes), 8 bytes need one and 16 need two;
// the 5-byte and 0-byte requests are refused with CARD_E_BAD_ARGUMENT, send no challenge and leave
// the buffer empty.
TEST_F(TokenLogin, RandomBytesComeFromEightByteChallenges) {
    PKCS11SCardToken& token = rig.token();
    struct Case {
        size_t wanted;
        uint32_t result;
        size_t got, challenges;
    } cases[] = {{20, 0, 20, 3}, {8, 0, 8, 1}, {16, 0, 16, 2}, {5, CARD_E_BAD_ARGUMENT, 0, 0},
                 {0, CARD_E_BAD_ARGUMENT, 0, 0}};
    for (const Case& c : cases) {
        rig.sim.clearLog();
        CBuffer buffer(std::vector<uint8_t>(c.wanted, 0xAA));
        EXPECT_EQ(token.generateRandom(buffer), c.result) << c.wanted;
        EXPECT_EQ(buffer.size(), c.got) << c.wanted;
        size_t challenges = 0;
        // Counts the logged commands whose hex begins with the challenge header 00840000.
        for (const auto& entry : rig.sim.log()) challenges += entry.command.rfind("00840000", 0) == 0;
        EXPECT_EQ(challenges, c.challenges) << c.wanted;
        // Each byte comes from its challenge: 8 bytes of the first answer, 8 of the next...
        const auto log = rig.sim.log();
        std::string got = buffer.toHex();
        // The buffer's hex is upper-cased before it is compared with the simulator's logged
        // responses.
        for (char& ch : got) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (size_t i = 0; i < c.got; ++i)
            EXPECT_EQ(got.substr(2 * i, 2), log.at(i / 8).response.substr(2 * (i % 8), 2)) << c.wanted << " " << i;
    }
    // A card that stops answering ends the loop with its result and what came so far.
    CBuffer buffer(std::vector<uint8_t>(24, 0));
    // The card disappears during the second command, so only the first challenge's 8 bytes arrive;
    // the buffer shrinks to them and the result is non-zero.
    rig.sim.injectFault({.kind = cardsim::FaultKind::RemovedDuring, .nth = 2});
    EXPECT_NE(token.generateRandom(buffer), 0u);
    EXPECT_EQ(buffer.size(), 8u);
}

TEST_F(TokenLogin, IsCardComparesTheSerialOfTheTokensCard) {
    PKCS11SCardToken& token = rig.token();
    // With nullptr the token checks its own card: 0 while that card is present, TOKEN_NOT_PRESENT
    // once it is removed. A card with another serial is always TOKEN_NOT_PRESENT.
    EXPECT_EQ(token.isCard(nullptr), 0u);
    EXPECT_EQ(token.isCard(rig.card.get()), 0u);
    CardRig other(cardsim::cardosProfile(pki()));
    EXPECT_EQ(token.isCard(other.card.get()), TOKEN_NOT_PRESENT);
    rig.sim.remove();
    EXPECT_EQ(token.isCard(nullptr), TOKEN_NOT_PRESENT);
}

// Builds a bare token (the local class only supplies getSize) and lets addCardMechanisms fill it.
// The mechanisms are then read by index until mechanism() returns false, so the vector keeps the
// order in which they were added.
std::vector<CK_MECHANISM_TYPE> mechanisms(int32_t type, int32_t subType, bool automatic, bool signatureVisible) {
    class Plain : public PKCS11Token {
    public:
        size_t getSize() const override { return sizeof(*this); }
    } token;
    addCardMechanisms(token, type, subType, automatic, signatureVisible);
    std::vector<CK_MECHANISM_TYPE> out;
    TokenMechanism m;
    for (size_t i = 0; token.mechanism(i, &m); ++i) out.push_back(m.type);
    return out;
}

// The lists are compared in full and in order. Only COS and QRT with both switches on add step5;
// EPA lists the ECDSA pair only when the signature is visible; ECA subtype 2 has no RSA block;
// ACOS-ID gives the same list either way.
TEST(TokenMechanisms, ListOrderPerCardType) {
    using V = std::vector<CK_MECHANISM_TYPE>;
    const V step3 = {CKM_RIPEMD160, CKM_SHA_1, CKM_RC2_KEY_GEN, CKM_RC2_CBC_PAD, CKM_DES_KEY_GEN, CKM_DES_CBC_PAD,
                     CKM_DES2_KEY_GEN};
    const V step4 = {CKM_DES3_KEY_GEN, CKM_DES3_CBC_PAD, CKM_SHA256, CKM_DES3_CBC};
    const V step5 = {CKM_DES_CBC, CKM_RC2_CBC, CKM_MD5};
    // Concatenates the blocks in the order given, so a mechanism in the wrong position fails the
    // comparison.
    auto join = [](std::initializer_list<V> parts) {
        V out;
        for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // No key-pair generation anywhere (C_GenerateKeyPair is not supported); the raw RSA
    // mechanisms only where the card applies the key raw (ACOS-ID).
    const V acosRsa = {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_RSA_PKCS_PSS, CKM_SHA384, CKM_SHA512};
    const V rsa = {CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS};
    EXPECT_EQ(mechanisms(TESMAR_ACOSID, 1, false, false), join({acosRsa, step4, {CKM_ECDSA}}));
    EXPECT_EQ(mechanisms(TESMAR_ACOSID, 1, true, true), join({acosRsa, step4, {CKM_ECDSA}}));
    EXPECT_EQ(mechanisms(TESMAR_COS, 0, false, false),
              join({rsa, step3, step4, {CKM_ECDSA, CKM_ECDSA_SHA1}}));
    EXPECT_EQ(mechanisms(TESMAR_COS, 0, true, true),
              join({rsa, step3, step4, step5, {CKM_ECDSA, CKM_ECDSA_SHA1}}));
    EXPECT_EQ(mechanisms(TESMAR_ECA, 2, false, false), join({step3, step4, {CKM_ECDSA, CKM_ECDSA_SHA1}}));
    EXPECT_EQ(mechanisms(TESMAR_ECA, 3, false, false),
              join({rsa, step3, step4, {CKM_ECDSA, CKM_ECDSA_SHA1}}));
    EXPECT_EQ(mechanisms(TESMAR_EPA, 1, false, false), join({rsa, step3, step4}));
    EXPECT_EQ(mechanisms(TESMAR_EPA, 1, false, true), join({rsa, step3, step4, {CKM_ECDSA, CKM_ECDSA_SHA1}}));
    EXPECT_EQ(mechanisms(TESMAR_QRT, 0, true, true), join({rsa, step3, step4, step5}));
}

TEST(TokenMechanisms, InformationFromTheTable) {
    const CK_FLAGS signVerify = CKF_HW | CKF_SIGN | CKF_VERIFY;
    struct Case {
        CK_MECHANISM_TYPE type;
        CK_ULONG minimum, maximum;
        CK_FLAGS flags;
    } cases[] = {
        {CKM_RSA_PKCS, 512, 2048, 0x62B01},
        {CKM_SHA1_RSA_PKCS, 512, 2048, 0x2801},
        {CKM_RSA_X_509, 512, 2048, signVerify},
        {CKM_RSA_PKCS_PSS, 512, 2048, signVerify},
        {CKM_DES3_CBC, 112, 168, 0x300},
        {CKM_RC2_KEY_GEN, 0, 1024, 0x8000},
        // The card's EC keys are on P-256; signed on the card, verified in software.
        {CKM_ECDSA, 256, 256, signVerify},
        {CKM_ECDSA_SHA1, 256, 256, signVerify},
        // Digests take no key.
        {CKM_MD5, 0, 0, CKF_DIGEST},
        {CKM_RIPEMD160, 0, 0, CKF_DIGEST},
        {CKM_SHA_1, 0, 0, CKF_DIGEST},
        {CKM_SHA256, 0, 0, CKF_DIGEST},
        {CKM_SHA384, 0, 0, CKF_DIGEST},
        {CKM_SHA512, 0, 0, CKF_DIGEST},
    };
    for (const Case& c : cases) {
        // mechanismInfo reads only the static table, so no token or card is needed for these rows.
        const CK_MECHANISM_INFO info = mechanismInfo(c.type);
        EXPECT_EQ(info.ulMinKeySize, c.minimum) << c.type;
        EXPECT_EQ(info.ulMaxKeySize, c.maximum) << c.type;
        EXPECT_EQ(info.flags, c.flags) << c.type;
    }
    // Every mechanism some token lists has its row: none answers the 0xFFFFFFFF of a
    // type the table does not know.
    const struct {
        int32_t type, subType;
    } cards[] = {{TESMAR_ACOSID, 1}, {TESMAR_COS, 0}, {TESMAR_ECA, 2},
                 {TESMAR_ECA, 3},    {TESMAR_EPA, 1}, {TESMAR_QRT, 0}};
    for (const auto& card : cards) {
        // Each card is listed with both switches on, and every mechanism any of those lists
        // contains is checked for a table row.
        for (CK_MECHANISM_TYPE type : mechanisms(card.type, card.subType, true, true)) {
            const CK_MECHANISM_INFO info = mechanismInfo(type);
            EXPECT_NE(info.flags, 0xFFFFFFFFu) << card.type << ": " << type;
            EXPECT_NE(info.ulMaxKeySize, 0xFFFFFFFFu) << card.type << ": " << type;
        }
    }
}

TEST(TokenMechanisms, TokenBuildsItsListFromItsCard) {
    slotsUseMachineValues("");
    // Clearing the automatic-mode cache makes the token read that setting from the hive just
    // rewritten, so the expected list is the one with both switches off.
    resetAutomaticModeCache();
    CardRig rig(cardsim::cardosProfile(pki()));
    PKCS11SCardToken& token = rig.token();
    const auto expected = mechanisms(TESMAR_COS, 0, false, false);
    ASSERT_EQ(token.mechanismCount(), expected.size());
    TokenMechanism m;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(token.mechanism(i, &m));
        EXPECT_EQ(m.type, expected[i]) << i;
    }
}

}  // namespace
