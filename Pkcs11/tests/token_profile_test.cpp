// The object sets the card profiles build on simulated cards: labels, classes, handles in
// row order, key types, CKA_SIGN and the visibility classes, for every card type and
// subtype; the token information and the mechanism list per type.
#include <gtest/gtest.h>

#include <functional>

#include "card/card_types.h"
#include "objects/certificate_attributes.h"
#include "objects/pkcs11_public_key.h"
#include "slots_test_util.h"
#include "support/automatic_mode.h"
#include "support/call_context.h"
#include "token_test_rig.h"

using namespace tokentest;
namespace d = cardsim::dialect;

namespace {

constexpr CK_ULONG NA = 0xDEADBEEF;  // attribute without value
constexpr CK_OBJECT_CLASS HIDDEN_CERT = CKO_HIDDEN_CERTIFICATE;
constexpr CK_OBJECT_CLASS HIDDEN_PUB = CKO_HIDDEN_PUBLIC_KEY;

struct Expected {
    std::string label;
    CK_OBJECT_CLASS objectClass;
    CK_ULONG keyType = NA;  // keys only
    int sign = -1;          // private keys only: CKA_SIGN
};

struct ProfileCase {
    const char* name;
    std::function<cardsim::CardProfile()> profile;
    std::vector<Expected> objects;
};

std::vector<Expected> seen(PKCS11Token& token) {
    std::vector<Expected> out;
    for (auto& [handle, object] : objectsOf(token)) {
        Expected e{textOf(*object, CKA_LABEL), ulongOf(*object, CKA_CLASS)};
        if (e.objectClass == CKO_PRIVATE_KEY || e.objectClass == CKO_PUBLIC_KEY || e.objectClass == HIDDEN_PUB)
            e.keyType = ulongOf(*object, CKA_KEY_TYPE);
        if (e.objectClass == CKO_PRIVATE_KEY) e.sign = boolOf(*object, CKA_SIGN);
        out.push_back(e);
    }
    return out;
}

std::string describe(const std::vector<Expected>& objects) {
    std::string out;
    char line[160];
    for (const Expected& e : objects) {
        snprintf(line, sizeof(line), "  %s class 0x%lx key 0x%lx sign %d\n", e.label.c_str(),
                 static_cast<unsigned long>(e.objectClass), static_cast<unsigned long>(e.keyType), e.sign);
        out += line;
    }
    return out;
}

// Default configuration: signature objects hidden, encryption objects standard.
std::vector<Expected> cosObjects(bool withCa, bool withEncryption = true) {
    std::vector<Expected> v = {
        {"C.CH.SIG", HIDDEN_CERT},
        {"PK.CH.SIG", HIDDEN_PUB, CKK_EC},
        {"SK.CH.SIG", CKO_PRIVATE_KEY, CKK_EC, 0},
    };
    if (withCa) v.push_back({"C.CA.DS", CKO_CERTIFICATE});
    v.push_back({"C.CH.EKEY", CKO_CERTIFICATE});
    if (withEncryption) {
        v.push_back({"PK.CH.EKEY", CKO_PUBLIC_KEY, CKK_RSA});
        v.push_back({"SK.CH.EKEY", CKO_PRIVATE_KEY, CKK_RSA, 1});
    }
    v.push_back({"INFOBOX", CKO_DATA});
    return v;
}

class TokenProfiles : public ::testing::TestWithParam<ProfileCase> {
protected:
    void SetUp() override {
        slotsUseMachineValues("");
        resetAutomaticModeCache();
    }
};

TEST_P(TokenProfiles, ObjectSetFollowsTheProfileRowsInHandleOrder) {
    CardRig rig(GetParam().profile());
    ASSERT_NE(rig.card, nullptr);
    PKCS11SCardToken& token = rig.token();
    const std::vector<Expected> objects = seen(token);
    EXPECT_EQ(describe(objects), describe(GetParam().objects));
    // One handle after the other, in row order.
    const auto entries = objectsOf(token);
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].first, entries[i - 1].first + 1) << i;
}

const ProfileCase PROFILE_CASES[] = {
    {"CardOS", [] { return cardsim::cardosProfile(pki()); }, cosObjects(false)},
    {"AcosId", [] { return cardsim::acosidProfile(pki()); }, cosObjects(true)},
    {"AcosIdWithoutEncryptionCertificate",
     [] { return without(cardsim::acosidProfile(pki()), {d::DF_GEWSIG, d::EF_ENCRYPTION_CERT}); },
     cosObjects(true, false)},
};

INSTANTIATE_TEST_SUITE_P(Cards, TokenProfiles, ::testing::ValuesIn(PROFILE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys made with their certificate carry its identifier and public value.
TEST(TokenObjects, KeysTakeIdentifierAndPublicValueFromTheirCertificate) {
    slotsUseMachineValues("");
    CardRig rig(cardsim::acosidProfile(pki()));
    PKCS11SCardToken& token = rig.token();
    std::map<std::string, PKCS11Object*> byLabel;
    for (auto& [handle, object] : objectsOf(token)) byLabel[textOf(*object, CKA_LABEL)] = object;
    const std::string encId = textOf(*byLabel["C.CH.EKEY"], CKA_ID);
    ASSERT_NE(encId, "<none>");
    EXPECT_EQ(textOf(*byLabel["PK.CH.EKEY"], CKA_ID), encId);
    EXPECT_EQ(textOf(*byLabel["SK.CH.EKEY"], CKA_ID), encId);
    EXPECT_EQ(textOf(*byLabel["SK.CH.SIG"], CKA_ID), textOf(*byLabel["C.CH.SIG"], CKA_ID));
    EXPECT_EQ(ulongOf(*byLabel["PK.CH.EKEY"], CKA_MODULUS_BITS), 2048u);
    EXPECT_NE(textOf(*byLabel["PK.CH.SIG"], CKA_EC_POINT), "<none>");
    EXPECT_EQ(token.encryptionPublicKeyHandle() + 1, token.encryptionPrivateKeyHandle());
}

// The two switches: SigCert "Yes" shows the signature objects and lets the key sign,
// EncCert "No" hides the encryption objects; the user store wins over the machine store.
TEST(TokenObjects, VisibilitySwitchesSetClassesAndSign) {
    struct Case {
        const char* machine;
        CK_OBJECT_CLASS sigCert, encCert;
        int sigSign, encSign;
    } cases[] = {
        {"", HIDDEN_CERT, CKO_CERTIFICATE, 0, 1},
        {"\"SigCert\"=\"yes\"\n", CKO_CERTIFICATE, CKO_CERTIFICATE, 1, 1},
        {"\"EncCert\"=\"NO\"\n", HIDDEN_CERT, HIDDEN_CERT, 0, 0},
        {"\"SigCert\"=\"Yes\"\n\"EncCert\"=\"No\"\n", CKO_CERTIFICATE, HIDDEN_CERT, 1, 0},
        {"\"SigCert\"=\"Yes please\"\n\"EncCert\"=\"\"\n", HIDDEN_CERT, CKO_CERTIFICATE, 0, 1},
        {"\"QZM\"=\"Yes\"\n\"SigCert\"=\"No\"\n\"EncCert\"=\"No\"\n", CKO_CERTIFICATE, CKO_CERTIFICATE, 1, 1},
    };
    for (const Case& c : cases) {
        slotsUseMachineValues(c.machine);
        resetAutomaticModeCache();
        CardRig rig(cardsim::cardosProfile(pki()));
        PKCS11SCardToken& token = rig.token();
        std::map<std::string, PKCS11Object*> byLabel;
        for (auto& [handle, object] : objectsOf(token)) byLabel[textOf(*object, CKA_LABEL)] = object;
        EXPECT_EQ(ulongOf(*byLabel["C.CH.SIG"], CKA_CLASS), c.sigCert) << c.machine;
        EXPECT_EQ(ulongOf(*byLabel["PK.CH.SIG"], CKA_CLASS), c.sigCert == CKO_CERTIFICATE ? CKO_PUBLIC_KEY : HIDDEN_PUB)
            << c.machine;
        EXPECT_EQ(boolOf(*byLabel["SK.CH.SIG"], CKA_SIGN), c.sigSign) << c.machine;
        EXPECT_EQ(ulongOf(*byLabel["C.CH.EKEY"], CKA_CLASS), c.encCert) << c.machine;
        EXPECT_EQ(boolOf(*byLabel["SK.CH.EKEY"], CKA_SIGN), c.encSign) << c.machine;
    }
    slotsUseMachineValues("");
    resetAutomaticModeCache();
}

// A token built for a caller that does not come through the Cryptoki entry points has
// no signature objects; the same card in a Cryptoki call has them.
TEST(TokenObjects, ForeignCallerGetsNoSignatureObjects) {
    slotsUseMachineValues("");
    CardRig rig(cardsim::acosidProfile(pki()));
    constexpr uint64_t OTHER_CALLER = 0x0F0F0F;
    ASSERT_TRUE(registerCallContext(OTHER_CALLER, 0));
    setForeignCallContext(OTHER_CALLER);
    std::vector<std::string> labels;
    for (auto& [handle, object] : objectsOf(rig.token())) labels.push_back(textOf(*object, CKA_LABEL));
    setCallContext(0);
    EXPECT_EQ(labels, (std::vector<std::string>{"C.CA.DS", "C.CH.EKEY", "PK.CH.EKEY", "SK.CH.EKEY", "INFOBOX"}));

    setCallContext(CRYPTOKI_CONTEXT_KEY);
    const size_t inCryptokiCall = objectsOf(rig.token()).size();
    setCallContext(0);
    EXPECT_EQ(inCryptokiCall, 8u);
}

struct InfoCase {
    const char* name;
    std::function<cardsim::CardProfile()> profile;
    const char* label;
    const char* model;
};

TEST(TokenInfo, LabelModelSerialAndFlagsPerCardType) {
    slotsUseMachineValues("");
    const InfoCase cases[] = {
        {"CardOS", [] { return cardsim::cardosProfile(pki()); }, "", "CardOS 5.3"},
        {"ACOS-ID", [] { return cardsim::acosidProfile(pki()); }, "", "ACOS-ID 2.0"},
    };
    for (const InfoCase& c : cases) {
        for (bool pinPad : {false, true}) {
            CardRig rig(c.profile());
            ASSERT_NE(rig.card, nullptr) << c.name;
            const CK_TOKEN_INFO& info = rig.token(pinPad).tokenInfo();
            EXPECT_EQ(fieldText(info.label, 32), padded(c.label, 32)) << c.name;
            EXPECT_EQ(fieldText(info.manufacturerID, 32), padded("Kolmara", 32));
            EXPECT_EQ(fieldText(info.model, 16), padded(c.model, 16)) << c.name;
            const std::string serial = rig.card->serial().toHex();
            ASSERT_FALSE(serial.empty()) << c.name;
            EXPECT_EQ(fieldText(info.serialNumber, 16), padded(serial.substr(0, 16), 16)) << c.name;
            EXPECT_EQ(info.flags, pinPad ? 0xD01u : 0xC01u);
            EXPECT_EQ(info.ulMaxPinLen, 8u);
            EXPECT_EQ(info.ulMinPinLen, 4u);
            EXPECT_EQ(info.ulSessionCount, 0u);
            EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
            EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
            EXPECT_EQ(info.hardwareVersion.major, 1);
            EXPECT_EQ(info.firmwareVersion.minor, 0);
            EXPECT_EQ(fieldText(info.utcTime, 16), std::string(16, ' '));
        }
    }
}

}  // namespace
