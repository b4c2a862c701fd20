// The card activation steps of the smart-card token: the module-wide order of the steps,
// the output buffer rules, steps 0 and 4 against the simulated EPA card, and the record
// walk of steps 3 and 6 against a scripted card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "card/card_types.h"
#include "card/scard_not_ready.h"
#include "card_test_links.h"
#include "slots_test_util.h"
#include "support/automatic_mode.h"
#include "token_test_rig.h"

using namespace tokentest;
namespace d = cardsim::dialect;

namespace {

// Converts each character to upper case, passing it through unsigned char because std::toupper
// must not get negative values for bytes above 0x7F.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
// Gives the hex of at most the first length bytes, clamped to the vector's size, so a short buffer
// yields a shorter string rather than reading past its end.
std::string hexOf(const std::vector<uint8_t>& bytes, size_t length) {
    return CBuffer(bytes.data(), std::min(length, bytes.size())).toHex();
}

class Activation : public ::testing::Test {
protected:
    // The machine value turns on automatic mode, and the cache is reset so the new value is read
    // again. Progress is reset because it is shared by the whole module and would otherwise carry
    // over from the previous test.
    void SetUp() override {
        slotsUseMachineValues("\"QZM\"=\"Yes\"\n");
        resetAutomaticModeCache();
        setRegisterProgress(0);
    }
    void TearDown() override {
        slotsUseMachineValues("");
        resetAutomaticModeCache();
        setRegisterProgress(0);
    }
    // Refills the 64-byte buffer with 0xEE before each call, so any byte the step leaves untouched
    // is still 0xEE. outputLength is passed separately from the real buffer size, which lets a
    // test claim a smaller buffer.
    CK_RV step(PKCS11SCardToken& token, uint32_t n, const std::vector<uint8_t>& input = {}, size_t outputLength = 64) {
        out.assign(64, 0xEE);
        return token.registerStep(n, input.data(), input.size(), out.data(), outputLength);
    }
    std::vector<uint8_t> out;
};

// With no machine values the step is refused, and the progress set beforehand (3) is left
// unchanged.
TEST_F(Activation, OnlyInAutomaticMode) {
    slotsUseMachineValues("");
    resetAutomaticModeCache();
    CardRig rig(cardsim::epaProfile(pki()));
    PKCS11SCardToken& token = rig.token();
    setRegisterProgress(3);
    EXPECT_EQ(step(token, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(registerProgress(), 3u);
}

// Expects 40 hex digits, which is 20 bytes: the 8-byte card number, 8 bytes taken from the ATR
// starting at hex offset 22 (byte 11), the 3 bytes 010203, and a last byte of 01 for the older
// profile or 02 for the newer one.
TEST_F(Activation, StepZeroReportsCardNumberCustomerNumberVersionAndSubtype) {
    for (bool newer : {false, true}) {
        CardRig rig(cardsim::epaProfile(pki(), newer));
        PKCS11SCardToken& token = rig.token();
        setRegisterProgress(3);
        ASSERT_EQ(step(token, 0), CKR_OK) << newer;
        EXPECT_EQ(registerProgress(), 0u);
        const std::string atr = CBuffer(rig.sim.atr()).toHex();
        EXPECT_EQ(hexOf(out, 20),
                  "0000051020304053" + atr.substr(22, 16) + "010203" + (newer ? "02" : "01"))
            << newer;
        EXPECT_EQ(out[20], 0xEE);  // nothing beyond the 20 bytes
        EXPECT_NE(slotsTraceSoFar().find("ID_ICC: 0000051020304053\n"), std::string::npos);
    }
}

// A claimed length of 19, one short of the 20 bytes, writes nothing, yet progress still moves from
// 5 to 0. A null output pointer with a large length is also answered with CKR_BUFFER_TOO_SMALL.
TEST_F(Activation, ShortOutputIsBufferTooSmallAndTheStepStillCounts) {
    CardRig rig(cardsim::epaProfile(pki()));
    PKCS11SCardToken& token = rig.token();
    setRegisterProgress(5);
    EXPECT_EQ(step(token, 0, {}, 19), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(registerProgress(), 0u);
    EXPECT_EQ(token.registerStep(0, nullptr, 0, nullptr, 100), CKR_BUFFER_TOO_SMALL);
}

TEST_F(Activation, StepsRunOnlyInOrder) {
    CardRig rig(cardsim::epaProfile(pki()));
    PKCS11SCardToken& token = rig.token();
    struct Case {
        uint32_t progress, step;
        CK_RV result;
        uint32_t after;
    } cases[] = {
        {0, 2, CKR_FUNCTION_FAILED, 0},  // step 2 before step 1
        {0, 3, CKR_FUNCTION_FAILED, 0},  {1, 3, CKR_FUNCTION_FAILED, 1}, {3, 5, CKR_FUNCTION_FAILED, 3},
        {4, 6, CKR_FUNCTION_FAILED, 4},  {6, 7, CKR_FUNCTION_FAILED, 6}, {6, 0xFFFFFFFF, CKR_FUNCTION_FAILED, 6},
        {6, 4, CKR_OK, 4},               {2, 0, CKR_OK, 0},
        // Authentication, certificate verification and the 48-byte processing need the
        // EPA card's activation commands.
        {0, 1, CKR_FUNCTION_FAILED, 0},  {1, 2, CKR_FUNCTION_FAILED, 1}, {4, 5, CKR_FUNCTION_FAILED, 4},
    };
    // Each row is the progress before the step, the step number, the result and the progress after
    // it. A refused step never changes the progress. Steps 0 and 4 are accepted from other
    // progress values, as in 2→0 and 6→4.
    for (const Case& c : cases) {
        setRegisterProgress(c.progress);
        EXPECT_EQ(step(token, c.step), c.result) << c.progress << " " << c.step;
        EXPECT_EQ(registerProgress(), c.after) << c.progress << " " << c.step;
    }
    // The progress belongs to the module, not to the token.
    setRegisterProgress(4);
    // A second token on another card sees the progress of 4 set before it was made, and the failed
    // step leaves that value at 4.
    CardRig other(cardsim::epaProfile(pki()));
    EXPECT_EQ(step(other.token(), 5), CKR_FUNCTION_FAILED);
    EXPECT_EQ(registerProgress(), 4u);
}

TEST_F(Activation, StepFourReportsCardNumberChallengeAndStatus) {
    for (bool withStatus : {true, false}) {
        auto profile = cardsim::epaProfile(pki());
        // Without the encryption DF and its status file, the last two bytes become 0001 instead of
        // 0002.
        if (!withStatus) profile = without(profile, {d::DF_EPA_ENCRYPTION, d::EF_EPA_STATUS});
        CardRig rig(profile);
        PKCS11SCardToken& token = rig.token();
        rig.sim.clearLog();
        ASSERT_EQ(step(token, 4), CKR_OK);
        EXPECT_EQ(registerProgress(), 4u);
        std::string challenge;
        // The challenge is the first 8 bytes (16 hex digits) of the response to the last GET
        // CHALLENGE command (0084) in the log.
        for (const auto& entry : rig.sim.log())
            if (entry.command.rfind("0084", 0) == 0) challenge = entry.response.substr(0, 16);
        ASSERT_FALSE(challenge.empty());
        // Both sides are upper-cased because the log's hex case may differ from toHex. 18 bytes
        // are expected: card number, challenge, status.
        EXPECT_EQ(upper(hexOf(out, 18)), upper("0000051020304053" + challenge + (withStatus ? "0002" : "0001")));
        EXPECT_EQ(out[18], 0xEE);
    }
}

// Steps 3 and 6 against a card whose answer to each command is chosen by its P2.
struct ScriptedActivationCard {
    // P2 is c[3] of the forwarded APDU. FAIL has no case of its own, so it falls to the default
    // answer 6A82.
    static constexpr uint8_t ACCEPT = 0x01, REFUSE = 0x02, IGNORED = 0x03, FAIL = 0x04, WRONG_MAC = 0x05;
    Bytes operator()(const Bytes& c, uint32_t*) const {
        // A SELECT (00 A4) always succeeds, and any other command without CLA 0C is answered 6A82.
        if (c.size() >= 2 && c[0] == 0x00 && c[1] == 0xA4) return {0x90, 0x00};
        if (c.size() < 4 || c[0] != 0x0C) return {0x6A, 0x82};
        switch (c[3]) {
            // A secure-messaging reply: a 99 status object holding 9000, an 8E object with a
            // 4-byte checksum, then 9000. WRONG_MAC differs only in those 4 checksum bytes.
            case ACCEPT: return {0x99, 0x02, 0x90, 0x00, 0x8E, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x90, 0x00};
            case WRONG_MAC: return {0x99, 0x02, 0x90, 0x00, 0x8E, 0x04, 0x11, 0x22, 0x33, 0x44, 0x90, 0x00};
            case REFUSE: return {0x69, 0x85};
            case IGNORED: return {0x6A, 0x88};
            default: return {0x6A, 0x82};
        }
    }
};

// Prefixes the APDU with a 3-byte header: the file id big-endian (0 means no file) and a byte
// equal to the data length plus six (17 here).
Bytes command(uint8_t answer, uint16_t file = 0) {
    const Bytes data{0x87, 0x09, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    Bytes c{static_cast<uint8_t>(file >> 8), static_cast<uint8_t>(file), static_cast<uint8_t>(data.size() + 6),
            0x0C, 0xD6, 0x00, answer, 0x00};
    c.insert(c.end(), data.begin(), data.end());
    c.insert(c.end(), {0x00, 0xAA, 0xBB, 0xCC, 0xDD});
    return c;
}
// A record is two zero bytes and a 16-bit big-endian body length. The body starts with 01, the
// command count and two zero bytes, followed by the commands. EMPTY_RECORD is a header with a
// length of 0.
Bytes record(const std::vector<Bytes>& commands) {
    Bytes body{0x01, static_cast<uint8_t>(commands.size()), 0x00, 0x00};
    for (const Bytes& c : commands) body.insert(body.end(), c.begin(), c.end());
    Bytes r{0, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}
const Bytes EMPTY_RECORD{0, 0, 0, 0};
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct RecordCase {
    const char* name;
    uint32_t step;
    Bytes input;
    CK_RV result;
    bool advances;
    size_t commandsSent;  // commands with CLA 0C
};

// Inherits Activation so the automatic-mode setup and the step helper apply to every parameter.
class RecordWalkSteps : public Activation, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordWalkSteps, CommandsAreJudgedByTheirAnswers) {
    const RecordCase& c = GetParam();
    ScriptedLink link{ScriptedActivationCard{}};
    FakeReader reader;
    CPKCS11SCard_NotReady card(&link, &reader, TESMAR_EPA, EPA_SUBTYPE_FIRST);
    PKCS11SCardToken token(&card, false);
    // Each step may run only from the step before it, so step 3 starts at progress 2 and step 6 at
    // progress 5.
    const uint32_t before = c.step == 3 ? 2 : 5;
    setRegisterProgress(before);
    link.sent.clear();
    EXPECT_EQ(step(token, c.step, c.input), c.result);
    EXPECT_EQ(registerProgress(), c.advances ? c.step : before);
    const auto secureMessaging = [](const Bytes& b) { return !b.empty() && b[0] == 0x0C; };
    // Only commands with CLA 0C are counted, so the SELECTs are left out.
    EXPECT_EQ(std::count_if(link.sent.begin(), link.sent.end(), secureMessaging), static_cast<long>(c.commandsSent));
    EXPECT_EQ(out[0], 0xEE);  // these steps produce nothing
}

using S = ScriptedActivationCard;
// Step 3 reads two records and step 6 reads three, which is why a single record after an empty one
// is malformed for step 6. When every command is refused, step 3 returns 0x80000001 and still
// advances. When only some are refused, it returns 0x80000002 and stays. A 6A88 answer is ignored.
// A failure stops the walk, so the third command is never sent.
const RecordCase RECORD_CASES[] = {
    {"AllAccepted", 3, join({record({command(S::ACCEPT), command(S::ACCEPT)}), EMPTY_RECORD}), CKR_OK, true, 2},
    {"EmptyRecordsAreSkipped", 6, join({EMPTY_RECORD, EMPTY_RECORD, record({command(S::ACCEPT)})}), CKR_OK, true, 1},
    {"AllRefused", 3, join({record({command(S::REFUSE)}), record({command(S::REFUSE)})}), 0x80000001, true, 2},
    {"SomeRefused", 3, join({record({command(S::ACCEPT), command(S::REFUSE)}), EMPTY_RECORD}), 0x80000002, false, 2},
    {"NotFoundIsIgnored", 3, join({record({command(S::IGNORED), command(S::ACCEPT)}), EMPTY_RECORD}), CKR_OK, true,
     2},
    {"FailureEndsTheStep", 3, join({record({command(S::ACCEPT), command(S::FAIL), command(S::ACCEPT)}), EMPTY_RECORD}),
     CKR_FUNCTION_FAILED, false, 2},
    {"WrongChecksumFails", 3, join({record({command(S::WRONG_MAC)}), EMPTY_RECORD}), CKR_FUNCTION_FAILED, false, 1},
    {"MissingRecordIsMalformed", 6, join({record({command(S::ACCEPT)}), EMPTY_RECORD}), CKR_FUNCTION_FAILED, false, 1},
    {"TruncatedCommandIsMalformed", 3,
     [] {
         // Cutting 2 bytes off the last command makes the input malformed, and nothing is sent, so
         // the whole input is checked before the first command.
         Bytes b = join({EMPTY_RECORD, record({command(S::ACCEPT)})});
         b.resize(b.size() - 2);
         return b;
     }(),
     CKR_FUNCTION_FAILED, false, 0},
    {"CommandShorterThanItsHeader", 3, join({EMPTY_RECORD, Bytes{0, 0, 0, 7, 1, 1, 0, 0, 0, 0, 5}}),
     CKR_FUNCTION_FAILED, false, 0},
    {"NoInput", 3, {}, CKR_FUNCTION_FAILED, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Token, RecordWalkSteps, ::testing::ValuesIn(RECORD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Activation, RecordCommandsSelectTheirFileAndTheCertificateIsReadAgain) {
    ScriptedLink link{ScriptedActivationCard{}};
    FakeReader reader;
    CPKCS11SCard_NotReady card(&link, &reader, TESMAR_EPA, EPA_SUBTYPE_FIRST);
    PKCS11SCardToken token(&card, false);
    setRegisterProgress(2);
    link.sent.clear();
    // The first command carries file B001, while the IGNORED one has file 0 and so gets no SELECT
    // before it.
    ASSERT_EQ(step(token, 3, join({record({command(S::ACCEPT, 0xB001)}), record({command(S::IGNORED)})})), CKR_OK);
    const auto sent = link.sentHex();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0].substr(0, 4), "00a4");  // SELECT of EF B0 01
    // The SELECT ends with length 02 followed by the file id B001.
    EXPECT_EQ(sent[0].substr(sent[0].size() - 6), "02b001");
    EXPECT_EQ(sent[1].substr(0, 8), "0cd60001");
    EXPECT_EQ(sent[2].substr(0, 8), "0cd60003");  // no file: no selection
    // Then the signature certificate is read from the card again (application P1).
    EXPECT_EQ(sent[3], "00a4040c07a0000001184543");
    EXPECT_NE(slotsTraceSoFar().find("Returncode 0x6a88 ignored.\n"), std::string::npos);
}

}  // namespace
