// Card profiles: per card type, which objects a smart-card token shows and how each is
// set up. A profile is a table of rows (label, class, file and application, when the
// object is made, its settings) plus the PIN descriptors its rows name; one builder
// turns the rows into objects in table order (slots/card_profile.cpp). The tables live
// in slots/card_profiles_*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "card/pin_descriptor.h"
#include "cryptoki/cryptoki.h"

class CPKCS11SCard;
class PKCS11SCardToken;

namespace profile {

// Where an object's file lies: an application selected by name (3 bytes or more), a
// dedicated file selected by identifier (2 bytes), or no selection (empty).
struct Place {
    const uint8_t* bytes = nullptr;
    uint8_t length = 0;
};

enum class Kind : uint8_t {
    Certificate,  // PKCS11SCardCertificate
    PublicKey,    // PKCS11PublicKey
    PrivateKey,   // PKCS11PrivateKey
    DataObject,   // PKCS11SCardInfobox
    Flexbox,      // PKCS11SCardFlexbox (no label)
    Flag,         // PKCS11Flag with the card's correspondence-proof flag
};

// When a row's object is made.
enum class Created : uint8_t {
    Always,
    NotForeign,                 // not while a foreign caller builds the token
    NotForeignWithCertificate,  // not for foreign callers, and only with its certificate
    WithCertificate,            // only with its certificate
    AutomaticOnly,              // only in automatic mode
    CardVersion0,               // card version (sub-subtype) 0
    CardVersion1,               // card version 1
    ConditionK,                 // user store writable, signature certificate with an
                                // identifier, card number (CIN_CSN) of 8 bytes, not all zero
};

// Which visibility switch a row follows: the class of certificates and public keys, the
// CKA_SIGN of private keys. A key takes its values from the certificate of its group.
enum class Group : uint8_t { Always, Signature, Encryption };

// Which of the profile's PIN descriptors a row names.
enum class Pin : uint8_t { None, Signature, Card, Update };

struct Row {
    const char* label;
    Kind kind;
    uint16_t file = 0;
    Place place{};
    Created created = Created::Always;
    // Made only on cards of this subtype; -1: any subtype.
    int8_t onlySubType = -1;
    Group group = Group::Always;
    // Certificates: write descriptor, maximum size, read at once even when no key
    // takes its values.
    Pin writePin = Pin::None;
    uint16_t maxSize = 0;
    bool readAtOnce = false;
    // Keys: key identifier, key type, the usage flags that are true besides CKA_SIGN
    // (which follows the group), the private key's descriptor and algorithm references
    // (SHA-1, MD5, RIPEMD-160, decryption, SHA-256).
    uint32_t kid = 0;
    CK_KEY_TYPE keyType = CKK_RSA;
    bool verify = false;
    bool wrap = false;
    bool unwrap = false;
    Pin keyPin = Pin::None;
    uint32_t ar[5] = {0, 0, 0, 0, 0};
    // Data objects: byte range (length 0: the whole file), read and update descriptor,
    // CKA_PRIVATE present without value instead of false.
    int32_t offset = 0;
    int32_t length = 0;
    Pin readPin = Pin::None;
    Pin updatePin = Pin::None;
    bool privateUnknown = false;
};

// A profile as the token runs it: the descriptors the rows name, the token's own PIN,
// application and file, and the rows.
struct Profile {
    PinDescriptor signature{};
    PinDescriptor card{};
    PinDescriptor update{};
    Pin tokenPin = Pin::Card;
    Place tokenApplication{};
    uint16_t tokenFile = 0;
    // Whether keys take their public values from their certificate (all but QRT).
    bool keysFromCertificate = true;
    std::span<const Row> rows{};
    // Rows that follow `rows` (a profile that is another's first rows plus its own).
    std::span<const Row> moreRows{};
    // Label of a row this profile leaves out (a card type that is another's profile
    // without one object), or null.
    const char* omitted = nullptr;

    const PinDescriptor& descriptor(Pin which) const;
};

// A descriptor from its 14 words.
PinDescriptor descriptorOf(const uint32_t (&words)[14]);

// The profile of the card's type and subtype; false for a card type without one.
bool profileFor(CPKCS11SCard& card, Profile* out);

// The tables, per card type (slots/card_profiles_*.cpp).
Profile acosIdProfile();
Profile cardOsProfile();
Profile ecaProfile(int32_t subType);
Profile atosProfile();  // ECA subtype 4
Profile epaProfile(int32_t subType);
Profile qrtProfile();

// ECard_UseSSL from the machine store, read once per process (default 1).
uint32_t eCardUseSsl();
// Forgets the value read (tests).
void resetECardUseSslCache();

}  // namespace profile
