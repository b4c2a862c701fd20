// The CardOS and ACOS-ID dialects as tables of commands and the answers such a card
// gives. Each scenario runs on a fresh card; the steps of a scenario share its state.
#include <gtest/gtest.h>

#include "cardsim_dialect_util.h"

using namespace cardsim;
using namespace cardsim_dialect_test;

namespace {

// Repeats a hex byte text, so repeat("11", 32) is 64 hex digits, 32 bytes of 11.
std::string repeat(const std::string& byteHex, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += byteHex;
    return out;
}

// SELECT MF by file ID 3F00. The two application SELECTs use P1 04 (by AID) with 7-byte AIDs that
// differ only in their last byte. All of them use P2 0C and no Le, so they are answered by the
// status alone.
const std::string SELECT_MF = "00A4000C023F00";
const std::string SELECT_SICSIG = "00A4040C07D0400000220001";
const std::string SELECT_GEWSIG = "00A4040C07D0400000220002";
const std::string HASH32 = repeat("11", 32);
// 19 header bytes plus the 32-byte hash make 51 bytes, which is the Lc 33 used when GewSig signs
// it.
const std::string SHA256_DIGEST_INFO = "3031300D060960864801650304020105000420" + HASH32;

// CardOS test values.
const std::string SIG = block(dialect::CARDOS_SIGNATURE_PIN_DIGITS);
// Each PIN value goes through block and is sent with Lc 08, so one block is 8 bytes. A PUK
// followed by a new PIN is two blocks, sent with Lc 10.
const std::string CARD = block(dialect::CARDOS_CARD_PIN_DIGITS);
const std::string PUK = block(dialect::CARDOS_PUK_DIGITS);

// Status queries are VERIFY without data: 63C3 means three tries left, and 6983 means a blocked
// PIN. In the VERIFY scenario, 4 bytes are a wrong length (6700), 8 bytes outside format 2 are
// invalid data (6A80), and a wrong format-2 PIN costs a try; after three failures even the right
// PIN gets 6983. RESET RETRY COUNTER (2C) with P1 01 takes the PUK alone, and with P1 00 the PUK
// and a new PIN. A wrong PUK counts on the PUK's own counter (63C9). P2 81 is the signature PIN,
// known only in SicSig, and P2 01 is the card PIN.
const std::vector<Scenario> kCardos = {
    {"card number, serial number, PIN status",
     {{"00A4000002D00100", "6F0E 80020008 820101 8302D001 8A0105 9000"},
      {"00B0000008", "0000071020304051 9000"},
      {"00CA018100", "0530112233445566 9000"},
      {"00CA018200", "6A88"},
      {SELECT_SICSIG, "9000"},
      {"00200081", "63C3"},
      {SELECT_GEWSIG, "9000"},
      {"00200001", "63C3"},
      {"00200081", "6A88"}}},  // the signature PIN lives in SicSig
    {"VERIFY: format-2 blocks only, wrong values count, the PUK unblocks",
     {{SELECT_SICSIG, "9000"},
      {"0020008104 31323334", "6700"},
      {"0020008108 3132333435360000", "6A80"},
      {"0020008108 26123457FFFFFFFF", "63C2"},
      {"00200081", "63C2"},
      {"0020008108" + SIG, "9000"},
      {"00200081", "9000"},
      {"0020008108 26123457FFFFFFFF", "63C2"},
      {"0020008108 26123457FFFFFFFF", "63C1"},
      {"0020008108 26123457FFFFFFFF", "63C0"},
      {"0020008108" + SIG, "6983"},
      {"00200081", "6983"},
      {"002C018108 2C123456789013FF", "63C9"},   // wrong PUK counts on the PUK
      {"002C018108" + PUK, "9000"},               // PUK alone (signature PIN)
      {"0020008108" + SIG, "9000"},
      {SELECT_MF, "9000"},
      {"002C000110" + PUK + block("5678"), "9000"},  // PUK and new card PIN
      {"0020000108" + CARD, "63C2"},
      {"0020000108" + block("5678"), "9000"},
      {"002C000108" + PUK, "6700"}}},
    {"CHANGE REFERENCE DATA: old and new, new alone only when verified",
     {{"0024000110" + CARD + block("9876"), "9000"},
      {"0020000108" + block("9876"), "9000"},
      {"0024000110" + CARD + block("1111"), "63C2"},
      {SELECT_SICSIG, "9000"},
      {"0024018108" + block("222222"), "6982"},
      {"0020008108" + SIG, "9000"},
      {"0024018108" + block("222222"), "9000"},
      {"0020008108" + block("222222"), "9000"},
      {"0024008110" + SIG + block("333333"), "63C2"}}},
    {"SicSig signs a hash with its default environment; one signature per verification",
     {{SELECT_SICSIG, "9000"},
      {"002A9E9A20" + HASH32 + "00", "6982"},
      {"0020008108" + SIG, "9000"},
      {"002A9E9A20" + HASH32 + "00", "*64 9000"},
      {"002A9E9A20" + HASH32 + "00", "6982"},
      {"002241B606 840103 950140", "6A88"},  // the GewSig key is not found in SicSig
      {SELECT_GEWSIG, "9000"},
      {"0020008108" + SIG, "6A88"},
      {SELECT_SICSIG, "9000"},
      {"0020008108" + SIG, "9000"},
      {"00A4000C02DF02", "9000"},  // leaving SicSig drops the verification
      {"00A4000C02DF01", "9000"},
      {"00200081", "63C3"},
      {"002A9E9A20" + HASH32 + "00", "6982"}}},
    {"GewSig signs the DigestInfo it is given, PSO HASH, internal authenticate",
     {{SELECT_GEWSIG, "9000"},
      {"002A9E9A20" + HASH32 + "00", "6985"},  // no environment set
      {"002241B606 840103 950140", "9000"},
      {"002A9E9A33" + SHA256_DIGEST_INFO + "00", "6982"},
      {"0020000108" + CARD, "9000"},
      {"002A9E9A33" + SHA256_DIGEST_INFO + "00", "*256 9000"},
      {"002A9E9A00", "6985"},                   // no hash given before
      {"002A90A022 9020" + HASH32, "9000"},
      {"002A9E9A00", "*256 9000"},
      {"002A90A005 9004112233", "6A80"},  // 90 claims more than follows
      {"002241A406 840103 950140", "9000"},
      {"0088000324" + repeat("22", 36) + "00", "*256 9000"},
      {"0088000924" + repeat("22", 36) + "00", "6A88"},
      {"0088000224" + repeat("22", 36) + "00", "6A88"},  // SicSig's key
      {"002241B806 840103 950140", "9000"},
      {"002241B606 840185 950140", "6A88"}}},
};

// ACOS-ID test values.
const std::string A_SIG = block(dialect::ACOSID_SIGNATURE_PIN_DIGITS);
const std::string A_CARD = block(dialect::ACOSID_CARD_PIN_DIGITS);
const std::string A_PUK = block(dialect::ACOSID_PUK_DIGITS);
// This is the same command as SELECT_GEWSIG under a second name, and it already carries no Le
// byte.
const std::string SELECT_GEWSIG_NO_LE = SELECT_GEWSIG;

// Here the signature PIN answers status under 81 but is verified, unblocked and changed under 8A.
// The card PIN answers status under 01 but is verified under 03. GewSig signing uses the extended
// form: a 00 byte, a two-byte Lc and a two-byte Le. MSE SET takes the algorithm in tag 80. Under
// 42 a 20-byte hash is a wrong length (6700), while under 12 it is signed. Leaving GewSig empties
// its environment and leaving SicSig drops the signature PIN, but the card PIN stays verified
// across selections.
const std::vector<Scenario> kAcosid = {
    {"serial by MF selection, card number, key length, PIN status of its own references",
     {{SELECT_MF, "9000"},
      {"00CA018100", "6A88"},
      {"00A4020C02D001", "9000"},
      {"00B0000008", "0000081020304052 9000"},
      {SELECT_SICSIG, "9000"},
      {"00200081", "63C3"},
      {"0020008A", "63C3"},
      {"0020008108" + A_SIG, "6A88"},  // 81 answers status queries only
      {"00A4000C02DF02", "9000"},      // GewSig beside SicSig
      {"00B202DC00", "0100 9000"},
      {"00200001", "63C3"},
      {"0020000308" + A_CARD, "9000"},
      {"00200001", "9000"},
      {"0020000108" + A_CARD, "6A88"}}},
    {"GewSig: the hash by algorithm reference, in extended form",
     {{SELECT_GEWSIG_NO_LE, "9000"},
      {"002241B609 840185 950140 800142", "9000"},
      {"002A9E9A000020" + HASH32 + "0000", "6982"},
      {"0020000308" + A_CARD, "9000"},
      {"002A9E9A000020" + HASH32 + "0000", "*256 9000"},
      {"002A9E9A000014" + repeat("11", 20) + "0000", "6700"},  // 20 bytes under the SHA-256 reference
      {"002241B609 840185 950140 800112", "9000"},
      {"002A9E9A000014" + repeat("11", 20) + "0000", "*256 9000"},
      {"002241B609 840185 950140 800177", "6A80"},
      {"002241B609 840109 950140 800142", "6A88"},
      {"002241B609 840185 950140 800142", "9000"},
      {SELECT_MF, "9000"},  // leaving GewSig empties the environment
      {SELECT_GEWSIG_NO_LE, "9000"},
      {"002A9E9A000020" + HASH32 + "0000", "6985"},
      {"002241B609 840185 950140 800142", "9000"},
      {SELECT_MF, "9000"},
      {"002241B609 840185 950140 800142", "6A88"},  // key 85 belongs to GewSig
      {"0020000308" + A_CARD, "9000"},              // the card PIN is global
      {SELECT_GEWSIG_NO_LE, "9000"},
      {"002241B609 840185 950140 800142", "9000"},
      {"002A9E9A000020" + HASH32 + "0000", "*256 9000"}}},
    {"GewSig: raw RSA over a 256-byte block",
     {{SELECT_GEWSIG_NO_LE, "9000"},
      {"0020000308" + A_CARD, "9000"},
      {"002241B60C 840185 950140 8004FF100000", "9000"},
      {"002A9E9A000100 0001" + repeat("FF", 217) + "00" + repeat("33", 36) + "0000", "*256 9000"},
      {"002A9E9A0000FF 0001" + repeat("FF", 216) + "00" + repeat("33", 36) + "0000", "6700"},
      {"002241B60C 840185 950140 8004FF100001", "6A80"},
      {"002241B806 840103 950140", "9000"}}},
    {"PINs: unblock and change; the signature PIN belongs to SicSig, the card PIN is global",
     {{SELECT_SICSIG, "9000"},
      {"0020008A08" + block("111111"), "63C2"},
      {"0020008A08" + block("111111"), "63C1"},
      {"0020008A08" + block("111111"), "63C0"},
      {"0020008A", "6983"},
      {"002C018A08" + A_PUK, "9000"},
      {"0024008A10" + A_SIG + block("777777"), "9000"},
      {"0020008A08" + block("777777"), "9000"},
      {SELECT_MF, "9000"},
      {"002C000310" + A_PUK + block("8888"), "9000"},
      {"0020000308" + block("8888"), "9000"},
      {"0020008A08" + block("777777"), "6A88"},  // not from the MF
      {SELECT_SICSIG, "9000"},                    // SicSig's default environment
      {"002A9E9A20" + HASH32 + "00", "6982"},     // leaving SicSig dropped the verification
      {"0020008A08" + block("777777"), "9000"},
      {"002A9E9A20" + HASH32 + "00", "*64 9000"},
      {"002A9E9A20" + HASH32 + "00", "6982"},
      {"0020008A08" + block("777777"), "9000"},
      {SELECT_MF, "9000"},
      {"00200003", "9000"},                      // still verified: global
      {SELECT_SICSIG, "9000"},
      {"0020008A", "63C3"},
      {"002A9E9A20" + HASH32 + "00", "6982"}}},
};

TEST(CardosDialect, AnswersLikeTheCard) {
    // The profile is built once and passed to run for every scenario of the table.
    const CardProfile profile = cardosProfile(TestPki::shared());
    for (const Scenario& s : kCardos) run(profile, s);
}

TEST(AcosidDialect, AnswersLikeTheCard) {
    // The ACOS-ID table runs the same way on its own profile.
    const CardProfile profile = acosidProfile(TestPki::shared());
    for (const Scenario& s : kAcosid) run(profile, s);
}

TEST(CardosDialect, ResetForgetsVerificationAndEnvironment) {
    CardSimulator card(cardosProfile(TestPki::shared()));
    // Before the reset the card has GewSig selected, the card PIN verified, an environment set and
    // a hash stored by PSO HASH (2A 90 A0).
    ASSERT_EQ(card.transmit(hex(SELECT_GEWSIG)).sw(), 0x9000);
    ASSERT_EQ(card.transmit(hex("0020000108" + CARD)).sw(), 0x9000);
    ASSERT_EQ(card.transmit(hex("002241B606 840103 950140")).sw(), 0x9000);
    ASSERT_EQ(card.transmit(hex("002A90A022 9020" + HASH32)).sw(), 0x9000);
    card.reset();
    ASSERT_EQ(card.transmit(hex(SELECT_GEWSIG)).sw(), 0x9000);
    // After the reset and reselection, signing with no data gets 6985, because the stored hash is
    // gone.
    EXPECT_EQ(card.transmit(hex("002A9E9A00")).sw(), 0x6985);
    // The environment can be set again, but signing then gets 6982, so the verification did not
    // survive the reset either.
    EXPECT_EQ(card.transmit(hex("002241B606 840103 950140")).sw(), 0x9000);
    EXPECT_EQ(card.transmit(hex("002A9E9A33" + SHA256_DIGEST_INFO + "00")).sw(), 0x6982);
}

TEST(CardosDialect, PinDataNeverReachesTheLog) {
    CardSimulator card(cardosProfile(TestPki::shared()));
    // The answers are ignored, because only the log matters here. Each logged command's text is
    // searched for the digit strings, so PIN blocks must appear in the log masked or left out.
    card.transmit(hex("0020000108" + CARD));
    card.transmit(hex("002C000110" + PUK + block("5678")));
    for (const LogEntry& e : card.log()) {
        EXPECT_EQ(e.command.find("1234"), std::string::npos) << e.command;
        EXPECT_EQ(e.command.find("5678"), std::string::npos) << e.command;
    }
}

}  // namespace
