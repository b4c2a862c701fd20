// Fault injection: each kind hits exactly the command it was scheduled for and leaves
// the card as a real card would be after such a fault.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cardsim_test_util.h"

using namespace cardsim;
using namespace cardsim_test;

namespace {

// P2 04 asks for the FCP template, so the answer starts with a 62 tag and a length byte that the
// malformed faults can change.
const Bytes kSelectFcp = hex("00A4 0004 02 2F00");       // EF.DIR with its FCP
// VERIFY of the card PIN with a wrong value: each time the card runs it, the retry counter drops
// by one and the status word shows the tries left.
const Bytes kWrongPin = apdu(0x00, 0x20, 0x00, generic::CARD_PIN, Bytes{'0', '0', '0', '0'});

class CardSimFault : public ::testing::Test {
protected:
    CardSimulator card{genericProfile(TestPki::shared())};
    // A second, untouched card gives the reference answer that the changed answers are compared
    // with.
    Bytes cleanFcp() {
        CardSimulator other{genericProfile(TestPki::shared())};
        return other.transmit(kSelectFcp).bytes;
    }
};

}  // namespace

TEST_F(CardSimFault, TransmitErrorHitsTheNthCommandWhichTheCardNeverSees) {
    // nth counts commands from the injection on, so only the second transmit fails.
    card.injectFault(Fault{.kind = FaultKind::TransmitError, .nth = 2});
    EXPECT_EQ(card.transmit(kWrongPin).sw(), 0x63C2);
    const SimResult failed = card.transmit(kWrongPin);
    EXPECT_EQ(failed.status, SimStatus::TransportError);
    EXPECT_TRUE(failed.bytes.empty());
    // The counter dropped once, from 3 to 2: the failed command never reached the card.
    EXPECT_EQ(card.triesLeft(generic::CARD_PIN), 2);
    EXPECT_EQ(card.transmit(kWrongPin).sw(), 0x63C1);
    // The failed transmit still counts and is logged, with a placeholder in place of an answer.
    EXPECT_EQ(card.commandCount(), 3u);
    EXPECT_EQ(card.log()[1].response, "<transport error>");
}

TEST_F(CardSimFault, RemovalDuringACommandLosesTheAnswerUntilTheCardIsBack) {
    card.injectFault(Fault{.kind = FaultKind::RemovedDuring, .nth = 1});
    EXPECT_EQ(card.transmit(kWrongPin).status, SimStatus::CardRemoved);
    EXPECT_FALSE(card.present());
    EXPECT_EQ(card.triesLeft(generic::CARD_PIN), 3);  // the card never ran it
    EXPECT_EQ(card.transmit(kSelectFcp).status, SimStatus::CardRemoved);
    // The card stays out until insert; until then each transmit reports CardRemoved.
    card.insert();
    EXPECT_EQ(card.transmit(kSelectFcp).sw(), 0x9000);

    // With `executed` the card finished the command before it was pulled.
    card.injectFault(Fault{.kind = FaultKind::RemovedDuring, .nth = 1, .executed = true});
    EXPECT_EQ(card.transmit(kWrongPin).status, SimStatus::CardRemoved);
    // The tries fell from 3 to 2 although no answer came back.
    EXPECT_EQ(card.triesLeft(generic::CARD_PIN), 2);
    EXPECT_EQ(card.log().back().response, "<card removed>");
}

TEST_F(CardSimFault, MalformedAnswersAreCutOrBentVersionsOfTheRealOne) {
    const Bytes clean = cleanFcp();
    ASSERT_EQ(clean.size(), 22u);  // 62 12 ... 90 00
    ASSERT_EQ(clean[0], 0x62);

    // Several faults wait at once, each for its own command number: 1 and 2 cut the answer, 3
    // leaves one byte, 4 and 5 change the tag, 6 and 7 enlarge the length.
    card.injectFault(Fault{.kind = FaultKind::TruncatedAnswer, .nth = 1});
    card.injectFault(Fault{.kind = FaultKind::TruncatedAnswer, .nth = 2, .amount = 5});
    card.injectFault(Fault{.kind = FaultKind::OneByteAnswer, .nth = 3});
    card.injectFault(Fault{.kind = FaultKind::WrongTemplateTag, .nth = 4});
    card.injectFault(Fault{.kind = FaultKind::WrongTemplateTag, .nth = 5, .tag = 0x6F});
    card.injectFault(Fault{.kind = FaultKind::OversizedLength, .nth = 6});
    card.injectFault(Fault{.kind = FaultKind::OversizedLength, .nth = 7, .amount = 200});

    // By default truncation drops one byte; amount 5 drops five.
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, Bytes(clean.begin(), clean.end() - 1));
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, Bytes(clean.begin(), clean.end() - 5));
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, Bytes{0x62});

    Bytes bent = clean;
    // The default wrong tag is 6E; the tag field replaces it.
    bent[0] = 0x6E;
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, bent);
    bent[0] = 0x6F;
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, bent);

    Bytes longer = clean;
    // The default adds 64 to the length byte: 0x12 + 64 = 0x52, still the one-byte form.
    longer[1] = uint8_t(clean[1] + 64);
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, longer);
    // 18 + 200 needs the two-byte length form: 62 81 DA ...
    Bytes longForm{0x62, 0x81, uint8_t(18 + 200)};
    // The rest of the answer from byte 2 on is unchanged, so the answer is one byte longer.
    longForm.insert(longForm.end(), clean.begin() + 2, clean.end());
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, longForm);

    // Faults are used up: the next answer is whole again.
    EXPECT_EQ(card.transmit(kSelectFcp).bytes, clean);
    // A status-only answer has no template to bend.
    card.injectFault(Fault{.kind = FaultKind::WrongTemplateTag, .nth = 1});
    EXPECT_EQ(card.transmit(hex("00A4000C023F00")).bytes, hex("9000"));
}

TEST_F(CardSimFault, SlowAnswersComeAfterTheDelay) {
    using Clock = std::chrono::steady_clock;
    // Only the second command waits 300 ms; the first must come back well below that.
    card.injectFault(Fault{.kind = FaultKind::SlowAnswer, .nth = 2, .delay = std::chrono::milliseconds(300)});
    auto start = Clock::now();
    EXPECT_EQ(card.transmit(kSelectFcp).sw(), 0x9000);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));
    start = Clock::now();
    EXPECT_EQ(card.transmit(kSelectFcp).sw(), 0x9000);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));

    // setAnswerDelay delays every answer, not just one command.
    card.setAnswerDelay(std::chrono::milliseconds(100));
    for (int i = 0; i < 2; ++i) {
        start = Clock::now();
        card.transmit(kSelectFcp);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    }
}

TEST_F(CardSimFault, ASlowAnswerDoesNotHoldUpRemovalFromAnotherThread) {
    using Clock = std::chrono::steady_clock;
    card.injectFault(Fault{.kind = FaultKind::SlowAnswer, .nth = 1, .delay = std::chrono::milliseconds(600)});
    SimResult slow;
    // The read begins its 600 ms wait on another thread before remove is called.
    std::thread reader([&] { slow = card.transmit(kSelectFcp); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    card.remove();
    // remove returns long before the slow answer is due, so it does not wait for the transmit that
    // is asleep.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    reader.join();
    EXPECT_EQ(slow.sw(), 0x9000);  // the card answered before it was pulled
    EXPECT_EQ(card.transmit(kSelectFcp).status, SimStatus::CardRemoved);
}

TEST_F(CardSimFault, ClearedFaultsDoNotFire) {
    card.injectFault(Fault{.kind = FaultKind::TransmitError, .nth = 1});
    // clearFaults drops the waiting fault before any command can trigger it.
    card.clearFaults();
    EXPECT_TRUE(card.transmit(kSelectFcp).ok());
}
