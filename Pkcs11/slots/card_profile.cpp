// The builder that turns the rows of a card profile into the token's objects, and the
// choice of the profile by card type.
#include "slots/card_profile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "card/card_types.h"
#include "card/pkcs11_scard.h"
#include "card/scard_tesmar_epa_qrt.h"
#include "objects/pkcs11_flag.h"
#include "objects/pkcs11_private_key.h"
#include "objects/pkcs11_public_key.h"
#include "objects/pkcs11_scard_certificate.h"
#include "objects/pkcs11_scard_flexbox.h"
#include "objects/pkcs11_scard_infobox.h"
#include "slots/pkcs11_scard_token.h"
#include "support/call_context.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace profile {

namespace {

// -1: not read yet.
std::atomic<int64_t> g_eCardUseSsl{-1};

}  // namespace

// Copies the 14 words into a default-constructed descriptor.
PinDescriptor descriptorOf(const uint32_t (&words)[14]) {
    PinDescriptor d;
    std::copy(std::begin(words), std::end(words), d.words);
    return d;
}

const PinDescriptor& Profile::descriptor(Pin which) const {
    // Returned for Pin::None, so rows that name no PIN still get a valid reference to a default
    // descriptor.
    static const PinDescriptor none{};
    switch (which) {
        case Pin::Signature: return signature;
        case Pin::Card: return card;
        case Pin::Update: return update;
        case Pin::None: break;
    }
    return none;
}

uint32_t eCardUseSsl() {
    // A cached -1 means not read yet; any cached value is nonnegative and is returned without
    // reading the configuration again.
    int64_t value = g_eCardUseSsl.load();
    if (value >= 0) return static_cast<uint32_t>(value);
    int32_t stored = 1;
    // Starts at 1, and a Vex::CException from the read also yields 1.
    try {
        getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("ECard_UseSSL"), cfgNumber(&stored)});
    } catch (const Vex::CException&) {
        stored = 1;
    }
    // Going through uint32_t makes even a negative stored number nonnegative (-1 becomes
    // 4294967295), so it still counts as read.
    value = static_cast<uint32_t>(stored);
    logTextf(4, 0, "ECard_UseSSL returns %lu\n", static_cast<unsigned long>(value));
    g_eCardUseSsl.store(value);
    return static_cast<uint32_t>(value);
}

// Storing -1 makes the next eCardUseSsl() read the configuration again.
void resetECardUseSslCache() { g_eCardUseSsl.store(-1); }

bool profileFor(CPKCS11SCard& card, Profile* out) {
    // Returns false and leaves *out untouched for any other card type, so buildObjects then makes
    // no objects.
    switch (card.getType()) {
        case TESMAR_ACOSID: *out = acosIdProfile(); return true;
        case TESMAR_COS: *out = cardOsProfile(); return true;
        case TESMAR_EPA: *out = epaProfile(card.getSubType()); return true;
        case TESMAR_ECA:
            *out = card.getSubType() == ECARDG4_SUBTYPE ? atosProfile() : ecaProfile(card.getSubType());
            return true;
        case TESMAR_QRT: *out = qrtProfile(); return true;
        default: return false;
    }
}

}  // namespace profile

using namespace profile;

namespace {

// An empty buffer for a row without a place, so the object does no selection.
CBuffer placeBytes(const Place& place) {
    return place.length == 0 ? CBuffer() : CBuffer(place.bytes, place.length);
}

// Unlike placeBytes, this always builds a CAID, even from an empty place.
CAID applicationOf(const Place& place) { return CAID(place.bytes, place.length); }

CFID fileOf(uint16_t file) {
    // Big-endian split: 0xC000 gives the bytes C0 00.
    const uint8_t bytes[2] = {static_cast<uint8_t>(file >> 8), static_cast<uint8_t>(file)};
    return CFID(bytes);
}

// The value of an attribute when it is present with a value, else null.
const CK_ATTRIBUTE* valueOf(PKCS11Object& object, CK_ATTRIBUTE_TYPE type) {
    // A zero length or ATTRIBUTE_UNKNOWN_LENGTH both count as no value, so callers can read
    // ulValueLen bytes from pValue without further checks.
    const CK_ATTRIBUTE* a = object.get(type);
    if (a == nullptr || a->pValue == nullptr || a->ulValueLen == 0 || a->ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH)
        return nullptr;
    return a;
}

}  // namespace

// One run of a profile for one token: the rows in order, each made into its object or
// left out as its creation condition says.
struct ProfileBuild {
    // foreign is decided once here, so every row of this run sees the same caller classification.
    ProfileBuild(PKCS11SCardToken& token, const Profile& profile)
        : token(token), profile(profile), card(*token.m_card), foreign(isForeignCaller()) {}

    // What a certificate row left for the keys of its group.
    struct CertificateData {
        bool present = false;  // created and read with a value
        // The certificate's value and CKA_ID bytes, copied out of its attributes; id stays empty
        // when the certificate has no identifier.
        CBuffer value;
        CBuffer id;
    };

    void run() {
        // Order matters: certificate rows must come before the keys that use their data, and
        // C.CH.SIG and CIN_CSN must come before ConditionK rows, because both checks only see
        // objects created earlier.
        for (const Row& row : profile.rows) addIfWanted(row);
        for (const Row& row : profile.moreRows) addIfWanted(row);
    }

    void addIfWanted(const Row& row) {
        // The label and subtype filters run before wanted(), so a filtered row never triggers the
        // ConditionK evaluation or reads certificate state.
        if (profile.omitted != nullptr && std::strcmp(row.label, profile.omitted) == 0) return;
        if (row.onlySubType >= 0 && card.getSubType() != row.onlySubType) return;
        if (wanted(row)) add(row);
    }

    bool wanted(const Row& row) {
        switch (row.created) {
            case Created::Always: return true;
            case Created::NotForeign: return !foreign;
            // present is set only by certificateMade, which reads the certificate only when the
            // profile has keysFromCertificate or the row has readAtOnce; otherwise these rows are
            // never made.
            case Created::NotForeignWithCertificate: return !foreign && certificateOf(row.group).present;
            case Created::WithCertificate: return certificateOf(row.group).present;
            case Created::AutomaticOnly: return token.m_automaticMode;
            // Compares the card's sub-subtype; any other version makes neither kind of row.
            case Created::CardVersion0: return card.getSubSubType() == 0;
            case Created::CardVersion1: return card.getSubSubType() == 1;
            case Created::ConditionK: return conditionK();
        }
        // Reached only for a value outside the enum; such a row is left out.
        return false;
    }

    bool visible(Group group) const {
        switch (group) {
            case Group::Signature: return token.m_signatureVisible;
            case Group::Encryption: return token.m_encryptionVisible;
            case Group::Always: break;
        }
        // Group::Always rows are always visible.
        return true;
    }

    // Any group other than Signature, Always included, maps to the encryption record.
    CertificateData& certificateOf(Group group) { return group == Group::Signature ? signature : encryption; }

    void add(const Row& row) {
        std::unique_ptr<PKCS11Object> object;
        try {
            object = make(row);
        } catch (const std::bad_alloc&) {
            object.reset();
        }
        // Read before the move, so the pointer is still known after the handover to the token.
        PKCS11Object* made = object.get();
        const uint32_t handle = token.addObject(std::move(object));
        // A zero handle counts as not added: nothing is recorded and no follow-up runs for the
        // row.
        if (made == nullptr || handle == 0) return;
        // created holds rows in creation order for label lookups by createdObject.
        created.push_back({row.label, made});
        if (row.kind == Kind::Certificate) certificateMade(row, static_cast<PKCS11SCardCertificate*>(made));
        if (row.kind == Kind::PublicKey || row.kind == Kind::PrivateKey) keyMade(row, handle);
    }

    std::unique_ptr<PKCS11Object> make(const Row& row) {
        CPKCS11SCard* c = &card;
        switch (row.kind) {
            case Kind::Certificate:
                return std::make_unique<PKCS11SCardCertificate>(row.label, visible(row.group), false,
                                                                profile.descriptor(row.writePin), fileOf(row.file),
                                                                applicationOf(row.place), c, row.maxSize);
            case Kind::PublicKey:
                return std::make_unique<PKCS11PublicKey>(row.label, row.kid, fileOf(row.file), applicationOf(row.place),
                                                         c, row.keyType, KeyUsage{false, row.verify, false, row.wrap},
                                                         visible(row.group));
            case Kind::PrivateKey: {
                AlgorithmReferences references;
                std::copy(std::begin(row.ar), std::end(row.ar), references.ar);
                return std::make_unique<PKCS11PrivateKey>(
                    row.label, row.kid, fileOf(row.file), applicationOf(row.place), c, row.keyType,
                    PrivateKeyUsage{false, visible(row.group), false, row.unwrap}, profile.descriptor(row.keyPin),
                    references);
            }
            case Kind::DataObject:
                return std::make_unique<PKCS11SCardInfobox>(row.label, placeBytes(row.place), fileOf(row.file),
                                                            row.offset, row.length, profile.descriptor(row.readPin),
                                                            profile.descriptor(row.updatePin), c, row.privateUnknown);
            case Kind::Flexbox:
                return std::make_unique<PKCS11SCardFlexbox>(placeBytes(row.place), fileOf(row.file), row.offset,
                                                            row.length, profile.descriptor(row.readPin),
                                                            profile.descriptor(row.updatePin), c);
            // The flag is 1 only for an EPA card that reports the proof, otherwise 0.
            case Kind::Flag: return std::make_unique<PKCS11Flag>(row.label, correspondenceProof() ? 1 : 0);
        }
        return nullptr;
    }

    void certificateMade(const Row& row, PKCS11SCardCertificate* certificate) {
        // The token's signature and encryption certificate pointers are set by label, whatever the
        // row's group.
        if (std::strcmp(row.label, "C.CH.SIG") == 0) token.m_signatureCertificate = certificate;
        if (std::strcmp(row.label, "C.CH.EKEY") == 0) token.m_encryptionCertificate = certificate;
        // Without either switch the certificate is not read now: its group record stays empty, and
        // the group's WithCertificate rows are skipped.
        if (!profile.keysFromCertificate && !row.readAtOnce) return;
        // Reads the certificate from the card now: the keys of its group take their
        // values from it. The value first: without CacheCertificates every request for
        // the value reads the card again, while the identifier read with it is kept.
        CertificateData data;
        if (const CK_ATTRIBUTE* value = valueOf(*certificate, CKA_VALUE)) {
            data.value.assign(static_cast<const uint8_t*>(value->pValue), value->ulValueLen);
            data.present = true;
        }
        if (const CK_ATTRIBUTE* id = valueOf(*certificate, CKA_ID))
            data.id.assign(static_cast<const uint8_t*>(id->pValue), id->ulValueLen);
        // A Group::Always certificate is read, but its data feeds no key.
        if (row.group != Group::Always) certificateOf(row.group) = std::move(data);
    }

    void keyMade(const Row& row, uint32_t handle) {
        // Slot 0 holds the public key and slot 1 the private key; a later encryption key of the
        // same kind overwrites its slot.
        if (row.group == Group::Encryption)
            token.m_encryptionKeyHandles[row.kind == Kind::PublicKey ? 0 : 1] = handle;
        if (!profile.keysFromCertificate) return;
        const CertificateData& data = certificateOf(row.group);
        auto* key = static_cast<PKCS11Key*>(token.findObject(handle));
        // Without a certificate value the key keeps its own values, and CKA_ID is replaced only by
        // a non-empty certificate identifier.
        if (data.present) key->setPointFromCert(data.value.data(), data.value.size());
        if (!data.id.empty()) key->set(CKA_ID, data.id.data(), data.id.size());
    }

    // A linear search that returns the first object made with this label, or null if none was
    // made.
    PKCS11Object* createdObject(const char* label) const {
        for (const auto& [name, object] : created)
            if (std::strcmp(name, label) == 0) return object;
        return nullptr;
    }

    // The user store can take values, the signature certificate has an identifier and
    // the card number is 8 bytes, not all zero. Decided once per token.
    bool conditionK() {
        // Evaluated at most once per build: the first ConditionK row that passes the filters
        // decides for all later ones.
        if (conditionKState < 0) conditionKState = evaluateConditionK() ? 1 : 0;
        return conditionKState == 1;
    }

    bool evaluateConditionK() {
        try {
            CKonfigurator* configurator = getKonfigurator();
            // A missing configurator, or an exception from it, counts as the store not being
            // usable.
            if (configurator == nullptr || !configurator->userKeyUsable()) return false;
        } catch (const Vex::CException&) {
            return false;
        }
        PKCS11Object* certificate = createdObject("C.CH.SIG");
        if (certificate == nullptr || valueOf(*certificate, CKA_ID) == nullptr) return false;
        PKCS11Object* number = createdObject("CIN_CSN");
        const CK_ATTRIBUTE* value = number == nullptr ? nullptr : valueOf(*number, CKA_VALUE);
        // For example, a 10-byte value fails here, 8 zero bytes fail below, and 8 bytes ending in
        // 01 pass.
        if (value == nullptr || value->ulValueLen != 8) return false;
        const auto* bytes = static_cast<const uint8_t*>(value->pValue);
        return std::any_of(bytes, bytes + 8, [](uint8_t b) { return b != 0; });
    }

    bool correspondenceProof() const {
        // A card of any other class yields false, so the flag is 0.
        const auto* epa = dynamic_cast<const CPKCS11SCard_TesmarEPA*>(&card);
        return epa != nullptr && epa->hasCorrespondenceProof();
    }

    PKCS11SCardToken& token;
    const Profile& profile;
    CPKCS11SCard& card;
    const bool foreign;
    // Filled by certificateMade and read by wanted() and keyMade().
    CertificateData signature, encryption;
    std::vector<std::pair<const char*, PKCS11Object*>> created;
    // -1 means not evaluated, 0 false, 1 true.
    int conditionKState = -1;
};

void PKCS11SCardToken::buildObjects() {
    Profile profile;
    // Without a card, or without a profile for its type, nothing is set and no objects are made.
    if (m_card == nullptr || !profileFor(*m_card, &profile)) return;
    // Token-level settings are set before the rows run; the application and file are replaced only
    // when the profile names them, otherwise the token keeps its previous values.
    m_tokenPin = profile.descriptor(profile.tokenPin);
    if (profile.tokenApplication.length > 0) m_tokenApplication = applicationOf(profile.tokenApplication);
    if (profile.tokenFile != 0) m_tokenFile = fileOf(profile.tokenFile);
    // The builder holds a reference to profile, which lives until run() returns.
    ProfileBuild(*this, profile).run();
}
