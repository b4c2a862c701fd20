// CardOS and ACOS-ID cards in a virtual reader of a real pcscd, reached through the
// module's reader factory: card number, serial check, key lengths and PIN status read
// through the card object; PIN verification, change and unblock through the reader's
// PIN routes (a PIN given by the caller goes to the card); no PIN or PUK block in the
// module's trace or in the card's command log.
#include <winscard.h>

#include "cardtypes_live_rig.h"

namespace {

using namespace live;

class LivePinTest : public ::testing::TestWithParam<Dialect> {};

TEST_P(LivePinTest, CardNumberSerialKeyLengthsAndIdentity) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getType(), dialect.type);
    EXPECT_EQ(card->getSubType(), dialect.subType);
    EXPECT_EQ(card->getCardNumber(), CBuffer(dialect.cardNumber).toHex());
    if (dialect.type == TESMAR_COS) {
        EXPECT_EQ(card->serial().bytes(), d::CARDOS_SERIAL);
    } else {
        EXPECT_FALSE(card->serial().empty());
    }
    uint32_t length = 0;
    EXPECT_EQ(card->getKeyLength(cos_card::sicSig(), d::SIGNATURE_KEY, length), CARD_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(card->getKeyLength(cos_card::gewSig(), d::ENCRYPTION_KEY, length), CARD_OK);
    EXPECT_EQ(length, 256u);

    // The same card answers the identity check, also after the reader re-checked it.
    EXPECT_EQ(card->is(), CARD_OK);
    EXPECT_EQ(live.reader()->connect(nullptr), CARD_OK);
    EXPECT_EQ(live.reader()->getCard(), card);
    EXPECT_EQ(card->is(), CARD_OK);
    // Taken out: the card object no longer stands for a card in the reader.
    live.bed().remove(0);
    EXPECT_EQ(card->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
}

// The token records the application as login state after a verification; the identity
// check that every poll runs must leave the card in that application, since
// changeDirectory then skips its SELECT: its files stay readable and the card PIN
// signature needs no new verification.
TEST_P(LivePinTest, TheIdentityCheckKeepsTheLoggedInApplication) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
    ASSERT_EQ(card->performVerification(dialect.cardPin, dialect.cardDigits), CARD_OK);
    card->setLoginState(dialect.cardPin.reference(), cos_card::gewSig(), CFID());
    ASSERT_EQ(card->is(), CARD_OK);
    PkeyPtr rsaKey = publicKeyOf(live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT));
    ASSERT_TRUE(rsaKey);
    ASSERT_EQ(card->is(), CARD_OK);
    const Bytes hash = digest(EVP_sha256(), randomBytes(20));
    CBuffer signature;
    ASSERT_EQ(card->signInit(0xFFFFFF02u, 0x02), CARD_OK);
    live.setMachine(autoPinValues("0000"));  // a PIN the card would refuse: it must not be sent
    ASSERT_EQ(card->sign(dialect.cardPin, bufferOf(SHA256_PREFIX), CBuffer(hash), signature), CARD_OK);
    EXPECT_TRUE(rsaValid(rsaKey.get(), EVP_sha256(), hash, signature));
    EXPECT_EQ(card->isLoggedin(), static_cast<uint32_t>(dialect.cardPin.reference()));
}

// The card number file gives a broken answer while the reader connects (READ BINARY cut
// short, no valid status word): the card object is built with an empty card number and
// reads it from the card on the next request. The serial read behind it still works.
TEST_P(LivePinTest, CardNumberNotReadAtConnectIsReadOnTheNextRequest) {
    const Dialect& dialect = GetParam();
    // The third command of the connect: SELECT MF, SELECT EF D001 (with its FCI), READ BINARY.
    LiveCard live(dialect.name, "", [](LiveTestbed& bed) { bed.fault(0, "truncated", 3, 3); });
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getType(), dialect.type);
    EXPECT_FALSE(card->serial().empty());
    auto cardNumberReads = [&] {
        const std::string log = lower(live.bed().apduLog());
        size_t count = 0;
        for (size_t at = log.find("> 00b0000008"); at != std::string::npos; at = log.find("> 00b0000008", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(cardNumberReads(), 1u);
    EXPECT_EQ(card->getCardNumber(), CBuffer(dialect.cardNumber).toHex());
    EXPECT_EQ(cardNumberReads(), 2u);
    EXPECT_EQ(card->getCardNumber(), CBuffer(dialect.cardNumber).toHex());
    EXPECT_EQ(cardNumberReads(), 2u);  // kept once read
    EXPECT_EQ(card->is(), CARD_OK);
}

TEST_P(LivePinTest, ChangeBlockUnblockAndStatusThroughTheReader) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    const PinDescriptor& cardPin = dialect.cardPin;
    const std::string newPin = "8642";
    auto status = [&](const char* name) {
        uint8_t byte = 0xEE;
        uint32_t length = 1;
        EXPECT_EQ(card->getAttribute(name, &byte, &length), CARD_OK) << name;
        EXPECT_EQ(length, 1u);
        return int(byte);
    };
    EXPECT_EQ(status("GewSig/PIN-Status"), 3);
    EXPECT_EQ(status("SicSig/PIN-Status"), 3);

    // Verification with a given PIN goes through the reader to the card; a wrong PIN
    // comes back from the reader as SCARD_W_WRONG_CHV and costs a try.
    EXPECT_EQ(card->performVerification(cardPin, "0000"), static_cast<CardResult>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(status("GewSig/PIN-Status"), 2);
    EXPECT_EQ(card->performVerification(cardPin, dialect.cardDigits), CARD_OK);
    EXPECT_EQ(status("GewSig/PIN-Status"), 0xFF);  // verified: the query answers 9000

    // Change through the reader; the old PIN is refused afterwards.
    ASSERT_EQ(card->modifyVerification(cardPin, dialect.cardDigits, newPin, false), CARD_OK);
    EXPECT_EQ(card->verifyPIN(cardPin, dialect.cardDigits, 0), 0x80020002u);
    EXPECT_EQ(status("GewSig/PIN-Status"), 2);
    EXPECT_EQ(card->verifyPIN(cardPin, newPin, 0), CARD_OK);

    // Block the card PIN, then unblock it with the PUK and the first PIN again.
    for (CardResult expected : {0x80020002u, 0x80020001u, 0x80020000u}) {
        EXPECT_EQ(card->verifyPIN(cardPin, "0000", 0), expected);
    }
    EXPECT_EQ(card->verifyPIN(cardPin, newPin, 0), static_cast<CardResult>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(card->performVerification(cardPin, newPin), static_cast<CardResult>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(status("GewSig/PIN-Status"), 0xFF);  // a blocked PIN answers 6983, not 63Cx
    uint8_t packed[8];
    ASSERT_EQ(CBuffer::packDigits(dialect.pukDigits.c_str(), packed), 1);
    const CBuffer puk(packed, sizeof(packed));
    EXPECT_EQ(card->unblockPIN(cardPin, puk, 0, dialect.cardDigits), CARD_OK);
    EXPECT_EQ(status("GewSig/PIN-Status"), 3);
    EXPECT_EQ(card->performVerification(cardPin, dialect.cardDigits), CARD_OK);

    // The signature PIN: blocked in SicSig, unblocked with the PUK alone, old PIN valid;
    // then changed in the PUK form of each card type after a verification.
    ASSERT_EQ(card->changeDirectory(cos_card::sicSig()), CARD_OK);
    for (int i = 0; i < 3; ++i) card->verifyPIN(dialect.signaturePin, "000000", 0);
    EXPECT_EQ(status("SicSig/PIN-Status"), 0xFF);
    ASSERT_EQ(card->changeDirectory(cos_card::sicSig()), CARD_OK);
    EXPECT_EQ(card->unblockPIN(dialect.signaturePin, puk, 0, ""), CARD_OK);
    EXPECT_EQ(status("SicSig/PIN-Status"), 3);
    ASSERT_EQ(card->changeDirectory(cos_card::sicSig()), CARD_OK);
    EXPECT_EQ(card->performVerification(dialect.signaturePin, dialect.signatureDigits), CARD_OK);
    const std::string newSignaturePin = "975310";
    EXPECT_EQ(card->changeReferenceData(dialect.signaturePin, dialect.signatureDigits, newSignaturePin, 0, true),
              CARD_OK);
    EXPECT_EQ(card->verifyPIN(dialect.signaturePin, dialect.signatureDigits, 0), 0x80020002u);
    EXPECT_EQ(card->verifyPIN(dialect.signaturePin, newSignaturePin, 0), CARD_OK);

    // A wrong PUK counts on the PUK.
    uint8_t wrongPacked[8];
    CBuffer::packDigits("999999999999", wrongPacked);
    EXPECT_EQ(card->unblockPIN(dialect.signaturePin, CBuffer(wrongPacked, 8), 0, ""), 0x80020009u);

    // No PIN or PUK block reached the trace or the card's command log.
    const std::string trace = lower(live.trace());
    const std::string apdus = lower(live.bed().apduLog());
    EXPECT_NE(trace.find("verifypin"), std::string::npos);
    EXPECT_NE(apdus.find("0024"), std::string::npos);
    for (const std::string& digits : {dialect.cardDigits, newPin, std::string("0000"), dialect.signatureDigits,
                                      newSignaturePin, dialect.pukDigits}) {
        for (const std::string& hex : {CBuffer(cardsim::formatTwoBlock(digits)).toHex(), CBuffer(packed, 6).toHex()}) {
            EXPECT_EQ(trace.find(hex), std::string::npos) << hex;
            EXPECT_EQ(apdus.find(hex), std::string::npos) << hex;
        }
    }
}

// A transfer that fails in the reader is retried after a reset of the card. The card
// object hears of the reset: its login is gone, so the card-PIN signature verifies the
// PIN again instead of meeting 6982, and the certificate is read from its application
// again, not from the MF the reset left the card in.
TEST_P(LivePinTest, ARetriedTransferEndsTheLoginOfTheCardObject) {
    const Dialect& dialect = GetParam();
    LiveCard live(dialect.name);
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    const CBuffer certificate = live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT);
    PkeyPtr rsaKey = publicKeyOf(certificate);
    ASSERT_TRUE(rsaKey);
    ASSERT_EQ(card->changeDirectory(cos_card::gewSig()), CARD_OK);
    ASSERT_EQ(card->performVerification(dialect.cardPin, dialect.cardDigits), CARD_OK);
    card->setLoginState(dialect.cardPin.reference(), cos_card::gewSig(), CFID());

    live.bed().fault(0, "transmit-error", 1);
    CBuffer challenge;
    ASSERT_EQ(card->getChallenge(challenge), CARD_OK);  // answered after the reset
    EXPECT_EQ(card->isLoggedin(), 0u);

    live.reader()->setPINCache(reinterpret_cast<const uint8_t*>(dialect.cardDigits.data()), dialect.cardDigits.size());
    const Bytes hash = digest(EVP_sha256(), randomBytes(20));
    CBuffer signature;
    ASSERT_EQ(card->signInit(0xFFFFFF02u, 0x02), CARD_OK);
    EXPECT_EQ(card->sign(dialect.cardPin, bufferOf(SHA256_PREFIX), CBuffer(hash), signature), CARD_OK);
    EXPECT_TRUE(rsaValid(rsaKey.get(), EVP_sha256(), hash, signature));
    live.reader()->clearPINCache();
    card->setLoginState(dialect.cardPin.reference(), cos_card::gewSig(), CFID());
    live.bed().fault(0, "transmit-error", 1);
    ASSERT_EQ(card->getChallenge(challenge), CARD_OK);
    EXPECT_EQ(live.readCertificate(cos_card::gewSig(), d::EF_ENCRYPTION_CERT).toHex(), certificate.toHex());
}

INSTANTIATE_TEST_SUITE_P(Dialects, LivePinTest, ::testing::ValuesIn(DIALECTS),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader configured for exclusive use stays exclusive through a retried transfer: the
// reset before the retry reconnects exclusively, and other programs still cannot
// connect to the card.
TEST(LiveExclusiveReader, ARetryKeepsTheCardExclusive) {
    LiveCard live("acosid", "", {}, "\"ShareMode\"=dword:00000001\n");
    CPKCS11SCard* card = live.card();
    ASSERT_NE(card, nullptr);
    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    auto otherConnect = [&] {
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        const LONG rc = SCardConnect(other, live.bed().readerName(0).c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                                     &handle, &protocol);
        if (rc == SCARD_S_SUCCESS) SCardDisconnect(handle, SCARD_LEAVE_CARD);
        return rc;
    };
    EXPECT_EQ(otherConnect(), static_cast<LONG>(SCARD_E_SHARING_VIOLATION));
    live.bed().fault(0, "transmit-error", 1);
    CBuffer challenge;
    ASSERT_EQ(card->getChallenge(challenge), CARD_OK);
    EXPECT_NE(lower(live.bed().apduLog()).find("<transport error>"), std::string::npos);
    EXPECT_EQ(otherConnect(), static_cast<LONG>(SCARD_E_SHARING_VIOLATION));
    SCardReleaseContext(other);
}

}  // namespace
