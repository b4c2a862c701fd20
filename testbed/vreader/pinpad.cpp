/*
 * Emulates a PIN pad for the reader: SCardControl codes are answered from a chosen feature set,
 * and each key comes from a script set by setKeys and read through one cursor. control dispatches
 * every request. Direct verify, direct modify and the CT-BCS command read the whole PIN at once,
 * insert it into the APDU and send that through the CardTransmit callback. START only parses and
 * stores a Pending entry, GET_KEY_PRESSED then takes keys one at a time, and FINISH reads any
 * phases still missing and sends the command. START must therefore come before its matching
 * FINISH, and setKeys rewinds the key cursor.
 */
#include "pinpad.h"

#include <algorithm>
#include <cstring>

namespace vreader {
namespace {

constexpr size_t VERIFY_HEADER = 19;  // PIN_VERIFY_STRUCTURE before abData
constexpr size_t MODIFY_HEADER = 24;  // PIN_MODIFY_STRUCTURE before abData
constexpr size_t APDU_HEADER = 5;     // CLA INS P1 P2 Lc in front of the PIN blocks

// Answers of the terminal itself.
const std::vector<uint8_t> SW_TIMEOUT{0x64, 0x00};
const std::vector<uint8_t> SW_CANCELLED{0x64, 0x01};
const std::vector<uint8_t> SW_MISMATCH{0x64, 0x02};
const std::vector<uint8_t> SW_WRONG_DATA{0x6A, 0x80};
// Returned when the card's reply is shorter than a status word.
const std::vector<uint8_t> SW_NO_ANSWER{0x6F, 0x00};

// Key codes of GET_KEY_PRESSED.
constexpr uint8_t KEY_DIGIT = 0x2B, KEY_ENTER = 0x0D, KEY_CORRECTION = 0x08, KEY_CLEAR = 0x0A, KEY_CANCEL = 0x1B,
                  KEY_TIMEOUT = 0x40;

// Little-endian read of four bytes; the caller checks the bounds first. For example, {0x0D, 0, 0,
// 0} gives 13.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Sets `bits` bits of `value` at bit offset `bitOffset` (counted from the most
// significant bit of the first byte).
void putBits(std::vector<uint8_t>& bytes, size_t bitOffset, unsigned bits, unsigned value) {
    // Bits are cleared as well as set, so the field is overwritten whole. For example, bitOffset
    // 4, bits 4 and value 5 set the low nibble of byte 0 to 5 and leave the high nibble alone.
    for (unsigned i = 0; i < bits; ++i) {
        const size_t bit = bitOffset + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((value >> (bits - 1 - i)) & 1u) {
            bytes[bit / 8] |= mask;
        } else {
            bytes[bit / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

}  // namespace

// Positions count from byte `block`. Example: block 5, byte unit, position 0, BCD "1234",
// blockSize 8 gives start 40, end 104 and 16 PIN bits, so apdu[5]=0x12 and apdu[6]=0x34. The rest
// of the block keeps its filler.
bool placePin(const std::string& pin, unsigned type, bool bytesUnit, unsigned position, bool rightJustify,
              unsigned lengthBits, bool lengthBytesUnit, unsigned lengthPosition, std::vector<uint8_t>& apdu,
              size_t block, size_t blockSize) {
    const size_t unit = bytesUnit ? 8 : 1;
    const size_t start = block * 8 + position * unit;  // bit offset of the PIN field
    const size_t end = start + blockSize * 8;
    const size_t digitBits = type == 1 ? 4 : 8;  // BCD packs two digits a byte
    const size_t pinBits = pin.size() * digitBits;
    // Refuses a PIN longer than the block, and a block that runs past the end of the APDU.
    if (start + pinBits > end || end > apdu.size() * 8) return false;
    size_t at = rightJustify ? end - pinBits : start;
    for (char c : pin) {
        // Type 2 writes the character code ('7' gives 0x37), and every other type writes the digit
        // value. The keypad supplies only '0' to '9'.
        const unsigned digit = static_cast<unsigned>(c - '0');
        putBits(apdu, at, static_cast<unsigned>(digitBits), type == 2 ? static_cast<unsigned>(c) : digit);
        at += digitBits;
    }
    if (lengthBits > 0) {
        // The length field is placed relative to the same block start. With lengthPosition 4 in
        // bit units and 4 length bits, it lands in the low nibble of the block's first byte.
        const size_t lengthAt = block * 8 + lengthPosition * (lengthBytesUnit ? 8 : 1);
        if (lengthAt + lengthBits > apdu.size() * 8) return false;
        putBits(apdu, lengthAt, lengthBits, static_cast<unsigned>(pin.size()));
    }
    return true;
}

// Takes comma-separated names, and duplicates merge in the set. "none" and empty names add
// nothing, so "" or "none" clears every feature. An unknown name returns false and leaves the
// current features unchanged.
bool PinPad::setFeatures(const std::string& features) {
    std::set<uint8_t> chosen;
    size_t start = 0;
    // The loop runs while start <= size so that a trailing comma yields one final empty name.
    // Setting start to size + 1 ends it.
    while (start <= features.size()) {
        size_t comma = features.find(',', start);
        if (comma == std::string::npos) comma = features.size();
        const std::string name = features.substr(start, comma - start);
        if (name == "all") {
            chosen.insert({FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH, FEATURE_MODIFY_PIN_START,
                           FEATURE_MODIFY_PIN_FINISH, FEATURE_GET_KEY_PRESSED, FEATURE_VERIFY_PIN_DIRECT,
                           FEATURE_MODIFY_PIN_DIRECT, FEATURE_IFD_PIN_PROPERTIES});
        } else if (name == "direct") {
            chosen.insert({FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT, FEATURE_IFD_PIN_PROPERTIES});
        } else if (name == "start") {
            chosen.insert({FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH, FEATURE_MODIFY_PIN_START,
                           FEATURE_MODIFY_PIN_FINISH, FEATURE_GET_KEY_PRESSED});
        } else if (name == "verify-direct") {
            chosen.insert(FEATURE_VERIFY_PIN_DIRECT);
        } else if (name == "modify-direct") {
            chosen.insert(FEATURE_MODIFY_PIN_DIRECT);
        } else if (name == "verify-start") {
            chosen.insert({FEATURE_VERIFY_PIN_START, FEATURE_VERIFY_PIN_FINISH});
        } else if (name == "modify-start") {
            chosen.insert({FEATURE_MODIFY_PIN_START, FEATURE_MODIFY_PIN_FINISH});
        } else if (name == "key-pressed") {
            chosen.insert(FEATURE_GET_KEY_PRESSED);
        } else if (name == "mct") {
            chosen.insert(FEATURE_MCT_READER_DIRECT);
        } else if (name == "properties") {
            chosen.insert(FEATURE_IFD_PIN_PROPERTIES);
        } else if (name != "none" && !name.empty()) {
            return false;
        }
        start = comma + 1;
    }
    m_features = chosen;
    return true;
}

// Only the digits and E, B, X, C and T are accepted. A bad key rejects the whole string and keeps
// the old script. Success replaces the script and rewinds the cursor.
bool PinPad::setKeys(const std::string& keys) {
    for (char c : keys) {
        if (!(c >= '0' && c <= '9') && std::strchr("EBXCT", c) == nullptr) return false;
    }
    m_keys = keys;
    m_nextKey = 0;
    return true;
}

// Once the script is used up, every further key is 'T', so the entry times out instead of waiting.
char PinPad::nextKey() { return m_nextKey < m_keys.size() ? m_keys[m_nextKey++] : 'T'; }

// One PIN typed on the keypad: digits until the validation key (with enough digits),
// or until the maximum when the entry ends there.
PinPad::Entry PinPad::readPin(const PinPadFormat& format, std::string* pin) {
    // Digits past maxDigits are dropped. Example with min 4 and max 8, keys "12E34E": the first E
    // is ignored at 2 digits, and the second completes "1234". Validation bit 0x01 completes the
    // PIN as soon as maxDigits is reached.
    pin->clear();
    for (;;) {
        const char key = nextKey();
        if (key >= '0' && key <= '9') {
            if (pin->size() < format.maxDigits) pin->push_back(key);
            if ((format.validation & 0x01) && pin->size() == format.maxDigits) return Entry::Complete;
        } else if (key == 'E') {
            if (pin->size() >= format.minDigits && !pin->empty()) return Entry::Complete;
        } else if (key == 'B') {
            if (!pin->empty()) pin->pop_back();
        } else if (key == 'X') {
            pin->clear();
        } else if (key == 'C') {
            return Entry::Cancelled;
        } else {
            // Both 'T' and an exhausted script end here.
            return Entry::TimedOut;
        }
    }
}

bool PinPad::control(uint32_t code, const std::vector<uint8_t>& input, const CardTransmit& card,
                     std::vector<uint8_t>* output) {
    output->clear();
    if (code == CM_IOCTL_GET_FEATURE_REQUEST) {
        // Emits one 6-byte TLV per feature (tag, length 4, control code in big-endian order), in
        // ascending tag order.
        for (uint8_t tag : m_features) {
            const uint32_t c = featureControlCode(tag);
            output->insert(output->end(), {tag, 4, static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                           static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        }
        return true;
    }
    uint8_t tag = 0;
    // A code that matches no chosen feature leaves tag 0, and the default case then refuses it. A
    // feature that was not selected is never served.
    for (uint8_t t : m_features) {
        if (featureControlCode(t) == code) tag = t;
    }
    switch (tag) {
        case FEATURE_IFD_PIN_PROPERTIES:
            *output = {0x00, 0x00, 0x07, 0x00};  // no display, every validation condition
            return true;
        case FEATURE_VERIFY_PIN_DIRECT:
            *output = verifyDirect(input, card);
            return true;
        case FEATURE_MODIFY_PIN_DIRECT:
            *output = modifyDirect(input, card);
            return true;
        case FEATURE_MCT_READER_DIRECT:
            *output = mctDirect(input, card);
            return true;
        case FEATURE_VERIFY_PIN_START:
        case FEATURE_MODIFY_PIN_START:
            // START produces no output. It returns false on a malformed structure.
            return start(tag == FEATURE_MODIFY_PIN_START, input);
        case FEATURE_GET_KEY_PRESSED:
            *output = {keyPressed()};
            return true;
        case FEATURE_VERIFY_PIN_FINISH:
        case FEATURE_MODIFY_PIN_FINISH:
            *output = finish(tag == FEATURE_MODIFY_PIN_FINISH, card);
            return true;
        default:
            return false;
    }
}
namespace {

// The format fields PIN_VERIFY_STRUCTURE and PIN_MODIFY_STRUCTURE share.
PinPadFormat readFormat(const uint8_t* s, const uint8_t* extraDigit, uint8_t validation) {
    // Example: s[0]=0x89 gives byte units, position 1, left justification and BCD. extraDigit
    // holds the maximum digits first, then the minimum.
    PinPadFormat f;
    f.bytesUnit = (s[0] & 0x80) != 0;
    f.position = (s[0] >> 3) & 0x0F;
    f.rightJustify = (s[0] & 0x04) != 0;
    f.type = s[0] & 0x03;
    f.lengthBits = s[1] >> 4;
    f.blockSize = s[1] & 0x0F;
    f.lengthBytesUnit = (s[2] & 0x10) != 0;
    f.lengthPosition = s[2] & 0x0F;
    f.maxDigits = extraDigit[0];
    f.minDigits = extraDigit[1];
    f.validation = validation;
    return f;
}

bool place(const std::string& pin, const PinPadFormat& f, std::vector<uint8_t>& apdu, size_t block) {
    return placePin(pin, f.type, f.bytesUnit, f.position, f.rightJustify, f.lengthBits, f.lengthBytesUnit,
                    f.lengthPosition, apdu, block, f.blockSize);
}

// Only the card's status word comes back. Any response data is dropped.
std::vector<uint8_t> askCard(const PinPad::CardTransmit& card, const std::vector<uint8_t>& apdu) {
    std::vector<uint8_t> answer = card(apdu);
    if (answer.size() < 2) return SW_NO_ANSWER;
    return {answer[answer.size() - 2], answer[answer.size() - 1]};
}

}  // namespace

std::vector<uint8_t> PinPad::verifyDirect(const std::vector<uint8_t>& in, const CardTransmit& card) {
    // ulDataLength at offset 15 must equal the bytes that follow the header, and those bytes must
    // hold at least CLA INS P1 P2 Lc.
    if (in.size() < VERIFY_HEADER || le32(&in[15]) != in.size() - VERIFY_HEADER ||
        in.size() - VERIFY_HEADER < APDU_HEADER) {
        return SW_WRONG_DATA;
    }
    const PinPadFormat format = readFormat(&in[2], &in[5], in[7]);
    std::vector<uint8_t> apdu(in.begin() + VERIFY_HEADER, in.end());
    std::string pin;
    // Keys are read only after the structure is accepted, so a malformed request consumes no keys.
    const Entry entry = readPin(format, &pin);
    if (entry == Entry::Cancelled) return SW_CANCELLED;
    if (entry == Entry::TimedOut) return SW_TIMEOUT;
    if (!place(pin, format, apdu, APDU_HEADER)) return SW_WRONG_DATA;
    return askCard(card, apdu);
}

std::vector<uint8_t> PinPad::modifyDirect(const std::vector<uint8_t>& in, const CardTransmit& card) {
    // Parsing reuses START. Clearing m_hasPending afterwards makes a later FINISH find nothing
    // pending.
    if (!start(true, in)) return SW_WRONG_DATA;
    // The whole entry happens on the keypad now, phase after phase.
    m_hasPending = false;
    readRemainingPhases(m_pending);
    return complete(m_pending, card);
}

// CT-BCS PERFORM VERIFICATION (20 18) and MODIFY VERIFICATION DATA (20 19): the command
// to the card travels in DO 52 with its control byte and the insertion positions.
std::vector<uint8_t> PinPad::mctDirect(const std::vector<uint8_t>& in, const CardTransmit& card) {
    // in[4] is Lc, and the data objects are parsed only within it, even if more bytes follow.
    if (in.size() < 5 || in[0] != 0x20 || (in[1] != 0x18 && in[1] != 0x19)) return SW_WRONG_DATA;
    const bool modify = in[1] == 0x19;
    const size_t end = std::min<size_t>(in.size(), 5 + in[4]);
    const uint8_t* do52 = nullptr;
    size_t do52Length = 0;
    for (size_t i = 5; i + 2 <= end;) {
        const uint8_t tag = in[i];
        const size_t length = in[i + 1];
        // A data object that runs past the end is refused. If DO 52 appears twice, the last one
        // counts.
        if (i + 2 + length > end) return SW_WRONG_DATA;
        if (tag == 0x52) {
            do52 = &in[i + 2];
            do52Length = length;
        }
        i += 2 + length;
    }
    const size_t positions = modify ? 2 : 1;
    // DO 52 holds the control byte, then one position (verify) or two (modify), then the command
    // with at least its 5-byte header.
    if (do52 == nullptr || do52Length < 1 + positions + APDU_HEADER) return SW_WRONG_DATA;
    const uint8_t control = do52[0];
    std::vector<uint8_t> apdu(do52 + 1 + positions, do52 + do52Length);
    // The command data is split evenly among the PIN positions. For example, 16 data bytes for
    // modify give 8 bytes per block, and an odd remainder is ignored.
    const size_t blockLength = (apdu.size() - APDU_HEADER) / positions;
    PinPadFormat format;
    format.type = (control & 0x0F) == 1 ? 2 : 1;  // ASCII, else BCD digits
    format.bytesUnit = true;
    format.blockSize = static_cast<unsigned>(blockLength);
    // Without a fixed length the entry may fill the block: one ASCII digit a byte, two BCD.
    const auto blockDigits = static_cast<unsigned>(format.type == 2 ? blockLength : blockLength * 2);
    // A non-zero high nibble fixes the length: min and max both take it, and bit 0x01
    // auto-completes the entry. Otherwise 1 to blockDigits digits are allowed, ended by Enter.
    format.maxDigits = (control >> 4) != 0 ? (control >> 4) : blockDigits;
    format.minDigits = (control >> 4) != 0 ? (control >> 4) : 1;
    format.validation = (control >> 4) != 0 ? 0x03 : 0x02;
    if ((control & 0x0F) == 2) {  // format 2 block: 2L PP PP ... FF
        // The digits start after the first byte, and the length nibble is the low nibble of that
        // first byte. With blockLength 8 at most 14 BCD digits fit.
        format.position = 1;
        format.blockSize = static_cast<unsigned>(blockLength - 1);
        format.lengthBits = 4;
        format.lengthPosition = 4;
        format.maxDigits = std::min<unsigned>(format.maxDigits, static_cast<unsigned>((blockLength - 1) * 2));
    }
    std::string first, second, third;
    Entry outcome = readPin(format, &first);
    // Modify reads the old PIN, the new PIN and its confirmation. On a mismatch the card is never
    // asked.
    if (outcome == Entry::Complete && modify) {
        outcome = readPin(format, &second);
        if (outcome == Entry::Complete) outcome = readPin(format, &third);
        if (outcome == Entry::Complete && second != third) return SW_MISMATCH;
    }
    if (outcome == Entry::Cancelled) return SW_CANCELLED;
    if (outcome == Entry::TimedOut) return SW_TIMEOUT;
    // Positions count from 1 over the whole command, header included. A format-2 block
    // is built whole by the terminal: control nibble 2, length, digits, the filler stays.
    auto put = [&](const std::string& pin, uint8_t position) {
        // A position of 0 is refused. The 1-based position becomes the 0-based byte that starts
        // the block.
        if (position < 1 || !place(pin, format, apdu, position - 1u)) return false;
        // Sets the high nibble to 2 and keeps the length nibble written by place.
        if ((control & 0x0F) == 2) apdu[position - 1u] = static_cast<uint8_t>(0x20 | (apdu[position - 1u] & 0x0F));
        return true;
    };
    if (!put(first, do52[1]) || (modify && !put(second, do52[2]))) return SW_WRONG_DATA;
    return askCard(card, apdu);
}

// Each phase starts from an empty PIN through readPin. An entry already ended by GET_KEY_PRESSED
// reads no keys here.
void PinPad::readRemainingPhases(Pending& entry) {
    while (!entry.ended) {
        std::string pin;
        const Entry outcome = readPin(entry.format, &pin);
        if (outcome != Entry::Complete) {
            entry.ended = true;
            entry.outcome = outcome;
        } else {
            entry.phases.push_back(pin);
            entry.ended = entry.phases.size() == phaseCount(entry);
        }
    }
}

size_t PinPad::phaseCount(const Pending& entry) const {
    // Example: a modify with confirm 0x03 has 3 phases (old, new, confirmation), and with confirm
    // 0x01 it has 2.
    if (!entry.modify) return 1;
    return 1 + ((entry.confirm & 0x02) ? 1 : 0) + ((entry.confirm & 0x01) ? 1 : 0);
}

bool PinPad::start(bool modify, const std::vector<uint8_t>& in) {
    // The structure is read at fixed offsets. For modify: format at 2 to 4, old and new offsets at
    // 5 and 6, digits at 7 and 8, confirm at 9, validation at 10, length at 20. For verify: digits
    // at 5 and 6, validation at 7, length at 15.
    const size_t header = modify ? MODIFY_HEADER : VERIFY_HEADER;
    const size_t lengthAt = modify ? 20 : 15;
    if (in.size() < header || le32(&in[lengthAt]) != in.size() - header || in.size() - header < APDU_HEADER) {
        return false;
    }
    Pending entry;
    entry.modify = modify;
    entry.format = modify ? readFormat(&in[2], &in[7], in[10]) : readFormat(&in[2], &in[5], in[7]);
    entry.apdu.assign(in.begin() + static_cast<long>(header), in.end());
    if (modify) {
        entry.offsetOld = in[5];
        entry.offsetNew = in[6];
        entry.confirm = in[9];
    }
    // A new START replaces any entry still pending, together with its typed digits.
    m_pending = entry;
    m_hasPending = true;
    return true;
}

// One key of the running START entry, as GET_KEY_PRESSED reports it.
uint8_t PinPad::keyPressed() {
    // Without a running entry this reports a timeout and consumes no key.
    if (!m_hasPending || m_pending.ended) return KEY_TIMEOUT;
    Pending& entry = m_pending;
    const char key = nextKey();
    if (key >= '0' && key <= '9') {
        if (entry.digits.size() < entry.format.maxDigits) entry.digits.push_back(key);
        // Auto-completion here also needs minDigits == maxDigits, which is stricter than the check
        // in readPin.
        if ((entry.format.validation & 0x01) && entry.digits.size() == entry.format.maxDigits &&
            entry.format.minDigits == entry.format.maxDigits) {
            entry.phases.push_back(entry.digits);
            entry.digits.clear();
            entry.ended = entry.phases.size() == phaseCount(entry);
        }
        return KEY_DIGIT;
    }
    switch (key) {
        case 'E':
            // Enter with too few digits changes nothing but is still reported as Enter.
            if (entry.digits.size() >= entry.format.minDigits && !entry.digits.empty()) {
                entry.phases.push_back(entry.digits);
                entry.digits.clear();
                entry.ended = entry.phases.size() == phaseCount(entry);
            }
            return KEY_ENTER;
        case 'B':
            if (!entry.digits.empty()) entry.digits.pop_back();
            return KEY_CORRECTION;
        case 'X':
            entry.digits.clear();
            return KEY_CLEAR;
        case 'C':
            entry.ended = true;
            entry.outcome = Entry::Cancelled;
            return KEY_CANCEL;
        default:
            entry.ended = true;
            entry.outcome = Entry::TimedOut;
            return KEY_TIMEOUT;
    }
}

std::vector<uint8_t> PinPad::finish(bool modify, const CardTransmit& card) {
    // The START and FINISH kinds must match. Clearing the flag makes a second FINISH fail with
    // wrong data.
    if (!m_hasPending || m_pending.modify != modify) return SW_WRONG_DATA;
    m_hasPending = false;
    // FINISH before the keys were read (a terminal without GET_KEY_PRESSED): the entry
    // happens now.
    readRemainingPhases(m_pending);
    return complete(m_pending, card);
}

// The phases come in this order: the old PIN (when confirm has 0x02), the new PIN, then the
// confirmation (when confirm has 0x01).
std::vector<uint8_t> PinPad::complete(Pending& entry, const CardTransmit& card) {
    if (entry.outcome == Entry::Cancelled) return SW_CANCELLED;
    if (entry.outcome == Entry::TimedOut) return SW_TIMEOUT;
    std::vector<uint8_t>& apdu = entry.apdu;
    if (!entry.modify) {
        if (!place(entry.phases[0], entry.format, apdu, APDU_HEADER)) return SW_WRONG_DATA;
        return askCard(card, apdu);
    }
    size_t next = 0;
    std::string oldPin;
    if (entry.confirm & 0x02) oldPin = entry.phases[next++];
    const std::string newPin = entry.phases[next++];
    // The confirmation is compared before anything is placed, so a mismatch sends nothing to the
    // card.
    if ((entry.confirm & 0x01) && entry.phases[next] != newPin) return SW_MISMATCH;
    // The old and new PINs go into blocks at their offsets past the 5-byte APDU header.
    if ((entry.confirm & 0x02) && !place(oldPin, entry.format, apdu, APDU_HEADER + entry.offsetOld)) {
        return SW_WRONG_DATA;
    }
    if (!place(newPin, entry.format, apdu, APDU_HEADER + entry.offsetNew)) return SW_WRONG_DATA;
    return askCard(card, apdu);
}

}  // namespace vreader
