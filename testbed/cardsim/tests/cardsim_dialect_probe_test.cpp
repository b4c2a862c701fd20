// Card recognition against the six dialects: the ATR prefixes, in the order the card
// factory tests them, with the EPA and QRT probes for the shared ATR; then the reads
// the card constructors make (subtype probes, card numbers, serial numbers).
#include <gtest/gtest.h>

#include "cardsim_dialect_util.h"

using namespace cardsim;
using namespace cardsim_dialect_test;

namespace {

// One recognition rule: hex ATR prefixes, any one of which may match, and an optional SELECT
// probe.
struct Rule {
    const char* type;
    std::vector<std::string> prefixes;
    std::string probe;  // SELECT that must answer 9000, or empty
};

// The recognition rules of the card factory, in its order.
const std::vector<Rule> kRules = {
    {"acosid",
     {"3BDF96FF910131FE4680319052410264050200AC73D622C0", "3BDF18FF910131FE4680319052410264050200AC73D622C0",
      "3BDF97008131FE468031905241036405020 1AC73D622C0", "3BDF97008131FE4680319052410264 05C903AC73D622C0",
      "3BDF18FF918131FE4680319052410264 05C903AC73D622C0"},
     ""},
    {"cardos", {"3BDF18008131FE58803190524101 6405C903AC73B7B1D4"}, ""},
    {"eca", {"3BBD18008131FE45805102", "3BDD96FF81B1FE451F0380"}, ""},
    {"ecardg4", {"3BDF18008131FE588031B052020464 05C903AC73B7B1D4"}, ""},
    {"epa", {"3BBF11008131FE45455041", "3BBF11008131FE454D4341", "3BBF13008131FE45455041"},
     "00A4040C07A0000001184543"},
    {"qrt", {"3BBF11008131FE45455041"}, "00A4040C08A000000118040000"},
};

// An ATR shorter than the prefix never matches.
bool startsWith(const Bytes& atr, const Bytes& prefix) {
    return atr.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), atr.begin());
}

// Resets the card and tries the rules in table order. The first rule whose prefix matches wins,
// provided its probe, if it has one, answers 9000. EPA and QRT share 3BBF11008131FE45455041, so a
// QRT card fails the EPA probe and falls through to the qrt rule, while an EPA card stops at epa.
// With no rule left the result is unknown, which is what the generic profile expects. Probes are
// sent to the card itself, so recognition can change its selection state.
std::string recognise(CardSimulator& card) {
    const Bytes atr = card.reset();
    for (const Rule& rule : kRules) {
        bool match = false;
        for (const std::string& p : rule.prefixes) match = match || startsWith(atr, hex(p));
        if (!match) continue;
        if (rule.probe.empty() || card.transmit(hex(rule.probe)).sw() == 0x9000) return rule.type;
    }
    return "unknown";
}

struct Card {
    const char* expected;
    CardProfile profile;
};

// The profiles under test, each with the type recognition must give. epa and eca appear twice, and
// the true variants are the subtype 2 cards of the constructor reads below.
std::vector<Card> allCards() {
    const TestPki& pki = TestPki::shared();
    return {
        {"cardos", cardosProfile(pki)},        {"acosid", acosidProfile(pki)},
        {"epa", epaProfile(pki)},              {"epa", epaProfile(pki, true)},
        {"qrt", qrtProfile(pki)},              {"eca", ecaProfile(pki)},
        {"eca", ecaProfile(pki, true)},        {"ecardg4", ecardG4Profile(pki)},
        {"unknown", genericProfile(pki)},
    };
}

TEST(DialectRecognition, EveryCardIsRecognisedAsItsType) {
    for (Card& c : allCards()) {
        CardSimulator card(c.profile);
        // On failure the message names the profile and its ATR.
        EXPECT_EQ(recognise(card), c.expected) << c.profile.name << " ATR " << hexOf(card.atr());
    }
}

// Checks the stored profile ATR without a simulator: the XOR from T0 through the last byte must be
// zero, so every profile listed must end in a TCK.
TEST(DialectRecognition, AtrsEndWithTheirCheckByte) {
    for (Card& c : allCards()) {
        const Bytes atr = c.profile.atr;
        uint8_t check = 0;
        for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
        EXPECT_EQ(check, 0) << c.profile.name;
    }
}

TEST(DialectRecognition, EpaAndQrtShareTheAtrAndAnswerOnlyTheirOwnProbe) {
    const TestPki& pki = TestPki::shared();
    CardSimulator epa(epaProfile(pki));
    CardSimulator qrt(qrtProfile(pki));
    // Each of the two cards answers 6A82 (file not found) to the other's AID, which is what lets
    // the probes tell them apart.
    const Bytes shared = hex("3BBF11008131FE45455041");
    EXPECT_TRUE(startsWith(epa.atr(), shared));
    EXPECT_TRUE(startsWith(qrt.atr(), shared));
    EXPECT_EQ(epa.transmit(hex("00A4040C07A0000001184543")).sw(), 0x9000);
    EXPECT_EQ(epa.transmit(hex("00A4040C08A000000118040000")).sw(), 0x6A82);
    EXPECT_EQ(qrt.transmit(hex("00A4040C07A0000001184543")).sw(), 0x6A82);
    EXPECT_EQ(qrt.transmit(hex("00A4040C08A000000118040000")).sw(), 0x9000);
}

// The reads of the card constructors, per type.
const std::vector<std::pair<CardProfile, Scenario>>& constructorReads() {
    // The vector is built once, on the first call, by an immediately invoked lambda held in a
    // static local. Later calls return the same vector.
    static const std::vector<std::pair<CardProfile, Scenario>> cases = [] {
        const TestPki& pki = TestPki::shared();
        return std::vector<std::pair<CardProfile, Scenario>>{
            {epaProfile(pki),
             {"EPA subtype 1: init table, card number, serial, subtype file",
              {{"00A4000C023F00", "9000"},
               {"00A4000C020005", "9000"},
               {"00A4000C02DF71", "9000"},
               {"00A4000002D00100", "6F?? *14 9000"},
               {"00B0000008", "0000051020304053 9000"},
               {"80F6000000", "4550410012345678 9000"},
               {"00A4000C02DF70", "9000"},
               {"00A4000002D00200", "6F?? *14 9000"},
               {"00B0000008", "0100000000000000 9000"}}}},
            {epaProfile(pki, true),
             {"EPA subtype 2: the subtype file", {{"00A4000C02DF70", "9000"},
                                                  {"00A4000C02D002", "9000"},
                                                  {"00B0000008", "0200000000000000 9000"}}}},
            {qrtProfile(pki), {"QRT: serial", {{"80F6000000", "5152540087654321 9000"}, {"80CA000000", "6D00"}}}},
            {ecaProfile(pki),
             {"ECA subtype 3: card data, serial with CLA A0, version probe",
              {{"00A4000C023F00", "9000"},
               {"00A4020002 2F0200", "6F?? *14 9000"},
               {"00B000000C", "5A0A8040 0000061020304055 9000"},
               {"A0CADF2000", "4543410011223344 9000"},
               {"00CADF2000", "6A88"},
               {"00A4040C08D040000017001801", "9000"},
               {"00A4020402C00200", "62?? *14 9000"}}}},
            {ecaProfile(pki, true),
             {"ECA subtype 2: serial with CLA 00, no version file",
              {{"00CADF2000", "4543410011223344 9000"},
               {"00A4040C08D040000017001801", "9000"},
               {"00A4020402C00200", "6A82"}}}},
            {ecardG4Profile(pki),
             {"ECardG4: card data and serial",
              {{"00A4020C022F02", "9000"},
               {"00B000000C", "5A0A8040 0000061020304064 9000"},
               {"00CA018100", "4734000055667788 9000"},
               {"00A4040C08D040000017001201", "9000"},
               {"00A4040C08D040000017001301", "9000"}}}},
        };
    }();
    return cases;
}

TEST(DialectRecognition, ConstructorReadsOfTheOtherTypes) {
    // Each pair runs its scenario against its own profile.
    for (const auto& [profile, scenario] : constructorReads()) run(profile, scenario);
}

}  // namespace
