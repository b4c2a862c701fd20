/*
 * Reads, writes and removes a card's PIN, kept encrypted in the user section of the configuration
 * store beside an optional PIN reference byte. store builds a 16-byte block, encrypts it with
 * tripleDes and writes it as Base64 after writing the reference. get reverses this, after first
 * checking the in-memory stale note and the stored reference. clear and pinChanged remove the
 * value; when the store refuses, they mark the card stale in pin_store_memory so that get ignores
 * the PIN until store succeeds again.
 */
#include "objects/pkcs11_encrypted_pin.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "card/pin_block.h"
#include "objects/pin_store_key.h"
#include "objects/pin_store_memory.h"
#include "support/buffer.h"
#include "support/crypto_context.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"
#include "ui/vstring.h"

const char* const INFOBOX_PIN_VALUE = "InfoboxPIN";
const char* const INFOBOX_PIN_REFERENCE_VALUE = "InfoboxPINReference";

namespace {

constexpr int LEVEL = 4;
// A PIN of MAX_PIN characters ends at byte 3 + 8 = 11, inside the 16-byte block.
constexpr size_t BLOCK_SIZE = 16;
constexpr size_t PIN_OFFSET = 3;
constexpr size_t MIN_PIN = 4;
constexpr size_t MAX_PIN = 8;

struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Two-key triple DES in CBC mode without padding over exactly one 16-byte block. The
// IV is the card number packed two digits per byte.
bool tripleDes(bool encrypt, const std::string& cardNumber, const std::vector<uint8_t>& in,
               std::vector<uint8_t>* out) {
    // The keys are wiped on every return path. When decrypting (encrypt false), pinStoreKeys does
    // not create a missing secret, so decryption fails instead.
    std::vector<uint8_t> keys;
    WipeOnExit wipeKeys(keys);
    if (!pinStoreKeys(encrypt, &keys)) return false;
    uint8_t iv[8];
    CBuffer::packDigits(cardNumber.c_str(), iv);
    std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(moduleCryptoContext(), "DES-EDE-CBC", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    // A provider without the cipher, or a failed allocation, gives false before any output is
    // written.
    if (!cipher || !context) return false;
    // The output buffer has one spare block; it is cut back to in.size() after the checks below.
    out->assign(in.size() + 16, 0);
    int length = 0;
    int tail = 0;
    // Padding is off, so the input length must be a multiple of the 8-byte DES block. For the
    // 16-byte block, length plus tail must come to 16.
    const bool ok = EVP_CipherInit_ex2(context.get(), cipher.get(), keys.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                    EVP_CipherUpdate(context.get(), out->data(), &length, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(context.get(), out->data() + length, &tail) == 1;
    // Any failed step, or an output of a size other than the input, wipes and empties out so that
    // no partial plain text remains.
    if (!ok || static_cast<size_t>(length + tail) != in.size()) {
        wipeBytes(*out);
        out->clear();
        return false;
    }
    out->resize(in.size());
    return true;
}

// Base64 of `bytes` as the OpenSSL Base64 filter writes it: 64-character lines, each
// ended by a line feed.
std::string toBase64(const std::vector<uint8_t>& bytes) {
    // 48 input bytes make exactly 64 Base64 characters, so each chunk is one line. The 16-byte
    // block gives 24 characters plus a line feed, 25 in all.
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 48) {
        const size_t chunk = std::min<size_t>(48, bytes.size() - at);
        // Room for the encoded chunk plus the terminating zero that EVP_EncodeBlock writes; the
        // resize drops that zero.
        std::string line(4 * ((chunk + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(line.data()), bytes.data() + at,
                                            static_cast<int>(chunk));
        line.resize(static_cast<size_t>(written));
        text += line;
        text += '\n';
    }
    return text;
}

// Decodes Base64 text with or without line ends; false when it is not Base64.
bool fromBase64(const std::string& text, std::vector<uint8_t>* bytes) {
    std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> context(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!context) return false;
    // Three bytes per four characters, plus three spare, bounds the decoded size. For the
    // 25-character stored text that is 6 * 3 + 3 = 21 bytes, of which 16 are kept.
    bytes->assign(text.size() / 4 * 3 + 3, 0);
    int length = 0;
    int tail = 0;
    EVP_DecodeInit(context.get());
    // A negative update result or a failed final step means the text is not Base64, and the buffer
    // is emptied.
    if (EVP_DecodeUpdate(context.get(), bytes->data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
        EVP_DecodeFinal(context.get(), bytes->data() + length, &tail) != 1) {
        bytes->clear();
        return false;
    }
    bytes->resize(static_cast<size_t>(length + tail));
    return true;
}

std::string hexOf(const uint8_t* bytes, size_t count) { return CBuffer(bytes, count).toHex(); }

// The reference as it is kept: its low byte (the P2 of the PIN commands).
uint32_t referenceByte(uint32_t reference) { return reference & 0xFFu; }

}  // namespace

// A missing value, a read error or an exception gives ANY_REFERENCE. Only the low byte is kept, so
// a stored 0 also counts as no reference.
uint32_t PKCS11EncryptedPIN::storedReference(const std::string& cardNumber) {
    int32_t value = 0;
    try {
        if (getConfiguration(getKonfigurator(), SECTION_USER,
                             {cfgKey(cardNumber.c_str()), cfgKey(INFOBOX_PIN_REFERENCE_VALUE),
                              cfgReadNumber(&value)}) == 0) {
            return referenceByte(static_cast<uint32_t>(value));
        }
    } catch (const Vex::CException&) {
    }
    return ANY_REFERENCE;
}

CK_RV PKCS11EncryptedPIN::get(const std::string& cardNumber, std::string* pin, uint32_t reference) {
    static const char* const M = "get";
    logTracef(this, M, LEVEL, TRACE_ENTER, "started, CIN is %s.\n", cardNumber.c_str());
    CK_RV result = CKR_FUNCTION_FAILED;
    // Wiped first, so no earlier content survives a failure.
    wipePin(*pin);
    std::string text;
    // Read outside the try block, because storedReference catches its own exceptions.
    const uint32_t storedFor = cardNumber.empty() ? ANY_REFERENCE : storedReference(cardNumber);
    try {
        // The checks run in order: a stale note wins, then a reference mismatch, and only then is
        // the store read. References are compared only when both the caller and the store have
        // one. For example, with 0x81 stored, a request for 0x181 matches (low byte 0x81), while
        // 0x82 does not.
        if (!cardNumber.empty() && pin_store_memory::storedPinStale(cardNumber)) {
            logTrace(this, M, "stored PIN could not be removed and is no longer used.\n", 0, 0);
        } else if (reference != ANY_REFERENCE && storedFor != ANY_REFERENCE &&
                   storedFor != referenceByte(reference)) {
            logTracef(this, M, LEVEL, 0, "stored PIN belongs to PIN 0x%02x, not to 0x%02x.\n", storedFor,
                      referenceByte(reference));
        } else if (!cardNumber.empty() &&
                   getConfiguration(getKonfigurator(), SECTION_USER,
                                    {cfgKey(cardNumber.c_str()), cfgKey(INFOBOX_PIN_VALUE), cfgText(&text)}) == 0 &&
                   !text.empty()) {
            logTrace(this, M, "encrypted PIN found in registry.\n", LEVEL, 0);
            std::vector<uint8_t> data;
            // Anything but exactly one 16-byte block after decoding is rejected before decryption.
            if (!fromBase64(text, &data) || data.size() != BLOCK_SIZE) {
                logTrace(this, M, "converted data has invalid length.\n", 0, 0);
            } else {
                // Only the cipher text and IV are traced, never the decrypted bytes.
                if (objectTraceWanted(LEVEL)) {
                    uint8_t iv[8];
                    CBuffer::packDigits(cardNumber.c_str(), iv);
                    logTracef(this, M, LEVEL, 0, "get data before decrypt: %s\n", hexOf(data.data(), data.size()).c_str());
                    logTracef(this, M, LEVEL, 0, "get IV before decrypt: %s\n", hexOf(iv, sizeof(iv)).c_str());
                }
                std::vector<uint8_t> plain;
                WipeOnExit wipePlain(plain);
                if (!tripleDes(false, cardNumber, data, &plain)) {
                    logTrace(this, M, "could not decrypt.\n", 0, 0);
                } else {
                    // The decrypted block holds the PIN: only its size goes to the trace.
                    logTracef(this, M, LEVEL, 0, "get after decrypt: %u bytes.\n", static_cast<unsigned>(plain.size()));
                    // Byte 2 holds the length written by store. Only 4 to 8 is accepted, so the
                    // copied range, bytes 3 to at most 10, stays within the block.
                    const size_t length = plain[2];
                    if (length < MIN_PIN || length > MAX_PIN) {
                        logTrace(this, M, "decrypted PIN has invalid length.\n", 0, 0);
                    } else {
                        // With capacity reserved for the largest PIN, the assignment needs no
                        // reallocation, so the characters land only in the buffer that wipePin
                        // clears.
                        pin->reserve(MAX_PIN + 1);
                        pin->assign(reinterpret_cast<const char*>(plain.data() + PIN_OFFSET), length);
                        result = CKR_OK;
                    }
                }
            }
        }
    } catch (const Vex::CException&) {
        logTrace(this, M, "user store not readable.\n", 0, 0);
    } catch (const std::bad_alloc&) {
        logTrace(this, M, "could not allocate memory.\n", 0, 0);
    }
    // Every failure path leaves the output wiped.
    if (result != CKR_OK) wipePin(*pin);
    logTracef(this, M, LEVEL, TRACE_LEAVE, "returns 0x%x.\n", static_cast<unsigned>(result));
    return result;
}

CK_RV PKCS11EncryptedPIN::store(const std::string& cardNumber, const std::string& pin, uint32_t reference) {
    static const char* const M = "store";
    logTracef(this, M, LEVEL, TRACE_ENTER, "started, CIN is %s, PIN length %u.\n", cardNumber.c_str(),
              static_cast<unsigned>(pin.size()));
    CK_RV result = CKR_FUNCTION_FAILED;
    try {
        // The block is wiped on every exit, including the exception paths.
        std::vector<uint8_t> plain(BLOCK_SIZE);
        WipeOnExit wipePlain(plain);
        std::vector<uint8_t> encrypted;
        // An empty card number is refused; get and clear treat such a card as having nothing
        // stored.
        if (cardNumber.empty()) {
            logTrace(this, M, "no card number.\n", 0, 0);
        } else if (pin.size() > MAX_PIN) {
            logTrace(this, M, "PIN too long.\n", 0, 0);
        } else if (RAND_bytes_ex(moduleCryptoContext(), plain.data(), plain.size(), 0) != 1) {
            logTrace(this, M, "no random bytes.\n", 0, 0);
        } else {
            // These bytes overwrite part of the random block. For example, a 6-character PIN fills
            // bytes 3 to 8, and bytes 0, 1 and 9 to 15 stay random.
            plain[2] = static_cast<uint8_t>(pin.size());
            std::copy(pin.begin(), pin.end(), plain.begin() + PIN_OFFSET);
            // Encrypting creates the key secret when it is missing.
            if (!tripleDes(true, cardNumber, plain, &encrypted)) {
                logTrace(this, M, "could not encrypt.\n", 0, 0);
            } else {
                // The reference first: a PIN is never seen beside the reference of another.
                VString text(toBase64(encrypted).c_str());
                // If the reference write fails, the PIN value is not written at all. If the PIN
                // write fails after the reference was written, clear removes the old PIN or marks
                // it stale.
                if (storeReference(cardNumber, reference) &&
                    setConfiguration(getKonfigurator(), SECTION_USER,
                                     {cfgKey(cardNumber.c_str()), cfgKey(INFOBOX_PIN_VALUE), cfgVString(&text)}) == 0) {
                    // A successful store lifts a stale note left by an earlier failed clear.
                    pin_store_memory::storedPinRenewed(cardNumber);
                    result = CKR_OK;
                } else {
                    logTrace(this, M, "could not write to registry.\n", 0, 0);
                    // A PIN stored before may carry the new reference now: it must not be used.
                    clear(cardNumber);
                }
            }
        }
    } catch (const Vex::CException&) {
        logTrace(this, M, "user store not writable.\n", 0, 0);
    } catch (const std::bad_alloc&) {
        logTrace(this, M, "could not allocate memory.\n", 0, 0);
    }
    logTracef(this, M, LEVEL, TRACE_LEAVE, "returns 0x%x.\n", static_cast<unsigned>(result));
    return result;
}

bool PKCS11EncryptedPIN::storeReference(const std::string& cardNumber, uint32_t reference) {
    // Only the low byte is written; for example, reference 0x181 is kept as 0x81. ANY_REFERENCE
    // removes the number, so the PIN counts for every reference.
    const int32_t number = static_cast<int32_t>(referenceByte(reference));
    VString none;  // an empty text removes the value
    const CfgElement value = reference == ANY_REFERENCE ? cfgVString(&none) : cfgWriteNumber(&number);
    return setConfiguration(getKonfigurator(), SECTION_USER,
                            {cfgKey(cardNumber.c_str()), cfgKey(INFOBOX_PIN_REFERENCE_VALUE), value}) == 0;
}

bool PKCS11EncryptedPIN::clear(const std::string& cardNumber) {
    logTracef(this, "clear", LEVEL, 0, "CIN is %s.\n", cardNumber.c_str());
    // An empty card number has nothing stored, so there is nothing to remove.
    if (cardNumber.empty()) return true;
    bool removed = false;
    try {
        std::string text;
        // Only a readable, non-empty value leads to a write, so a store holding no PIN is never
        // asked to accept one.
        if (getConfiguration(getKonfigurator(), SECTION_USER,
                             {cfgKey(cardNumber.c_str()), cfgKey(INFOBOX_PIN_VALUE), cfgText(&text)}) != 0 ||
            text.empty()) {
            return true;  // nothing stored (or nothing readable, which is never used either)
        }
        VString empty;
        // An empty text removes the value.
        removed = setConfiguration(getKonfigurator(), SECTION_USER,
                                   {cfgKey(cardNumber.c_str()), cfgKey(INFOBOX_PIN_VALUE), cfgVString(&empty)}) == 0;
    } catch (const Vex::CException&) {
    }
    // A refused write and an exception from the store both leave removed false and add a stale
    // note. get then ignores the value for the rest of the process, until store succeeds.
    if (!removed) {
        logTrace(this, "clear", "user store not writable; the stored PIN is no longer used by this process.\n", 0,
                 0);
        pin_store_memory::markStoredPinStale(cardNumber);
    }
    return removed;
}

// Example: with a PIN stored for 0x81, a change of 0x82 keeps it. A change of 0x81, a change of
// any reference when none was recorded, or a change with ANY_REFERENCE removes it.
void PKCS11EncryptedPIN::pinChanged(const std::string& cardNumber, uint32_t reference) {
    if (cardNumber.empty()) return;
    const uint32_t storedFor = storedReference(cardNumber);
    if (storedFor != ANY_REFERENCE && reference != ANY_REFERENCE && storedFor != referenceByte(reference)) {
        logTracef(this, "pinChanged", LEVEL, 0, "PIN 0x%02x changed; the stored PIN is for 0x%02x and stays.\n",
                  referenceByte(reference), storedFor);
        return;
    }
    logTracef(this, "pinChanged", LEVEL, 0, "PIN 0x%02x changed; a stored PIN goes.\n", referenceByte(reference));
    clear(cardNumber);
}
