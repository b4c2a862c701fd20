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
    for (auto& pin : profile.pins) {
        if (pin.reference == cardsim::generic::CARD_PIN) pin.value = {0x12, 0x34};
    }
    return profile;
}
}  // namespace

std::optional<cardsim::CardProfile> makeCardProfile(const std::string& type) {
    if (type == "iso") return cardsim::genericProfile(cardsim::TestPki::shared());
    if (type == "iso-bcd") return bcdPinProfile();
    if (type == "cardos") return cardsim::cardosProfile(cardsim::TestPki::shared());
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

std::vector<std::string> cardTypeNames() {
    return {"iso", "iso-bcd", "cardos", "acosid", "acosid-noenc", "epa", "epa-newer", "epa-zero-csn",
            "qrt", "eca", "eca-first", "eca-v0", "ecardg4"};
}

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
    };
    for (const auto& k : kinds) {
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}
