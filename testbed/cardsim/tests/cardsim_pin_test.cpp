// PIN objects of the generic card: retry counters, blocking, change and unblock, the
// security status that gates key use, and PIN masking in the APDU log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cardsim_test_util.h"

using namespace cardsim;
using namespace cardsim_test;

namespace {

class CardSimPin : public ::testing::Test {
protected:
    CardSimulator card{genericProfile(TestPki::shared())};

    uint16_t verify(uint8_t ref, const Bytes& value) { return sw(card, apdu(0x00, 0x20, 0x00, ref, value)); }
    uint16_t status(uint8_t ref) { return sw(card, apdu(0x00, 0x20, 0x00, ref, {})); }
    uint16_t resetRetryCounter(uint8_t p1, uint8_t ref, const Bytes& data) {
        return sw(card, apdu(0x00, 0x2C, p1, ref, data));
    }
};

const Bytes kWrong{'9', '9', '9', '9'};
const Bytes kNewPin{'4', '3', '2', '1', '0'};

}  // namespace

TEST_F(CardSimPin, WrongValuesCountDownToBlockedAndTheRightOneResetsTheCounter) {
    using namespace generic;
    EXPECT_EQ(status(CARD_PIN), 0x63C3);
    EXPECT_EQ(verify(CARD_PIN, kWrong), 0x63C2);
    EXPECT_EQ(verify(CARD_PIN, Bytes{'1', '2', '3'}), 0x63C1);  // another length is wrong too
    EXPECT_EQ(status(CARD_PIN), 0x63C1);
    EXPECT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x9000);
    EXPECT_EQ(card.triesLeft(CARD_PIN), 3);
    EXPECT_EQ(status(CARD_PIN), 0x9000);
    // A wrong value takes the verification away again.
    EXPECT_EQ(verify(CARD_PIN, kWrong), 0x63C2);
    EXPECT_FALSE(card.pinVerified(CARD_PIN));
    EXPECT_EQ(verify(CARD_PIN, kWrong), 0x63C1);
    EXPECT_EQ(verify(CARD_PIN, kWrong), 0x63C0);
    EXPECT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x6983);
    EXPECT_EQ(status(CARD_PIN), 0x6983);
    EXPECT_EQ(card.triesLeft(CARD_PIN), 0);
    // The other PIN is untouched; an unknown reference is not found.
    EXPECT_EQ(card.triesLeft(SIGNATURE_PIN), 3);
    EXPECT_EQ(verify(0x7F, kWrong), 0x6A88);
}

TEST_F(CardSimPin, VerificationEndsWithResetRemovalAndVerifyFF) {
    using namespace generic;
    ASSERT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x9000);
    EXPECT_EQ(sw(card, apdu(0x00, 0x20, 0xFF, CARD_PIN, {})), 0x9000);
    EXPECT_EQ(status(CARD_PIN), 0x63C3);
    ASSERT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x9000);
    card.reset();
    EXPECT_FALSE(card.pinVerified(CARD_PIN));
    ASSERT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x9000);
    card.remove();
    EXPECT_EQ(card.transmit(apdu(0x00, 0x20, 0x00, CARD_PIN, {})).status, SimStatus::CardRemoved);
    card.insert();
    EXPECT_EQ(status(CARD_PIN), 0x63C3);
}

TEST_F(CardSimPin, ChangeReferenceDataNeedsTheCurrentValue) {
    using namespace generic;
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x00, CARD_PIN, concat(kWrong, kNewPin))), 0x63C2);
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x00, CARD_PIN, CARD_PIN_VALUE)), 0x6700);  // no new value
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x01, CARD_PIN, kNewPin)), 0x6982);      // new only: not verified
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x00, CARD_PIN, concat(CARD_PIN_VALUE, kNewPin))), 0x9000);
    EXPECT_EQ(card.triesLeft(CARD_PIN), 3);
    card.reset();
    EXPECT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x63C2);
    EXPECT_EQ(verify(CARD_PIN, kNewPin), 0x9000);
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x01, CARD_PIN, CARD_PIN_VALUE)), 0x9000);
    card.reset();
    EXPECT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x9000);
}

TEST_F(CardSimPin, ResetRetryCounterWithPukAndNewPinOrPukAlone) {
    using namespace generic;
    for (int i = 0; i < 3; ++i) verify(SIGNATURE_PIN, kWrong);
    ASSERT_EQ(status(SIGNATURE_PIN), 0x6983);

    // A wrong PUK counts on the PUK's own counter.
    EXPECT_EQ(resetRetryCounter(0x01, SIGNATURE_PIN, Bytes{'0', '0', '0', '0', '0', '0', '0', '0'}), 0x63C9);
    EXPECT_EQ(card.triesLeft(PUK), 9);
    EXPECT_EQ(resetRetryCounter(0x01, SIGNATURE_PIN, Bytes{'1', '2'}), 0x6700);

    // PUK alone: the counter is back, the value unchanged.
    EXPECT_EQ(resetRetryCounter(0x01, SIGNATURE_PIN, PUK_VALUE), 0x9000);
    EXPECT_EQ(card.triesLeft(PUK), 10);
    EXPECT_EQ(status(SIGNATURE_PIN), 0x63C3);
    EXPECT_EQ(verify(SIGNATURE_PIN, SIGNATURE_PIN_VALUE), 0x9000);

    // PUK and new PIN in one command.
    for (int i = 0; i < 3; ++i) verify(SIGNATURE_PIN, kWrong);
    EXPECT_EQ(resetRetryCounter(0x00, SIGNATURE_PIN, PUK_VALUE), 0x6700);  // the new PIN is missing
    EXPECT_EQ(resetRetryCounter(0x00, SIGNATURE_PIN, concat(PUK_VALUE, kNewPin)), 0x9000);
    EXPECT_EQ(verify(SIGNATURE_PIN, SIGNATURE_PIN_VALUE), 0x63C2);
    EXPECT_EQ(verify(SIGNATURE_PIN, kNewPin), 0x9000);

    // New PIN alone needs the PUK verified; the PUK has no PUK of its own.
    EXPECT_EQ(resetRetryCounter(0x02, CARD_PIN, kNewPin), 0x6982);
    ASSERT_EQ(verify(PUK, PUK_VALUE), 0x9000);
    EXPECT_EQ(resetRetryCounter(0x02, CARD_PIN, kNewPin), 0x9000);
    EXPECT_EQ(verify(CARD_PIN, kNewPin), 0x9000);
    EXPECT_EQ(resetRetryCounter(0x01, PUK, PUK_VALUE), 0x6985);
}

// CHANGE REFERENCE DATA P1 10 carries the PIN's PUK and a new value: a reset with the PUK.
TEST_F(CardSimPin, ChangeReferenceDataWithThePukResetsThePin) {
    using namespace generic;
    for (int i = 0; i < 3; ++i) verify(CARD_PIN, kWrong);
    ASSERT_EQ(status(CARD_PIN), 0x6983);
    const Bytes wrongPuk{'0', '0', '0', '0', '0', '0', '0', '0'};
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x10, CARD_PIN, concat(wrongPuk, kNewPin))), 0x63C9);
    EXPECT_EQ(card.triesLeft(PUK), 9);
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x10, CARD_PIN, PUK_VALUE)), 0x6700);  // no new value
    EXPECT_EQ(sw(card, apdu(0x00, 0x24, 0x10, CARD_PIN, concat(PUK_VALUE, kNewPin))), 0x9000);
    EXPECT_EQ(card.triesLeft(PUK), 10);
    EXPECT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x63C2);
    EXPECT_EQ(verify(CARD_PIN, kNewPin), 0x9000);
}

TEST_F(CardSimPin, KeysNeedTheirPinAndTheSignaturePinServesOneSignature) {
    using namespace generic;
    selectApplication(card);
    ASSERT_EQ(sw(card, hex("0022 41B6 03 840184")), 0x9000);
    const Bytes hash(32, 0x11);
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x6982);
    ASSERT_EQ(verify(CARD_PIN, CARD_PIN_VALUE), 0x9000);  // the wrong PIN for this key
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x6982);
    ASSERT_EQ(verify(SIGNATURE_PIN, SIGNATURE_PIN_VALUE), 0x9000);
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x9000);
    EXPECT_FALSE(card.pinVerified(SIGNATURE_PIN));
    EXPECT_EQ(sw(card, apdu(0x00, 0x2A, 0x9E, 0x9A, hash, 0)), 0x6982);
    // The card PIN stays verified across operations.
    ASSERT_EQ(sw(card, hex("0022 41B8 03 840185")), 0x9000);
    EXPECT_TRUE(card.pinVerified(CARD_PIN));
}

TEST_F(CardSimPin, LogMasksPinDataOfEveryClassAndProfileInstruction) {
    using namespace generic;
    CardProfile profile = genericProfile(TestPki::shared());
    profile.pinInstructions = {0xE0};
    CardSimulator masked(profile);
    const std::string file = ::testing::TempDir() + "cardsim_pin_log.txt";
    std::remove(file.c_str());
    masked.setLogFile(file);
    const std::vector<Bytes> commands = {
        apdu(0x00, 0x20, 0x00, CARD_PIN, CARD_PIN_VALUE),
        apdu(0x0C, 0x20, 0x00, CARD_PIN, CARD_PIN_VALUE),  // secure messaging class: rejected, still masked
        apdu(0x80, 0x21, 0x00, CARD_PIN, CARD_PIN_VALUE),
        apdu(0x00, 0x24, 0x00, SIGNATURE_PIN, concat(SIGNATURE_PIN_VALUE, kNewPin)),
        apdu(0x00, 0x2C, 0x00, SIGNATURE_PIN, concat(PUK_VALUE, kNewPin)),
        apdu(0x00, 0x2D, 0x01, SIGNATURE_PIN, PUK_VALUE),
        apdu(0x80, 0xE0, 0x00, 0x00, PUK_VALUE),
    };
    for (const Bytes& c : commands) masked.transmit(c);
    const auto log = masked.log();
    ASSERT_EQ(log.size(), commands.size());
    std::ifstream in(file);
    std::stringstream fileText;
    fileText << in.rdbuf();
    for (const std::string& text : {hexOf(CARD_PIN_VALUE), hexOf(SIGNATURE_PIN_VALUE), hexOf(kNewPin), hexOf(PUK_VALUE)}) {
        EXPECT_EQ(fileText.str().find(text), std::string::npos) << text;
        for (const LogEntry& e : log) EXPECT_EQ(e.command.find(text), std::string::npos) << e.command;
    }
    // The header stays readable; the rest is one "**" per byte.
    EXPECT_EQ(log[0].command, "00200001" + std::string(10, '*'));
    EXPECT_EQ(log[0].response, "9000");
    EXPECT_NE(fileText.str().find("> 00200001**********\n< 9000\n"), std::string::npos);
    // Other commands are logged in full.
    masked.transmit(hex("00A4000C023F00"));
    EXPECT_EQ(masked.log().back().command, "00A4000C023F00");
    std::remove(file.c_str());
}
