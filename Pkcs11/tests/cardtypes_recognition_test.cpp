// Card recognition: the ATR rules as pure functions, the order of the rules and probes in
// the factory against scripted cards, and the six card types with their subtypes against
// the simulated cards of each type.
#include <gtest/gtest.h>

#include <set>

#include "card/atr_rules.h"
#include "card/card_factory.h"
#include "card/card_types.h"
#include "card/pkcs11_scard.h"
#include "card/scard_factory.h"
#include "cardsim/card_simulator.h"
#include "cardsim/dialect_profiles.h"
#include "cardtypes_test_util.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"

namespace {

// One tag per ATR predicate, so a set of tags records exactly which predicates accepted an ATR.
enum Rule { ACOSID, COS, ECA2, ECA3, ECARDG4, EPA, QRT };

// Every ATR prefix of recognition and the rules it satisfies.
struct Pattern {
    const char* hex;
    std::set<Rule> rules;
};
// Only the shared EPA/QRT prefix satisfies two rules. Spaces inside the strings carry no meaning,
// because atrOf strips them.
const Pattern PATTERNS[] = {
    {"3bdf96ff910131fe468031905241026405020" "0ac73d622c0", {ACOSID}},
    {"3bdf18ff910131fe4680319052410264050200ac73d622c0", {ACOSID}},
    {"3bdf97008131fe4680319052410364050201ac73d622c0", {ACOSID}},
    {"3bdf97008131fe468031905241026405c903ac73d622c0", {ACOSID}},
    {"3bdf18ff918131fe468031905241026405c903ac73d622c0", {ACOSID}},
    {"3bdf18008131fe588031905241016405c903ac73b7b1d4", {COS}},
    {"3bbd18008131fe45805102", {ECA2}},
    {"3bdd96ff81b1fe451f0380", {ECA3}},
    {"3bdf18008131fe588031b052020464 05c903ac73b7b1d4", {ECARDG4}},
    {"3bbf11008131fe45455041", {EPA, QRT}},
    {"3bbf11008131fe454d4341", {EPA}},
    {"3bbf13008131fe45455041", {EPA}},
};

// Removes the spaces before hex parsing, so a pattern may be split for readability.
CBuffer atrOf(std::string hex) {
    std::erase(hex, ' ');
    return CBuffer(hexBytes(hex.c_str()));
}

// Evaluates every predicate independently rather than stopping at the first match, so overlaps
// between rules show up in the set. The ECA predicate returns a subtype, which is compared against
// both ATR constants.
std::set<Rule> rulesMatching(const CBuffer& atr) {
    std::set<Rule> out;
    if (atrIsAcosId(atr)) out.insert(ACOSID);
    if (atrIsCOS(atr)) out.insert(COS);
    if (atrEcaSubtype(atr) == ECA_SUBTYPE_FIRST_ATR) out.insert(ECA2);
    if (atrEcaSubtype(atr) == ECA_SUBTYPE_SECOND_ATR) out.insert(ECA3);
    if (atrIsECardG4(atr)) out.insert(ECARDG4);
    if (atrIsEpaCandidate(atr)) out.insert(EPA);
    if (atrIsQrtCandidate(atr)) out.insert(QRT);
    return out;
}

// Appending two bytes checks that the predicates test a prefix and ignore any bytes after it.
TEST(AtrRules, EachPrefixMatchesItsRulesAloneWithOrWithoutHistoricalBytes) {
    for (const Pattern& p : PATTERNS) {
        CBuffer atr = atrOf(p.hex);
        EXPECT_EQ(rulesMatching(atr), p.rules) << p.hex;
        atr.append(0x00);
        atr.append(0x7E);
        EXPECT_EQ(rulesMatching(atr), p.rules) << p.hex << " with more bytes";
    }
}

// Every truncation, from empty up to one byte short, must match nothing, so each predicate checks
// the length before comparing.
TEST(AtrRules, ShortOrAlteredAtrsNeverMatch) {
    for (const Pattern& p : PATTERNS) {
        const CBuffer atr = atrOf(p.hex);
        for (size_t cut = 0; cut < atr.size(); ++cut) {
            EXPECT_TRUE(rulesMatching(CBuffer(atr.data(), cut)).empty()) << p.hex << " cut to " << cut;
        }
        for (size_t i = 0; i < atr.size(); ++i) {
            CBuffer altered = atr;
            // Flips the lowest bit of one byte per pass, leaving the rest of the prefix intact.
            altered.data()[i] ^= 0x01;
            const std::set<Rule> rules = rulesMatching(altered);
            // Flipping a bit of a prefix may only land on another listed prefix.
            for (Rule r : rules) EXPECT_FALSE(p.rules.count(r)) << p.hex << " byte " << i;
        }
    }
}

// A scripted card for the factory: answers the two application probes with the status
// words given, and everything else with 6A82 (no such file).
struct ProbeCard {
    // Both default to refusal, so ProbeCard{} answers every command with 6A82.
    const char* epaStatus = "6a82";
    const char* qrtStatus = "6a82";
    Bytes operator()(const Bytes& c, uint32_t*) const {
        const std::string hex = hexOf(c);
        // The EPA select is recognised with or without a trailing 00 byte; isProbe matches it by
        // prefix for the same reason.
        if (hex == "00a4040c07a000000118454300" || hex == "00a4040c07a0000001184543") return hexBytes(epaStatus);
        if (hex == "00a4040c08a000000118040000") return hexBytes(qrtStatus);
        return hexBytes("6a82");
    }
};

struct FactoryCase {
    const char* name;
    const char* atr;
    const char* epaStatus;
    const char* qrtStatus;
    // Zero means the factory must return null.
    int32_t type;  // 0: no card
    int32_t subType;
    // Only the probe commands are compared; other commands the card object sends are filtered out
    // first.
    std::vector<std::string> firstCommands;  // the first commands the factory sends
};
const char* const EPA_PROBE = "00a4040c07a0000001184543";
const char* const QRT_PROBE = "00a4040c08a000000118040000";

// The order of the cases does not matter: each one gets its own link, so its record of sent
// commands starts empty.
const FactoryCase FACTORY_CASES[] = {
    // The shared ATR: the EPA probe runs first and wins; only when it fails the QRT probe.
    {"shared ATR, EPA application", "3bbf11008131fe45455041000000", "9000", "9000", TESMAR_EPA, 1, {EPA_PROBE}},
    {"shared ATR, QRT application", "3bbf11008131fe45455041000000", "6a82", "9000", TESMAR_QRT, 0,
     {EPA_PROBE, QRT_PROBE}},
    {"shared ATR, neither application", "3bbf11008131fe45455041000000", "6a82", "6a82", 0, 0, {EPA_PROBE, QRT_PROBE}},
    // The QRT rule is the shared ATR only.
    {"EPA-only ATR, QRT application", "3bbf11008131fe454d4341", "6a82", "9000", 0, 0, {EPA_PROBE}},
    {"second EPA ATR", "3bbf13008131fe45455041", "9000", "9000", TESMAR_EPA, 1, {EPA_PROBE}},
    // ATR rules come before the probes and need none.
    {"ECA, first ATR", "3bbd18008131fe45805102", "9000", "9000", TESMAR_ECA, 2, {}},
    {"ACOS-ID", "3bdf18ff910131fe4680319052410264050200ac73d622c0", "9000", "9000", TESMAR_ACOSID, 1, {}},
    {"CardOS", "3bdf18008131fe588031905241016405c903ac73b7b1d4", "9000", "9000", TESMAR_COS, 0, {}},
    {"ECardG4", "3bdf18008131fe588031b0520204 6405c903ac73b7b1d4", "9000", "9000", TESMAR_ECA, 4, {}},
    // Near misses: the first 10 bytes of an ACOS-ID prefix; a CardOS prefix one byte short.
    {"ACOS-ID near miss", "3bdf96ff910131fe46800000000000000000000000000000", "6a82", "6a82", 0, 0, {}},
    {"CardOS one byte short", "3bdf18008131fe588031905241016405c903ac73b7b1", "6a82", "6a82", 0, 0, {}},
};

// Treats any command starting with the EPA select as the EPA probe, whatever follows it; the QRT
// probe must match exactly.
bool isProbe(const std::string& hex) { return hex.rfind("00a4040c07a0000001184543", 0) == 0 || hex == QRT_PROBE; }

TEST(CardFactory, RulesAndProbesInOrder) {
    FakeReader reader;
    for (const FactoryCase& c : FACTORY_CASES) {
        ProbeCard card{c.epaStatus, c.qrtStatus};
        ScriptedLink link(card);
        const CBuffer atr = atrOf(c.atr);
        std::unique_ptr<CPKCS11SCard> object = CPKCS11SCardFactory::instance().getSCard(atr, &link, &reader);
        // Checks the null or non-null outcome before anything else, so a wrong result stops the
        // test instead of dereferencing null.
        ASSERT_EQ(object != nullptr, c.type != 0) << c.name;
        std::vector<std::string> probes;
        for (const std::string& hex : link.sentHex()) {
            if (isProbe(hex)) probes.push_back(hex);
        }
        EXPECT_EQ(probes, c.firstCommands) << c.name;
        // For ECA cases, which need no probe, every command sent must be one of the two serial
        // queries.
        if (c.firstCommands.empty() && c.type == TESMAR_ECA) {
            // No probe: the only commands are the serial query the card object keeps
            // for its card check.
            for (const std::string& hex : link.sentHex())
                EXPECT_TRUE(hex == "00cadf2000" || hex == "00ca018100") << c.name << ": " << hex;
        }
        // When no object is expected, the type, subtype and ATR checks are skipped.
        if (!object) continue;
        EXPECT_EQ(object->getType(), c.type) << c.name;
        EXPECT_EQ(object->getSubType(), c.subType) << c.name;
        EXPECT_EQ(object->getATR(), atr) << c.name;
    }
}

TEST(CardFactory, UnknownAtrIsTracedInFullAndNeedsConnectionAndReader) {
    // Shares its first 10 bytes with an ACOS-ID prefix and then diverges, so no rule matches it.
    const CBuffer nearMiss = atrOf("3bdf96ff910131fe4680aabbccddeeff00112233445566");
    FakeReader reader;
    ScriptedLink link(ProbeCard{});
    EXPECT_EQ(CPKCS11SCardFactory::instance().getSCard(nearMiss, &link, &reader), nullptr);
    // The trace must hold the whole ATR in hex, not only the part that matched.
    EXPECT_NE(traceSoFar().find("unknown atr: " + nearMiss.toHex()), std::string::npos);

    // PATTERNS[5] is the CardOS prefix, which needs no probe, so recognition alone would succeed
    // here.
    const CBuffer cardos = atrOf(PATTERNS[5].hex);
    EXPECT_EQ(CPKCS11SCardFactory::instance().getSCard(cardos, nullptr, &reader), nullptr);
    EXPECT_EQ(CPKCS11SCardFactory::instance().getSCard(cardos, &link, nullptr), nullptr);
    // The link is still empty after all three calls: the near miss sent nothing either, and a null
    // link or reader returns null before any command.
    EXPECT_TRUE(link.sent.empty());
}

TEST(CardFactory, IsTheReadersDefaultCardHook) {
    FakeReader reader;
    ScriptedLink link(ProbeCard{"9000", "9000"});
    // createCard is checked as the reader's card hook: with both probes answering 9000 on the
    // shared ATR, the EPA probe runs first and wins.
    std::unique_ptr<CSCard> card = createCard(hexBytes("3bbf11008131fe45455041"), &link, &reader);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getType(), TESMAR_EPA);
    // The hook hands back a CSCard, and the object behind it is a CPKCS11SCard.
    EXPECT_NE(dynamic_cast<CPKCS11SCard*>(card.get()), nullptr);
    // "3b00" matches no rule, so the hook returns null.
    EXPECT_EQ(createCard(hexBytes("3b00"), &link, &reader), nullptr);
}

// The simulated cards of every type, with what recognition and the constructors make of
// them: type, subtype, sub-subtype (the ECA card's version).
struct SimCase {
    const char* name;
    // Captureless lambdas convert to this function pointer, and each one builds a fresh profile on
    // the shared test PKI.
    cardsim::CardProfile (*profile)();
    int32_t type;
    int32_t subType;
    int32_t subSubType;
};
const cardsim::TestPki& pki() { return cardsim::TestPki::shared(); }
const SimCase SIM_CASES[] = {
    {"cardos", [] { return cardsim::cardosProfile(pki()); }, TESMAR_COS, 0, 0},
    {"acosid", [] { return cardsim::acosidProfile(pki()); }, TESMAR_ACOSID, 1, 0},
    {"epa", [] { return cardsim::epaProfile(pki()); }, TESMAR_EPA, 1, 0},
    {"epa newer", [] { return cardsim::epaProfile(pki(), true); }, TESMAR_EPA, 2, 0},
    {"qrt", [] { return cardsim::qrtProfile(pki()); }, TESMAR_QRT, 0, 0},
    {"eca first ATR", [] { return cardsim::ecaProfile(pki(), true); }, TESMAR_ECA, 2, 0},
    {"eca second ATR", [] { return cardsim::ecaProfile(pki()); }, TESMAR_ECA, 3, 1},
    {"ecardg4", [] { return cardsim::ecardG4Profile(pki()); }, TESMAR_ECA, 4, 0},
};

// Each case runs a real simulator over the in-process link. Type and subtypes come from
// recognition plus what the card constructors read, such as sub-subtype 1 for the second ECA ATR.
TEST(CardFactory, RecognisesEverySimulatedCardType) {
    for (const SimCase& c : SIM_CASES) {
        cardsim::CardSimulator sim(c.profile());
        CInprocLink link(sim);
        CInprocReader reader(sim);
        const CBuffer atr(sim.atr());
        std::unique_ptr<CPKCS11SCard> card = CPKCS11SCardFactory::instance().getSCard(atr, &link, &reader);
        ASSERT_NE(card, nullptr) << c.name;
        EXPECT_EQ(card->getType(), c.type) << c.name;
        EXPECT_EQ(card->getSubType(), c.subType) << c.name;
        EXPECT_EQ(card->getSubSubType(), c.subSubType) << c.name;
        EXPECT_EQ(card->getATR(), atr) << c.name;
    }
}

// With the version file removed from its DF, the second ECA ATR still gives subtype 3, but the
// sub-subtype falls from 1 to 0.
TEST(CardFactory, EcaWithoutVersionFileIsVersionZero) {
    cardsim::CardProfile profile = cardsim::ecaProfile(pki());
    std::erase_if(profile.files, [](const cardsim::CardFile& f) {
        return f.path == std::vector<uint16_t>{cardsim::dialect::DF_ECA_INFO, cardsim::dialect::EF_ECA_VERSION};
    });
    cardsim::CardSimulator sim(profile);
    CInprocLink link(sim);
    CInprocReader reader(sim);
    std::unique_ptr<CPKCS11SCard> card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getSubType(), 3);
    EXPECT_EQ(card->getSubSubType(), 0);
}

// Every operation on a QRT card returns SCARD_E_CARD_UNSUPPORTED. The unchanged command count
// shows that none of them sent anything to the card.
TEST(CardFactory, CardTypesWithoutCommandsRefuseCardOperations) {
    cardsim::CardSimulator sim(cardsim::qrtProfile(pki()));
    CInprocLink link(sim);
    CInprocReader reader(sim);
    std::unique_ptr<CPKCS11SCard> card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
    ASSERT_NE(card, nullptr);
    const size_t before = sim.commandCount();
    CBuffer out;
    const auto unsupported = static_cast<CardResult>(SCARD_E_CARD_UNSUPPORTED);
    EXPECT_EQ(card->signInit(2, 2), unsupported);
    EXPECT_EQ(card->sign(cosCardPin(), CBuffer(), bufferOf("00112233"), out), unsupported);
    EXPECT_EQ(card->verifyPIN(cosCardPin(), "1234", 0xFF), unsupported);
    EXPECT_EQ(card->decryptInit(cosCardPin(), 2, 2), unsupported);
    EXPECT_EQ(sim.commandCount(), before);
}

}  // namespace
