// Personalisation of a simulated card: its answer to reset, file tree, PIN objects,
// keys and algorithm references, plus a hook for the proprietary commands of a card
// type. A CardSimulator is built from one profile; card-type dialects are profiles of
// their own (see generic_profile.h for the plain ISO card).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardsim {

class CardSimulator;

using Bytes = std::vector<uint8_t>;

// An EVP key shared between profiles and simulators (RSA 2048 generation is costly).
using KeyPtr = std::shared_ptr<EVP_PKEY>;
KeyPtr wrapKey(EVP_PKEY* key);  // takes ownership

enum class FileKind {
    DedicatedFile,     // DF (the MF is the root DF 3F00)
    TransparentFile,   // EF read with READ/UPDATE BINARY
    LinearFixedFile,   // EF of records of one fixed length
};

// No PIN needed for an access.
constexpr uint8_t NO_PIN = 0x00;

// One file of the tree. `path` holds the file identifiers from the MF down to the file
// itself, the MF excluded: {0xDF01, 0xC000} is 3F00/DF01/C000. Parent DFs must be
// listed before their children.
struct CardFile {
    std::vector<uint16_t> path{};
    FileKind kind = FileKind::TransparentFile;
    Bytes aid{};              // DF name, DFs only (may be empty)
    uint8_t sfi = 0;          // short file identifier 1..30, 0 = none (EFs only)
    Bytes content{};          // transparent EF
    size_t size = 0;          // transparent EF size; 0 = content.size()
    std::vector<Bytes> records{};  // linear fixed EF, each padded to recordLength
    size_t recordLength = 0;     // 0 = longest record
    uint8_t readPin = NO_PIN;    // PIN reference that must be verified to read
    uint8_t updatePin = NO_PIN;  // PIN reference that must be verified to update
};

// One PIN object (also used for PUKs). The card compares the bytes that arrive with
// `value` as they are: the encoding (BCD, ASCII, format-2 PIN block...) is whatever
// the profile stores.
struct CardPin {
    uint8_t reference = 0;   // P2 of VERIFY / CHANGE REFERENCE DATA / RESET RETRY COUNTER
    Bytes value{};
    uint8_t maxTries = 3;
    uint8_t triesLeft = 0;   // 0 = start with maxTries (a blocked PIN: set `blocked`)
    bool blocked = false;
    uint8_t pukReference = NO_PIN;  // PIN object that unblocks this one with RESET RETRY COUNTER
    bool singleUse = false;         // verification is used up by one signature
};

enum class Algorithm {
    RsaPkcs1,        // input: DigestInfo (or any bytes); the card adds PKCS#1 v1.5 type 1 padding
    RsaRaw,          // input: exactly the modulus length, no padding
    RsaPkcs1Decrypt, // DECIPHER / ENCIPHER with PKCS#1 v1.5 type 2 padding
    EcdsaPlain,      // input: hash; output r||s, each the size of the order
};

// A private key on the card. The public half is used by PSO ENCIPHER.
struct CardKey {
    uint8_t reference = 0;   // key reference in MSE SET (tag 84 or 83)
    KeyPtr key{};
    uint8_t pin = NO_PIN;    // PIN reference whose verification the key needs
    Algorithm defaultAlgorithm = Algorithm::RsaPkcs1;
};

// A parsed command APDU (short or extended length).
struct Command {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;          // Nc bytes
    bool hasLe = false;
    size_t ne = 0;       // expected length: Le 00 means 256 (short) or 65536 (extended)
    bool extended = false;
};

// Answer of a handler: data and status word.
struct Response {
    Bytes data;
    uint16_t sw = 0x9000;
};

// Called for every well-formed command before the standard handling. A card type
// answers its proprietary commands (or overrides standard ones) by returning a
// response; std::nullopt hands the command to the ISO handling.
using ProprietaryHandler = std::function<std::optional<Response>(const Command&, CardSimulator&)>;

struct CardProfile {
    std::string name = "generic";
    Bytes atr;
    std::vector<CardFile> files;
    std::vector<CardPin> pins;
    std::vector<CardKey> keys;
    // Algorithm reference (tag 80 of MSE SET) -> operation. Without tag 80 the key's
    // default algorithm is used.
    std::map<uint8_t, Algorithm> algorithms;
    // Instructions whose data carries PIN or PUK values; their data never reaches the
    // APDU log. VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER (even and odd)
    // are always masked; a dialect adds its own.
    std::vector<uint8_t> pinInstructions;
    // As T=0 cards do: every answer with data is announced with 61xx and fetched
    // with GET RESPONSE (INS C0).
    bool t0Responses = false;
    ProprietaryHandler proprietary;
};

// Puts `content` into the transparent EF at `path` of a profile before a simulator is
// built from it (a test's odd certificate file, an empty file); `size` 0 keeps the file
// as large as its content. False when the profile has no such EF.
inline bool replaceFileContent(CardProfile& profile, const std::vector<uint16_t>& path, Bytes content,
                               size_t size = 0) {
    for (CardFile& file : profile.files) {
        if (file.path != path || file.kind != FileKind::TransparentFile) continue;
        file.content = std::move(content);
        file.size = size;
        return true;
    }
    return false;
}

}  // namespace cardsim
