// The object sets the card profiles build on simulated cards: labels, classes, handles in
// row order, key types, CKA_SIGN and the visibility classes, for every card type and
// subtype; the token information and the mechanism list per type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "card/card_types.h"
#include "card/scard_not_ready.h"
#include "objects/certificate_attributes.h"
#include "objects/default_update_pin.h"
#include "objects/pkcs11_private_key.h"
#include "objects/pkcs11_public_key.h"
#include "objects/pkcs11_scard_flexbox.h"
#include "slots/card_profile.h"
#include "slots_test_util.h"
#include "support/answer_forms.h"
#include "support/automatic_mode.h"
#include "support/call_context.h"
#include "token_test_rig.h"

using namespace tokentest;
namespace d = cardsim::dialect;

namespace {

// Rows without a key type keep this value, and describe prints it too, so rows that have no key
// type compare equal on that field.
constexpr CK_ULONG NA = 0xDEADBEEF;  // attribute without value
constexpr CK_OBJECT_CLASS HIDDEN_CERT = CKO_HIDDEN_CERTIFICATE;
constexpr CK_OBJECT_CLASS HIDDEN_PUB = CKO_HIDDEN_PUBLIC_KEY;

// One expected object. keyType stays NA and sign stays -1 unless seen() fills them for the
// object's class, so the describe strings only differ where a field applies.
struct Expected {
    std::string label;
    CK_OBJECT_CLASS objectClass;
    CK_ULONG keyType = NA;  // keys only
    int sign = -1;          // private keys only: CKA_SIGN
};

// One profile case. profile builds the simulated card, machineValues are written to the hive
// before the rig is built, and maker, when set, replaces the rig's default way of creating the
// card object.
struct ProfileCase {
    const char* name;
    std::function<cardsim::CardProfile()> profile;
    std::vector<Expected> objects;
    const char* machineValues = "";
    CardMaker maker = nullptr;
};

// The Flexbox has no label and no class until its records are read.
constexpr CK_OBJECT_CLASS FLEXBOX = 0xF1E8B0C5;

// Walks the token's objects in handle order. Public, private and hidden public keys get their key
// type read, and only private keys get CKA_SIGN; certificates and data objects keep NA and -1.
std::vector<Expected> seen(PKCS11Token& token) {
    std::vector<Expected> out;
    for (auto& [handle, object] : objectsOf(token)) {
        if (dynamic_cast<PKCS11SCardFlexbox*>(object) != nullptr) {
            out.push_back({"<flexbox>", FLEXBOX});
            continue;
        }
        Expected e{textOf(*object, CKA_LABEL), ulongOf(*object, CKA_CLASS)};
        if (e.objectClass == CKO_PRIVATE_KEY || e.objectClass == CKO_PUBLIC_KEY ||
            e.objectClass == HIDDEN_PUB)
            e.keyType = ulongOf(*object, CKA_KEY_TYPE);
        if (e.objectClass == CKO_PRIVATE_KEY)
            e.sign = boolOf(*object, CKA_SIGN);
        out.push_back(e);
    }
    return out;
}

// Turns the rows into text so a mismatch prints the whole object list in the failure message;
// snprintf cuts off any line longer than 159 characters.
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
    // Row order is the signature triple, the optional CA certificate, the encryption certificate,
    // the optional encryption keys and INFOBOX. For example, cosObjects(true, false) gives six
    // rows, and the encryption certificate stays even without its keys.
    std::vector<Expected> v = {
        {"C.CH.SIG", HIDDEN_CERT},
        {"PK.CH.SIG", HIDDEN_PUB, CKK_EC},
        {"SK.CH.SIG", CKO_PRIVATE_KEY, CKK_EC, 0},
    };
    if (withCa)
        v.push_back({"C.CA.DS", CKO_CERTIFICATE});
    v.push_back({"C.CH.EKEY", CKO_CERTIFICATE});
    if (withEncryption) {
        v.push_back({"PK.CH.EKEY", CKO_PUBLIC_KEY, CKK_RSA});
        v.push_back({"SK.CH.EKEY", CKO_PRIVATE_KEY, CKK_RSA, 1});
    }
    v.push_back({"INFOBOX", CKO_DATA});
    return v;
}

// SetUp resets the hive and the automatic-mode cache so every case starts from the default
// configuration.
class TokenProfiles : public ::testing::TestWithParam<ProfileCase> {
  protected:
    void SetUp() override {
        slotsUseMachineValues("");
        resetAutomaticModeCache();
    }
};

TEST_P(TokenProfiles, ObjectSetFollowsTheProfileRowsInHandleOrder) {
    // The cache has to be cleared after the hive is rewritten, or a value read by an earlier case
    // would still decide whether automatic mode is on.
    slotsUseMachineValues(GetParam().machineValues);
    resetAutomaticModeCache();
    CardRig rig(GetParam().profile(), GetParam().maker);
    ASSERT_NE(rig.card, nullptr);
    PKCS11SCardToken& token = rig.token();
    const std::vector<Expected> objects = seen(token);
    EXPECT_EQ(describe(objects), describe(GetParam().objects));
    // One handle after the other, in row order.
    const auto entries = objectsOf(token);
    // Handles run without gaps: the row at position i has the first handle plus i.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].first, entries[i - 1].first + 1) << i;
    // Restores the defaults so a case with machine values leaves nothing behind for later tests.
    slotsUseMachineValues("");
    resetAutomaticModeCache();
}

// Signature objects in the default configuration, with the key type of the card.
std::vector<Expected> signatureObjects(CK_KEY_TYPE type, bool visible = false) {
    // visible gives the standard classes and a signing private key (sign 1); otherwise the
    // certificate and public key are hidden and sign is 0.
    return {{"C.CH.SIG", visible ? CKO_CERTIFICATE : HIDDEN_CERT},
            {"PK.CH.SIG", visible ? CKO_PUBLIC_KEY : HIDDEN_PUB, type},
            {"SK.CH.SIG", CKO_PRIVATE_KEY, type, visible ? 1 : 0}};
}
std::vector<Expected> encryptionObjects(CK_KEY_TYPE type) {
    return {{"C.CH.EKEY", CKO_CERTIFICATE},
            {"PK.CH.EKEY", CKO_PUBLIC_KEY, type},
            {"SK.CH.EKEY", CKO_PRIVATE_KEY, type, 1}};
}
std::vector<Expected> join(std::initializer_list<std::vector<Expected>> parts) {
    std::vector<Expected> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Shared by the subtype-1 and automatic-mode cases; the Flexbox comes last in both.
const std::vector<Expected> EPA_DATA_SUB1 = {
    {"CIN_CSN", CKO_DATA}, {"PERSONENBINDUNG", CKO_DATA}, {"RFU1", CKO_DATA}, {"<flexbox>", FLEXBOX}};

// Used as a maker, it builds the card object directly on the rig's link and reader with the last
// argument 2, while the simulated card still comes from the ECA profile.
std::unique_ptr<CPKCS11SCard> ecaVersion2(CInprocLink& link, CInprocReader& reader) {
    // Card recognition knows versions 0 and 1 only; a later card version arrives as a
    // card object with another sub-subtype.
    auto card =
        std::make_unique<CPKCS11SCard_NotReady>(&link, &reader, TESMAR_ECA, ECA_SUBTYPE_SECOND_ATR, 2);
    return card;
}

// Each row becomes one instance of the parameterised test. In the automatic-mode row, "CP" comes
// before the shared EPA data rows and the signature objects are visible; in the version-2 ECA row,
// no INFOBOX follows CIN.
const ProfileCase PROFILE_CASES[] = {
    {"CardOS", [] { return cardsim::cardosProfile(pki()); }, cosObjects(false)},
    {"AcosId", [] { return cardsim::acosidProfile(pki()); }, cosObjects(true)},
    {"AcosIdWithoutEncryptionCertificate",
     [] { return cardsim::acosidProfileWithoutEncryptionCertificate(pki()); }, cosObjects(true, false)},
    {"CardOSWithoutEncryptionCertificate",
     [] { return cardsim::cardosProfileWithoutEncryptionCertificate(pki()); }, cosObjects(false, false)},
    {"EpaSubtype1", [] { return cardsim::epaProfile(pki()); },
     join({signatureObjects(CKK_EC), encryptionObjects(CKK_RSA), EPA_DATA_SUB1})},
    {"EpaSubtype2", [] { return cardsim::epaProfile(pki(), true); },
     join({signatureObjects(CKK_EC),
           encryptionObjects(CKK_RSA),
           {{"CIN_CSN", CKO_DATA}, {"INFOBOX", CKO_DATA}}})},
    {"EpaCardNumberAllZero", [] { return cardsim::epaProfile(pki(), false, true); },
     join({signatureObjects(CKK_EC), encryptionObjects(CKK_RSA), {{"CIN_CSN", CKO_DATA}}})},
    // An empty encryption certificate file leaves the keys, which read their values later.
    {"EpaEmptyEncryptionCertificate",
     [] {
         auto p = cardsim::epaProfile(pki(), true);
         // Replaces the certificate file with an empty one; the file stays, only its content is
         // gone.
         cardsim::replaceFileContent(p, {d::DF_EPA_ENCRYPTION, d::EF_EPA_ENCRYPTION_CERT}, {});
         return p;
     },
     join({signatureObjects(CKK_EC),
           encryptionObjects(CKK_RSA),
           {{"CIN_CSN", CKO_DATA}, {"INFOBOX", CKO_DATA}}})},
    // Without its signature certificate the card has no signature public key, and
    // without the certificate's identifier no data objects beyond the card number.
    {"EpaWithoutSignatureCertificate",
     [] {
         // Removes the signature certificate file from the profile altogether.
         return without(cardsim::epaProfile(pki()), {d::DF_EPA_SIGNATURE, d::EF_EPA_SIGNATURE_CERT});
     },
     join({{{"C.CH.SIG", HIDDEN_CERT}, {"SK.CH.SIG", CKO_PRIVATE_KEY, CKK_EC, 0}},
           encryptionObjects(CKK_RSA),
           {{"CIN_CSN", CKO_DATA}}})},
    {"EpaAutomaticMode", [] { return cardsim::epaProfile(pki()); },
     join({signatureObjects(CKK_EC, true), encryptionObjects(CKK_RSA), {{"CP", CKO_DATA}}, EPA_DATA_SUB1}),
     "\"QZM\"=\"Yes\"\n"},
    {"Qrt", [] { return cardsim::qrtProfile(pki()); },
     join({signatureObjects(CKK_RSA), encryptionObjects(CKK_RSA), {{"PERSONENBINDUNG", CKO_DATA}}})},
    {"EcaSubtype2", [] { return cardsim::ecaProfile(pki(), true); },
     join({signatureObjects(CKK_EC),
           encryptionObjects(CKK_EC),
           {{"CIN", CKO_DATA}, {"PERSONENBINDUNG", CKO_DATA}}})},
    {"EcaSubtype3Version0", [] { return cardsim::ecaProfile(pki(), false, 0); },
     join({signatureObjects(CKK_EC),
           encryptionObjects(CKK_RSA),
           {{"CIN", CKO_DATA}, {"PERSONENBINDUNG", CKO_DATA}}})},
    {"EcaSubtype3Version1", [] { return cardsim::ecaProfile(pki()); },
     join(
         {signatureObjects(CKK_EC), encryptionObjects(CKK_RSA), {{"CIN", CKO_DATA}, {"INFOBOX", CKO_DATA}}})},
    {"EcaSubtype3Version2", [] { return cardsim::ecaProfile(pki()); },
     join({signatureObjects(CKK_EC), encryptionObjects(CKK_RSA), {{"CIN", CKO_DATA}}}), "", ecaVersion2},
    {"EcardG4", [] { return cardsim::ecardG4Profile(pki()); },
     join(
         {signatureObjects(CKK_EC), encryptionObjects(CKK_RSA), {{"CIN", CKO_DATA}, {"INFOBOX", CKO_DATA}}})},
};

// The test names come from the case names, so each name must be unique and usable as an
// identifier.
INSTANTIATE_TEST_SUITE_P(Cards, TokenProfiles, ::testing::ValuesIn(PROFILE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys made with their certificate carry its identifier and public value.
TEST(TokenObjects, KeysTakeIdentifierAndPublicValueFromTheirCertificate) {
    slotsUseMachineValues("");
    CardRig rig(cardsim::acosidProfile(pki()));
    PKCS11SCardToken& token = rig.token();
    std::map<std::string, PKCS11Object*> byLabel;
    for (auto& [handle, object] : objectsOf(token))
        byLabel[textOf(*object, CKA_LABEL)] = object;
    // The certificate must have an identifier before the keys can be compared with it.
    const std::string encId = textOf(*byLabel["C.CH.EKEY"], CKA_ID);
    ASSERT_NE(encId, "<none>");
    EXPECT_EQ(textOf(*byLabel["PK.CH.EKEY"], CKA_ID), encId);
    EXPECT_EQ(textOf(*byLabel["SK.CH.EKEY"], CKA_ID), encId);
    EXPECT_EQ(textOf(*byLabel["SK.CH.SIG"], CKA_ID), textOf(*byLabel["C.CH.SIG"], CKA_ID));
    // The encryption public key reports the 2048-bit modulus taken from its certificate.
    EXPECT_EQ(ulongOf(*byLabel["PK.CH.EKEY"], CKA_MODULUS_BITS), 2048u);
    EXPECT_NE(textOf(*byLabel["PK.CH.SIG"], CKA_EC_POINT), "<none>");
    // The encryption private key's handle is one above the public key's, which matches their row
    // order.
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
        for (auto& [handle, object] : objectsOf(token))
            byLabel[textOf(*object, CKA_LABEL)] = object;
        EXPECT_EQ(ulongOf(*byLabel["C.CH.SIG"], CKA_CLASS), c.sigCert) << c.machine;
        // The public key's class follows the certificate's: standard with a visible certificate,
        // hidden otherwise.
        EXPECT_EQ(ulongOf(*byLabel["PK.CH.SIG"], CKA_CLASS),
                  c.sigCert == CKO_CERTIFICATE ? CKO_PUBLIC_KEY : HIDDEN_PUB)
            << c.machine;
        EXPECT_EQ(boolOf(*byLabel["SK.CH.SIG"], CKA_SIGN), c.sigSign) << c.machine;
        EXPECT_EQ(ulongOf(*byLabel["C.CH.EKEY"], CKA_CLASS), c.encCert) << c.machine;
        EXPECT_EQ(boolOf(*byLabel["SK.CH.EKEY"], CKA_SIGN), c.encSign) << c.machine;
    }
    // Restores the default hive and cache for the tests that follow.
    slotsUseMachineValues("");
    resetAutomaticModeCache();
}

// A token built for a caller that does not come through the Cryptoki entry points has
// no signature objects; the same card in a Cryptoki call has them.
TEST(TokenObjects, ForeignCallerGetsNoSignatureObjects) {
    slotsUseMachineValues("");
    CardRig rig(cardsim::acosidProfile(pki()));
    constexpr uint64_t OTHER_CALLER = 0x0F0F0F;
    // The arbitrary caller key has to be registered before it can be set as a foreign context.
    ASSERT_TRUE(registerCallContext(OTHER_CALLER, 0));
    setForeignCallContext(OTHER_CALLER);
    std::vector<std::string> labels;
    for (auto& [handle, object] : objectsOf(rig.token()))
        labels.push_back(textOf(*object, CKA_LABEL));
    // The context is set back to 0 before the checks, so a failing expectation cannot leave a
    // foreign context behind.
    setCallContext(0);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"C.CA.DS", "C.CH.EKEY", "PK.CH.EKEY", "SK.CH.EKEY", "INFOBOX"}));

    setCallContext(CRYPTOKI_CONTEXT_KEY);
    const size_t inCryptokiCall = objectsOf(rig.token()).size();
    setCallContext(0);
    // Eight objects are the five above plus the three signature objects.
    EXPECT_EQ(inCryptokiCall, 8u);
}

// One token-information case. label is the label the profile gives (empty for none), and model is
// the expected model field.
struct InfoCase {
    const char* name;
    std::function<cardsim::CardProfile()> profile;
    const char* label;
    const char* model;
    CardMaker maker = nullptr;
};

// Both answer forms: the standard one (the token asks for C_Login, a blank label is
// filled with model and serial number) and the classic one.
TEST(TokenInfo, LabelModelSerialAndFlagsPerCardType) {
    slotsUseMachineValues("");
    // The guard restores the answer forms on every exit, including the early return an ASSERT
    // makes inside the loops.
    struct FormsReset {
        ~FormsReset() { resetAnswerForms(); }
    } formsReset;
    const InfoCase cases[] = {
        {"CardOS", [] { return cardsim::cardosProfile(pki()); }, "", "CardOS 5.3"},
        {"ACOS-ID", [] { return cardsim::acosidProfile(pki()); }, "", "ACOS-ID 2.0"},
        {"QRT", [] { return cardsim::qrtProfile(pki()); }, "Tesmar QRT", "ACOS EMV-A01"},
        {"EPA 1", [] { return cardsim::epaProfile(pki()); }, "Tesmar premium a", "ACOS EMV-A03"},
        {"EPA 2", [] { return cardsim::epaProfile(pki(), true); }, "Tesmar premium a", "ACOS EMV-A04"},
        {"ECA 2", [] { return cardsim::ecaProfile(pki(), true); }, "Tesmar premium e", "Starcos SPK 3.1"},
        {"ECA 3 version 0", [] { return cardsim::ecaProfile(pki(), false, 0); }, "Tesmar premium e",
         "Starcos SPK 3.4"},
        {"ECA 3 version 1", [] { return cardsim::ecaProfile(pki()); }, "Tesmar premium e",
         "Starcos SPK 3.4+"},
        {"ECA 3 version 2", [] { return cardsim::ecaProfile(pki()); }, "Tesmar premium e", "", ecaVersion2},
        {"ECardG4", [] { return cardsim::ecardG4Profile(pki()); }, "Tesmar premium e", "ATOS 5.3"},
        {"EPA subtype 3", [] { return cardsim::epaProfile(pki()); }, "Tesmar premium a", "unbekannt",
         [](CInprocLink& link, CInprocReader& reader) {
             return std::make_unique<CPKCS11SCard_NotReady>(&link, &reader, TESMAR_EPA, 3);
         }},
    };
    // The first pass uses the standard forms (login required, label from the card), the second
    // uses the classic forms with both switches off.
    for (const bool standard : {true, false}) {
        AnswerForms forms;
        forms.loginRequired = standard;
        forms.labelFromCard = standard;
        setAnswerForms(forms);
        for (const InfoCase& c : cases) {
            for (bool pinPad : {false, true}) {
                SCOPED_TRACE(standard ? "standard forms" : "classic forms");
                CardRig rig(c.profile(), c.maker);
                ASSERT_NE(rig.card, nullptr) << c.name;
                // Read before the token is built, because building it adds the label to the
                // display name; with an empty label the name stays the same.
                const std::string displayBefore = rig.card->getDisplayName();
                const CK_TOKEN_INFO& info = rig.token(pinPad).tokenInfo();
                // The card types with a label show it in the PIN dialogs too.
                EXPECT_EQ(rig.card->getDisplayName(), displayBefore + c.label) << c.name;
                const std::string serial = rig.card->serial().toHex();
                // A blank label by the profile tells the card by its model and serial
                // number; a serial number too long for the field keeps its end.
                const size_t room = 32 - std::strlen(c.model) - 1;
                const std::string tail = serial.size() > room ? serial.substr(serial.size() - room) : serial;
                const std::string label =
                    standard && c.label[0] == '\0' ? std::string(c.model) + " " + tail : std::string(c.label);
                EXPECT_EQ(fieldText(info.label, 32), padded(label, 32)) << c.name;
                EXPECT_EQ(fieldText(info.manufacturerID, 32), padded("Kolmara", 32));
                EXPECT_EQ(fieldText(info.model, 16), padded(c.model, 16)) << c.name;
                // Only cases with a maker may lack a serial; the expectation then becomes
                // "Unbekannt".
                if (c.maker == nullptr) {
                    ASSERT_FALSE(serial.empty()) << c.name;
                }
                // Here the serial keeps its first 16 characters, unlike the label, which keeps its
                // end.
                EXPECT_EQ(fieldText(info.serialNumber, 16),
                          padded(serial.empty() ? "Unbekannt" : serial.substr(0, 16), 16))
                    << c.name;
                const CK_FLAGS login = standard ? CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED : 0;
                // The two bases differ only in 0x100, which is set for a PIN-pad reader; the
                // standard forms add the login flags.
                EXPECT_EQ(info.flags, (pinPad ? 0xD01u : 0xC01u) | login);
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
}

}  // namespace

namespace {

// Returns the first object in handle order with that label, or null when none has it.
PKCS11Object* byLabel(PKCS11Token& token, const std::string& label) {
    for (auto& [handle, object] : objectsOf(token))
        if (textOf(*object, CKA_LABEL) == label)
            return object;
    return nullptr;
}

// Key identifiers, algorithm references, descriptors and usage of the key rows.
struct KeyCase {
    const char* card;
    std::function<cardsim::CardProfile()> profile;
    const char* label;
    uint32_t kid;
    std::vector<uint32_t> ar;  // private keys
    uint32_t pinKind, pinReference, pinFlags;
    int wrap, unwrap;  // -1: not this kind of key
};

TEST(TokenObjects, KeyReferencesDescriptorsAndUsagePerProfile) {
    // ECard_UseSSL 2 is written and its cache cleared first, so the encryption PIN flags of ECA
    // subtype 3 and ECardG4 carry the 0x01000000 part.
    slotsUseMachineValues("\"ECard_UseSSL\"=dword:00000002\n");
    profile::resetECardUseSslCache();
    auto acos = [] { return cardsim::acosidProfile(pki()); };
    auto cardos = [] { return cardsim::cardosProfile(pki()); };
    auto epa1 = [] { return cardsim::epaProfile(pki()); };
    auto epa2 = [] { return cardsim::epaProfile(pki(), true); };
    auto eca2 = [] { return cardsim::ecaProfile(pki(), true); };
    auto eca3 = [] { return cardsim::ecaProfile(pki()); };
    auto g4 = [] { return cardsim::ecardG4Profile(pki()); };
    auto qrt = [] { return cardsim::qrtProfile(pki()); };
    const KeyCase cases[] = {
        {"ACOS-ID", acos, "SK.CH.SIG", 0xFFFFFF02, {4, 2, 0, 0, 4}, 1, 0xFFFFFF8A, 0x00010001, -1, 0},
        {"ACOS-ID", acos, "SK.CH.EKEY", 0xFFFFFF02, {2, 2, 0, 0x81, 0}, 2, 0xFFFFFF03, 0x00000001, -1, 1},
        {"ACOS-ID", acos, "PK.CH.EKEY", 0xFFFFFF02, {}, 0, 0, 0, 1, -1},
        {"CardOS", cardos, "SK.CH.SIG", 0xFFFFFF02, {4, 2, 0, 0, 4}, 1, 0xFFFFFF81, 0x00010001, -1, 0},
        {"CardOS", cardos, "SK.CH.EKEY", 0xFFFFFF02, {2, 2, 0, 0x81, 0}, 2, 0xFFFFFF01, 0x00000001, -1, 1},
        {"EPA 1", epa1, "SK.CH.SIG", 0xFFFFFF88, {0x14, 0, 0, 0, 0x44}, 1, 0xFFFFFF81, 0x00010101, -1, 0},
        {"EPA 1", epa1, "SK.CH.EKEY", 0xFFFFFF88, {1, 1, 1, 2, 0}, 2, 0xFFFFFF81, 0x01010101, -1, 1},
        {"EPA 2", epa2, "SK.CH.EKEY", 0xFFFFFF88, {1, 1, 1, 2, 0}, 2, 0xFFFFFF81, 0x01000101, -1, 1},
        {"ECA 2", eca2, "SK.CH.SIG", 0xFFFFFF02, {0x14, 0, 0, 0, 4}, 1, 0xFFFFFF81, 0x00000001, -1, 0},
        {"ECA 2", eca2, "SK.CH.EKEY", 0xFFFFFF02, {0x14, 0, 0, 0x81, 0}, 6, 0xFFFFFF01, 0x00000001, -1, 0},
        {"ECA 2", eca2, "PK.CH.EKEY", 0xFFFFFF02, {}, 0, 0, 0, 0, -1},
        {"ECA 3", eca3, "SK.CH.SIG", 0xFFFFFF82, {4, 2, 0, 0, 4}, 1, 0xFFFFFF81, 0x00000001, -1, 0},
        {"ECA 3", eca3, "SK.CH.EKEY", 0xFFFFFF03, {2, 2, 0, 0x81, 0}, 6, 0xFFFFFF01, 0x01000001, -1, 1},
        {"ECA 3", eca3, "PK.CH.EKEY", 0xFFFFFF02, {}, 0, 0, 0, 1, -1},
        {"ECardG4", g4, "SK.CH.SIG", 0xFFFFFF82, {4, 2, 0, 0, 4}, 1, 0xFFFFFF81, 0x00000001, -1, 0},
        {"ECardG4", g4, "SK.CH.EKEY", 0xFFFFFF03, {2, 2, 0, 0x81, 0}, 6, 0xFFFFFF01, 0x01000001, -1, 1},
        {"QRT", qrt, "SK.CH.SIG", 0xFFFFFF81, {1, 1, 1, 2, 0}, 4, 0xFFFFFF83, 0x01000101, -1, 0},
        {"QRT", qrt, "SK.CH.EKEY", 0xFFFFFF82, {1, 1, 1, 2, 0}, 5, 0xFFFFFF84, 0x01000101, -1, 1},
        {"QRT", qrt, "PK.CH.EKEY", 0xFFFFFF82, {}, 0, 0, 0, 1, -1},
    };
    for (const KeyCase& c : cases) {
        CardRig rig(c.profile());
        PKCS11Object* object = byLabel(rig.token(), c.label);
        ASSERT_NE(object, nullptr) << c.card << " " << c.label;
        // Every listed row must be a key; private keys are then checked for references and PIN
        // descriptor, public keys for usage.
        const auto* key = dynamic_cast<PKCS11Key*>(object);
        ASSERT_NE(key, nullptr) << c.card << " " << c.label;
        EXPECT_EQ(key->kid(), c.kid) << c.card << " " << c.label;
        if (const auto* privateKey = dynamic_cast<PKCS11PrivateKey*>(object)) {
            // Copies the first five references so they can be compared with the case's vector as a
            // whole.
            EXPECT_EQ(std::vector<uint32_t>(privateKey->references().ar, privateKey->references().ar + 5),
                      c.ar)
                << c.card << " " << c.label;
            EXPECT_EQ(privateKey->pin()[PinDescriptor::Kind], c.pinKind) << c.card << " " << c.label;
            EXPECT_EQ(privateKey->pin()[PinDescriptor::Reference], c.pinReference)
                << c.card << " " << c.label;
            EXPECT_EQ(privateKey->pin()[PinDescriptor::Flags], c.pinFlags) << c.card << " " << c.label;
            EXPECT_EQ(boolOf(*object, CKA_UNWRAP), c.unwrap) << c.card << " " << c.label;
            // No private key in the table decrypts, and every public key verifies but does not
            // encrypt.
            EXPECT_EQ(boolOf(*object, CKA_DECRYPT), 0) << c.card << " " << c.label;
        } else {
            EXPECT_EQ(boolOf(*object, CKA_WRAP), c.wrap) << c.card << " " << c.label;
            EXPECT_EQ(boolOf(*object, CKA_VERIFY), 1) << c.card << " " << c.label;
            EXPECT_EQ(boolOf(*object, CKA_ENCRYPT), 0) << c.card << " " << c.label;
        }
    }
    slotsUseMachineValues("");
    profile::resetECardUseSslCache();
}

// The card PIN of the e-card cards signs in the authentication form when ECard_UseSSL
// is 2 or more (subtype 3 and ECardG4 only); the value is read once per process.
TEST(TokenObjects, ECardUseSslIsReadOncePerProcess) {
    struct Case {
        const char* machine;
        uint32_t sub3Flags, g4Flags, sub2Flags;
    } cases[] = {{"", 0x00000001, 0x00000001, 0x00000001},
                 {"\"ECard_UseSSL\"=dword:00000001\n", 0x00000001, 0x00000001, 0x00000001},
                 {"\"ECard_UseSSL\"=dword:00000003\n", 0x01000001, 0x01000001, 0x00000001}};
    // Builds a fresh rig per profile; 0xDEAD stands for a missing encryption private key, so that
    // case fails with a distinct value.
    auto flagsOf = [](cardsim::CardProfile p) {
        CardRig rig(std::move(p));
        const auto* key = dynamic_cast<PKCS11PrivateKey*>(byLabel(rig.token(), "SK.CH.EKEY"));
        return key == nullptr ? 0xDEADu : key->pin()[PinDescriptor::Flags];
    };
    for (const Case& c : cases) {
        slotsUseMachineValues(c.machine);
        profile::resetECardUseSslCache();
        EXPECT_EQ(flagsOf(cardsim::ecaProfile(pki())), c.sub3Flags) << c.machine;
        EXPECT_EQ(flagsOf(cardsim::ecardG4Profile(pki())), c.g4Flags) << c.machine;
        // ECA subtype 2 keeps 0x00000001 even with value 3, since the setting only acts on subtype
        // 3 and ECardG4.
        EXPECT_EQ(flagsOf(cardsim::ecaProfile(pki(), true)), c.sub2Flags) << c.machine;
    }
    // Kept for the process: a changed setting is not seen until the cache is reset.
    slotsUseMachineValues("");
    EXPECT_EQ(flagsOf(cardsim::ecaProfile(pki())), 0x01000001u);
    EXPECT_NE(slotsTraceSoFar().find("ECard_UseSSL returns 3\n"), std::string::npos);
    // Clears the cache so later tests read the setting again.
    profile::resetECardUseSslCache();
}

// The update PIN of the EPA and QRT data objects carries the configured default PIN.
TEST(TokenObjects, UpdateDescriptorsCarryTheDefaultPins) {
    slotsUseMachineValues("\"EpaUpdatePinDefault\"=\"4711\"\n");
    CardRig epa(cardsim::epaProfile(pki()));
    const auto* personenbindung = dynamic_cast<PKCS11SCardInfobox*>(byLabel(epa.token(), "PERSONENBINDUNG"));
    ASSERT_NE(personenbindung, nullptr);
    // The const_cast is needed because boolOf takes a non-const object.
    EXPECT_EQ(boolOf(*const_cast<PKCS11SCardInfobox*>(personenbindung), CKA_PRIVATE), 0);
    CardRig qrt(cardsim::qrtProfile(pki()));
    // The QRT default is fixed in the profile, while the first EPA subtype takes the configured
    // 4711.
    EXPECT_EQ(defaultPinOf(profile::qrtProfile().update), "00000000");
    EXPECT_EQ(defaultPinOf(profile::epaProfile(EPA_SUBTYPE_FIRST).update), "4711");
    EXPECT_EQ(profile::epaProfile(EPA_SUBTYPE_FIRST).update[PinDescriptor::Kind], 3u);
    slotsUseMachineValues("");
    // With the setting removed, the newer EPA subtype reports 0000.
    EXPECT_EQ(defaultPinOf(profile::epaProfile(EPA_SUBTYPE_NEWER).update), "0000");
}

// In automatic mode the EPA token shows the card's correspondence-proof flag; a card with
// the known initialisation table has none.
TEST(TokenObjects, CorrespondenceProofFlagFollowsTheInitialisationTable) {
    slotsUseMachineValues("\"QZM\"=\"Yes\"\n");
    resetAutomaticModeCache();
    const cardsim::Bytes known{0x02, 0x50, 0x35, 0x43, 0x43, 0x30, 0x33, 0x36, 0x20, 0x20, 0x20, 0x20,
                               0x20, 0x41, 0x54, 0x30, 0x30, 0x30, 0x34, 0x45, 0x42, 0x45, 0x42, 0x35};
    // The card reads the table with Le 00: a file of 256 bytes answers 9000, a shorter
    // one 6282, which leaves the flag set.
    auto padded = [](cardsim::Bytes b, size_t size) {
        // Fills with spaces (0x20) up to the wanted size.
        b.resize(size, 0x20);
        return b;
    };
    cardsim::Bytes differentEnd = known;
    // Changes only the last byte, so the table matches `known` in every byte but one.
    differentEnd[23] = 0x36;
    struct Case {
        cardsim::Bytes table;
        uint8_t flag;
    } cases[] = {{padded({0x01, 0x01, 0x00, 0x00}, 256), 1},
                 {padded(known, 256), 0},
                 {padded(differentEnd, 256), 1},
                 {known, 1}};
    for (const Case& c : cases) {
        auto p = cardsim::epaProfile(pki());
        ASSERT_TRUE(cardsim::replaceFileContent(p, {d::EF_EPA_INIT_TABLE}, c.table));
        CardRig rig(std::move(p));
        PKCS11Object* flag = byLabel(rig.token(), "CP");
        ASSERT_NE(flag, nullptr);
        // The CP object's value is a single byte equal to the flag.
        EXPECT_EQ(textOf(*flag, CKA_VALUE), std::string(1, static_cast<char>(c.flag))) << c.table.size();
    }
    // Restores the default hive and clears the automatic-mode cache for the tests that follow.
    slotsUseMachineValues("");
    resetAutomaticModeCache();
}

}  // namespace
