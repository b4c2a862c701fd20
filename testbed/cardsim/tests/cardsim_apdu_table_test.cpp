// The ISO file commands against a small personalisation, as tables of commands and the
// exact answers a card gives. Each scenario runs on a fresh card; steps share state.
#include <gtest/gtest.h>

#include "cardsim_test_util.h"

using namespace cardsim;
using namespace cardsim_test;

namespace {

// Reference of the PIN that guards reading EF 5000/0202.
constexpr uint8_t FILE_PIN = 0x11;

// The expected answers depend on these contents. EF 0101 holds 00..09 with SFI 3, and EF 0102
// holds 300 bytes of i mod 256. DF 5000 holds records "AA BB" and "CC" of length 4, and 0202 has 8
// bytes readable after PIN 11 with value 31 31 31 31.
CardProfile tableProfile() {
    CardProfile p;
    p.atr = hex("3B 80 80 01 01");
    Bytes small;
    for (uint8_t i = 0; i < 10; ++i) small.push_back(i);
    Bytes large(300);
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i);
    p.files.push_back(CardFile{.path = {0x0101}, .sfi = 3, .content = small});
    p.files.push_back(CardFile{.path = {0x0102}, .content = large});
    p.files.push_back(CardFile{.path = {0x5000}, .kind = FileKind::DedicatedFile, .aid = hex("A0 00 00 01 02 03")});
    CardFile records{.path = {0x5000, 0x0201}, .kind = FileKind::LinearFixedFile, .recordLength = 4};
    records.records = {hex("AA BB"), hex("CC")};
    p.files.push_back(records);
    p.files.push_back(CardFile{.path = {0x5000, 0x0202}, .size = 8, .readPin = FILE_PIN});
    p.pins.push_back(CardPin{.reference = FILE_PIN, .value = hex("31 31 31 31")});
    return p;
}

struct Step {
    const char* command;
    const char* answer;  // hex of data + SW; '?' matches any hex digit
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Only spaces in `expected` are dropped, so hexOf must produce hex without spaces and in the same
// letter case. For example, "0809 6282" is compared as "08096282".
bool matches(const std::string& actual, const std::string& expected) {
    std::string want;
    for (char c : expected) {
        if (c != ' ') want.push_back(c);
    }
    if (actual.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != '?' && want[i] != actual[i]) return false;
    }
    return true;
}

// ASSERT_EQ returns from run only, so a transport failure ends this scenario while the next one
// still runs. A wrong answer is an EXPECT, so later steps go on.
void run(const CardProfile& profile, const Scenario& scenario) {
    CardSimulator card(profile);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        const SimResult r = card.transmit(hex(step.command));
        ASSERT_EQ(r.status, SimStatus::Ok) << scenario.name << " step " << i;
        EXPECT_TRUE(matches(hexOf(r.bytes), step.answer))
            << scenario.name << " step " << i << ": " << step.command << " -> " << hexOf(r.bytes) << ", want "
            << step.answer;
    }
}

// Worked cases: at offset 8 of the 10-byte file, Le 00 (256) gives the last 2 bytes with 6282,
// while offset 0A is past the end and gives 6B00. P1 83 reads by SFI 3 from offset 2. P2 0C asks
// for no FCI, so those selects answer only 9000.
const std::vector<Scenario> kScenarios = {
    {"read binary: offsets, end of file, beyond the end",
     {{"00A4000C023F00", "9000"},
      {"00B0000001", "6986"},  // no current EF
      {"00A4020C020101", "9000"},
      {"00B0000004", "00010203 9000"},
      {"00B0000800", "0809 6282"},
      {"00B000090A", "09 6282"},
      {"00B0000A01", "6B00"},
      {"00B0010001", "6B00"},
      {"00B00000", "6700"}}},
    {"read binary by short file identifier and with odd INS",
     {{"00B0830204", "02030405 9000"},
      {"00B1000003540106 08", "5304 06070809 9000"},
      {"00B10101035401FF 08", "6B00"},
      {"00B0000002", "0001 9000"}}},  // the SFI read made 0101 the current EF
    {"select: FID, AID (whole and right-truncated), path, parent; FCI and FCP",
     {{"00A4040006A00000010203 00", "6F12 820138 83025000 8406A00000010203 8A0105 9000"},
      {"00A4040C03A00000", "9000"},
      {"00A4040C03A00001", "6A82"},
      {"00A4080C0450000201", "9000"},
      {"00A40804020102", "620E 8002012C 820101 83020102 8A0105 9000"},
      {"00A4000C021234", "6A82"},
      {"00A4000C03123456", "6A87"},
      {"00A4050C021234", "6A86"},
      {"00A4000C025000", "9000"},
      {"00A4010C020202", "6A82"},  // an EF is no DF
      {"00A4020C020202", "9000"},
      {"00A4030C", "9000"},
      {"00A4020C020101", "9000"},
      {"00A40000023F00", "6F0A 820138 83023F00 8A0105 9000"}}},
    {"records: read, wrong Le, missing record, update",
     {{"00A4080C0450000201", "9000"},
      {"00B2010400", "AABB0000 9000"},
      {"00B2020402", "6C04"},
      {"00B2030400", "6A83"},
      {"00B0000004", "6981"},
      {"00DC01040411223344", "9000"},
      {"00B2010404", "11223344 9000"},
      {"00DC0104021122", "6700"}}},
    {"update binary: in place, past the end",
     {{"00A4000C020101", "9000"},
      {"00D6000803AABBCC", "6A84"},
      {"00D6000802AABB", "9000"},
      {"00B0000802", "AABB 9000"},
      {"00D6000B01FF", "6B00"},
      {"00D68300010F", "9000"},
      {"00B0000001", "0F 9000"}}},
    {"a read condition: 6982 until the PIN is verified",
     {{"00A4080C0450000202", "9000"},
      {"00B0000008", "6982"},
      {"002000110431313131", "9000"},
      {"00B0000008", "0000000000000000 9000"}}},
    {"malformed and unsupported commands",
     {{"00A4", "6700"},
      {"00A4000C0512", "6700"},
      {"00B000000000", "6700"},    // extended form cut short
      {"00B00000000002AA", "6700"},  // extended Lc 2, one data byte
      {"80CA000000", "6E00"},
      {"00FF0000", "6D00"},
      {"10A4000C023F00", "6884"},
      {"0CA4000C023F00", "6882"},
      {"0084000008", "???????????????? 9000"},
      {"00840000", "6700"}}},
};

}  // namespace

TEST(CardSimTable, CommandsGiveTheAnswersOfAnIsoCard) {
    const CardProfile profile = tableProfile();
    // All scenarios share one profile, but each gets a new card.
    for (const Scenario& s : kScenarios) run(profile, s);
}

TEST(CardSimTable, ExtendedLengthReadsAndWritesWholeFiles) {
    CardSimulator card(tableProfile());
    ASSERT_EQ(sw(card, hex("00A4000C020102")), 0x9000);
    // Extended Le 0000 = 65536: all 300 bytes, fewer than asked.
    SimResult r = send(card, hex("00B00000 000000"));
    ASSERT_EQ(r.sw(), 0x6282);
    ASSERT_EQ(r.data().size(), 300u);
    EXPECT_EQ(r.data()[299], uint8_t(299));
    // Extended Lc: 280 bytes written at offset 10.
    Bytes write = hex("00D6000A 00 0118");
    for (int i = 0; i < 280; ++i) write.push_back(0x5A);
    EXPECT_EQ(sw(card, write), 0x9000);
    // Le 012C is exactly the file size of 300, so the answer is 9000 rather than 6282.
    r = send(card, hex("00B00000 00012C"));
    ASSERT_EQ(r.sw(), 0x9000);
    ASSERT_EQ(r.data().size(), 300u);
    EXPECT_EQ(r.data()[9], 9);
    EXPECT_EQ(r.data()[10], 0x5A);
    EXPECT_EQ(r.data()[289], 0x5A);
    EXPECT_EQ(r.data()[290], uint8_t(290));
    // fileContent reads the stored file directly, confirming that the write landed where READ
    // BINARY saw it.
    EXPECT_EQ(card.fileContent({0x0102}), r.data());
}

// With t0Responses the data is held back. 6104 announces 4 bytes, and GET RESPONSE with Le 2
// returns 2 of them with 6102 for the rest. Once the data is drained, or after any other command,
// GET RESPONSE answers 6985.
TEST(CardSimTable, T0ProfilesAnnounceDataWithGetResponse) {
    CardProfile profile = tableProfile();
    profile.t0Responses = true;
    const Scenario scenario{"61xx and GET RESPONSE",
                            {{"00A4000C020101", "9000"},
                             {"00B0000004", "6104"},
                             {"00C0000002", "0001 6102"},
                             {"00C0000002", "0203 9000"},
                             {"00C0000002", "6985"},
                             {"00B0000004", "6104"},
                             {"00A4000C020101", "9000"},  // another command drops the pending data
                             {"00C0000004", "6985"}}};
    run(profile, scenario);
}

TEST(CardSimTable, ProprietaryHandlerSeesCommandsFirst) {
    CardProfile profile = tableProfile();
    int calls = 0;
    // The handler runs for every command, including those it declines with nullopt, so four steps
    // give four calls.
    profile.proprietary = [&calls](const Command& c, CardSimulator& card) -> std::optional<Response> {
        ++calls;
        // The second byte follows the retry counter: 03 before the wrong PIN 32323232, 02 after
        // it, matching the 63C2 answer.
        if (c.cla == 0x80 && c.ins == 0xCA) return Response{{0x01, uint8_t(card.triesLeft(FILE_PIN))}, 0x9000};
        return std::nullopt;
    };
    run(profile, {"proprietary and ISO side by side",
                  {{"80CA010000", "0103 9000"},
                   {"0020001104 32323232", "63C2"},
                   {"80CA010000", "0102 9000"},
                   {"00A4000C020101", "9000"}}});
    EXPECT_EQ(calls, 4);
}
