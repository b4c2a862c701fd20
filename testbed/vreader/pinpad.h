// The PIN pad of a virtual reader: the PC/SC part 10 features a terminal with a keypad
// offers through SCardControl, with the keys "typed" on it taken from a script.
//
// Like a real terminal it builds the card command from the structure it receives
// (format string, PIN block string, length format, insertion offsets, confirmation),
// so a wrong structure shows up as a wrong PIN block at the simulated card.
//
// Key scripts: digits 0-9, 'E' validation (OK), 'B' correction, 'X' clear, 'C' cancel,
// 'T' timeout. When the script runs out the terminal reports a timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vreader {

// Feature tags of PC/SC part 10.
enum PinPadFeature : uint8_t {
    FEATURE_VERIFY_PIN_START = 0x01,
    FEATURE_VERIFY_PIN_FINISH = 0x02,
    FEATURE_MODIFY_PIN_START = 0x03,
    FEATURE_MODIFY_PIN_FINISH = 0x04,
    FEATURE_GET_KEY_PRESSED = 0x05,
    FEATURE_VERIFY_PIN_DIRECT = 0x06,
    FEATURE_MODIFY_PIN_DIRECT = 0x07,
    FEATURE_MCT_READER_DIRECT = 0x08,
    FEATURE_IFD_PIN_PROPERTIES = 0x0A,
};

// pcsc-lite's control codes: SCARD_CTL_CODE(code) is 0x42000000 + code.
constexpr uint32_t CONTROL_CODE_BASE = 0x42000000;
constexpr uint32_t CM_IOCTL_GET_FEATURE_REQUEST = CONTROL_CODE_BASE + 3400;
// The code a feature is reached under (as class 2 terminals number them).
constexpr uint32_t featureControlCode(uint8_t tag) { return CONTROL_CODE_BASE + 0x330000 + tag; }

// How the terminal puts a PIN into the command (from bmFormatString, bmPINBlockString,
// bmPINLengthFormat, wPINMaxExtraDigit and bEntryValidationCondition).
struct PinPadFormat {
    bool bytesUnit = false;       // PIN position counted in bytes, else in bits
    unsigned position = 0;        // where the PIN starts inside the PIN block
    bool rightJustify = false;
    unsigned type = 0;            // 0 binary, 1 BCD, 2 ASCII
    unsigned lengthBits = 0;      // size of the PIN length field in bits
    unsigned blockSize = 0;       // bytes the PIN field spans
    bool lengthBytesUnit = false;
    unsigned lengthPosition = 0;  // where the length field sits
    unsigned minDigits = 0, maxDigits = 0;
    uint8_t validation = 0;       // 1 maximum reached, 2 validation key, 4 timeout
};

class PinPad {
public:
    // Sends one command APDU to the card in the reader; the answer with its status word,
    // or empty when there is no answer (no card, transport error).
    using CardTransmit = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

    // `features`: names separated by commas: verify-direct, modify-direct, verify-start,
    // modify-start (each START with its FINISH), key-pressed, mct, properties; or the
    // groups all, direct, start, none. False for an unknown name.
    bool setFeatures(const std::string& features);
    bool enabled() const { return !m_features.empty(); }
    // False for a character outside the script alphabet.
    bool setKeys(const std::string& keys);

    // Handles SCardControl(code, input). False when the terminal does not know the code
    // (the driver then reports "not supported"); otherwise `output` is the answer.
    bool control(uint32_t code, const std::vector<uint8_t>& input, const CardTransmit& card,
                 std::vector<uint8_t>* output);

private:
    enum class Entry { Complete, Cancelled, TimedOut };
    struct Pending {                 // an entry started with a START feature
        bool modify = false;
        PinPadFormat format;
        std::vector<uint8_t> apdu;
        unsigned offsetOld = 0, offsetNew = 0;
        uint8_t confirm = 0;
        std::vector<std::string> phases;  // the PINs entered so far (wiped with the entry)
        std::string digits;               // digits of the phase being typed
        bool ended = false;
        Entry outcome = Entry::Complete;
    };

    char nextKey();
    Entry readPin(const PinPadFormat& format, std::string* pin);
    std::vector<uint8_t> verifyDirect(const std::vector<uint8_t>& input, const CardTransmit& card);
    std::vector<uint8_t> modifyDirect(const std::vector<uint8_t>& input, const CardTransmit& card);
    std::vector<uint8_t> mctDirect(const std::vector<uint8_t>& input, const CardTransmit& card);
    bool start(bool modify, const std::vector<uint8_t>& input);
    uint8_t keyPressed();
    std::vector<uint8_t> finish(bool modify, const CardTransmit& card);
    std::vector<uint8_t> complete(Pending& entry, const CardTransmit& card);
    size_t phaseCount(const Pending& entry) const;
    // Reads the PINs of the phases still open from the keys.
    void readRemainingPhases(Pending& entry);

    std::set<uint8_t> m_features;
    std::string m_keys;
    size_t m_nextKey = 0;
    bool m_hasPending = false;
    Pending m_pending;
};

// Writes `pin` into the PIN block that starts at `block` as `format` says; false when the
// PIN does not fit. Exposed for the tests.
bool placePin(const std::string& pin, unsigned type, bool bytesUnit, unsigned position, bool rightJustify,
              unsigned lengthBits, bool lengthBytesUnit, unsigned lengthPosition, std::vector<uint8_t>& apdu,
              size_t block, size_t blockSize);

}  // namespace vreader
