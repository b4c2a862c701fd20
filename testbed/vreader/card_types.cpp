/*
 * Maps card type names to simulator card profiles and fault names to fault kinds, for picking a
 * simulated card and its faults by name.
 */
#include "card_types.h"

#include "cardsim/dialect_profiles.h"
#include "cardsim/generic_profile.h"
#include "cardsim/test_pki.h"

namespace {
// The generic card with its card PIN "1234" held as packed BCD (12 34), for PIN pads that
// send BCD PIN blocks.
cardsim::CardProfile bcdPinProfile() {
    cardsim::CardProfile profile = cardsim::genericProfile(cardsim::TestPki::shared());
    profile.name = "iso-bcd";
    // Only the card PIN's value changes; every other PIN of the generic profile is kept.
    for (auto& pin : profile.pins) {
        if (pin.reference == cardsim::generic::CARD_PIN) pin.value = {0x12, 0x34};
    }
    return profile;
}

// A second CardOS card: the same card type with another chip serial (GET DATA 01 81), for
// tests that swap one card for another card of the same type.
cardsim::CardProfile secondCardosProfile() {
    cardsim::CardProfile profile = cardsim::cardosProfile(cardsim::TestPki::shared());
    profile.name = "cardos-2";
    // CARDOS_SERIAL with another last byte.
    const cardsim::Bytes serial{0x05, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67};
    // The new handler wraps the profile's own proprietary handler, captured by value, so the
    // serial is the only difference.
    profile.proprietary = [serial, inner = profile.proprietary](
                              const cardsim::Command& c, cardsim::CardSimulator& card) -> std::optional<cardsim::Response> {
        // Only GET DATA with class 00 and P1 P2 01 81 is answered here, with the serial and status
        // 9000.
        if (c.cla == 0x00 && c.ins == 0xCA && c.p1 == 0x01 && c.p2 == 0x81) return cardsim::Response{serial, 0x9000};
        // Every other command goes to the original handler, or gets no proprietary answer when
        // there is none.
        return inner ? inner(c, card) : std::nullopt;
    };
    return profile;
}
}  // namespace

// Each name builds a fresh profile from the shared test PKI; an unknown name gives no profile.
std::optional<cardsim::CardProfile> makeCardProfile(const std::string& type) {
    if (type == "iso") return cardsim::genericProfile(cardsim::TestPki::shared());
    if (type == "iso-bcd") return bcdPinProfile();
    if (type == "cardos") return cardsim::cardosProfile(cardsim::TestPki::shared());
    if (type == "cardos-2") return secondCardosProfile();
    if (type == "acosid") return cardsim::acosidProfile(cardsim::TestPki::shared());
    if (type == "acosid-noenc") return cardsim::acosidProfileWithoutEncryptionCertificate(cardsim::TestPki::shared());
    if (type == "epa") return cardsim::epaProfile(cardsim::TestPki::shared());
    if (type == "epa-newer") return cardsim::epaProfile(cardsim::TestPki::shared(), true);
    if (type == "epa-zero-csn") return cardsim::epaProfile(cardsim::TestPki::shared(), false, true);
    if (type == "qrt") return cardsim::qrtProfile(cardsim::TestPki::shared());
    if (type == "eca") return cardsim::ecaProfile(cardsim::TestPki::shared());
    if (type == "eca-first") return cardsim::ecaProfile(cardsim::TestPki::shared(), true);
    if (type == "eca-v0") return cardsim::ecaProfile(cardsim::TestPki::shared(), false, 0);
    if (type == "ecardg4") return cardsim::ecardG4Profile(cardsim::TestPki::shared());
    return std::nullopt;
}

// Lists the same names makeCardProfile accepts, in the same order; both must change together.
std::vector<std::string> cardTypeNames() {
    return {"iso", "iso-bcd", "cardos", "cardos-2", "acosid", "acosid-noenc", "epa", "epa-newer", "epa-zero-csn",
            "qrt", "eca", "eca-first", "eca-v0", "ecardg4"};
}

// Matching is exact and case-sensitive; on an unknown name the function returns false and leaves
// kind untouched.
bool parseFaultKind(const std::string& name, cardsim::FaultKind* kind) {
    static const struct {
        const char* name;
        cardsim::FaultKind kind;
    } kinds[] = {
        {"transmit-error", cardsim::FaultKind::TransmitError},
        {"removed-during", cardsim::FaultKind::RemovedDuring},
        {"truncated", cardsim::FaultKind::TruncatedAnswer},
        {"one-byte", cardsim::FaultKind::OneByteAnswer},
        {"wrong-tag", cardsim::FaultKind::WrongTemplateTag},
        {"oversized", cardsim::FaultKind::OversizedLength},
        {"slow", cardsim::FaultKind::SlowAnswer},
        {"status-word", cardsim::FaultKind::StatusWord},
    };
    for (const auto& k : kinds) {
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}
