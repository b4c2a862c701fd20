/*
 * Builds the bytes a PIN-pad terminal receives. For the direct and START features these are the
 * part 10 verify and modify structures; for MCT_READER_DIRECT they are CT-BCS commands. Each holds
 * the VERIFY or CHANGE REFERENCE DATA header and a PIN block template the terminal fills. Every
 * builder returns an empty vector when the block length is unusable. terminalResult maps the
 * terminal's answer back to a card result, and the entry limits serve both the structures and the
 * key loop.
 */
#include "reader/pin_pad_data.h"

#include <algorithm>
#include <cstdio>

#include "card/card_types.h"

namespace pinpad {
namespace {

// Values of the descriptor's Encoding field; formatString maps unknown ones to 0.
constexpr uint32_t ENCODING_BCD = 0, ENCODING_ASCII = 1, ENCODING_FORMAT_2 = 2;
constexpr uint8_t VERIFY_INS = 0x20, CHANGE_INS = 0x24;
constexpr uint8_t DO_TIMEOUT = 0x80, DO_PROMPT = 0x50, DO_COMMAND = 0x52;
constexpr uint8_t FIRST_PIN_POSITION = 6;  // counted from 1 over the command: after the 5-byte header

uint32_t blockLength(const PinDescriptor& pin) { return pin[PinDescriptor::BlockLength]; }
uint32_t minimum(const PinDescriptor& pin) { return pin[PinDescriptor::MinLength]; }
uint32_t maximum(const PinDescriptor& pin) { return pin[PinDescriptor::MaxLength]; }

uint8_t formatString(uint32_t encoding) {
    switch (encoding) {
        case ENCODING_BCD: return 0x01;
        case ENCODING_ASCII: return 0x02;
        case ENCODING_FORMAT_2: return 0x89;  // byte units, PIN from byte 1, BCD
        default: return 0x00;
    }
}

// Format 2 gives length − 1 with 0x40 set, so an 8-byte block gives 0x47; other encodings give the
// length itself.
uint8_t pinBlockString(const PinDescriptor& pin) {
    const uint32_t length = blockLength(pin);
    if (pin[PinDescriptor::Encoding] == ENCODING_FORMAT_2) return static_cast<uint8_t>((length - 1) | 0x40);
    return static_cast<uint8_t>(length);
}

uint8_t pinLengthFormat(const PinDescriptor& pin) { return pin[PinDescriptor::Encoding] == ENCODING_FORMAT_2 ? 0x04 : 0x00; }

// Filler of the CT-BCS blocks (the terminal writes the whole format-2 block itself).
uint8_t ctbcsFiller(const PinDescriptor& pin) { return pin[PinDescriptor::Encoding] == ENCODING_FORMAT_2 ? 0xFF : 0x00; }

// Multi-byte fields of the part 10 structures are little-endian: 0x0608 is appended as 08 06.
void putLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    putLe16(out, value & 0xFFFFu);
    putLe16(out, value >> 16);
}

// The minimum goes in the high byte and the maximum in the low one: limits 6 to 8 give 0x0608.
uint32_t maxExtraDigit(const EntryLimits& limits) {
    return ((limits.minimum & 0xFFu) << 8) | (limits.maximum & 0xFFu);
}
// This matches the key loop: a fixed length completes at the maximum, a variable one with Enter.
uint8_t entryValidation(const EntryLimits& limits) { return limits.fixed() ? 1 : 2; }

// Digits the PIN block holds: two a byte in BCD, one in ASCII; format 2 keeps its first
// byte for the control and length nibbles and at most 15 digits.
uint32_t blockDigits(const PinDescriptor& pin) {
    const uint32_t length = blockLength(pin);
    switch (pin[PinDescriptor::Encoding]) {
        case ENCODING_BCD: return 2 * length;
        // Example: a format-2 block of 8 bytes holds 14 digits and one of 9 or more holds 15; a
        // BCD block of 4 holds 8.
        case ENCODING_FORMAT_2: return length > 0 ? std::min<uint32_t>(2 * (length - 1), 15) : 0;
        default: return length;
    }
}

uint8_t verifyP1(int32_t cardType) { return cardType == TESMAR_QRT ? 0x20 : 0x00; }

// Tag, one length byte, then the text; an empty prompt adds nothing.
void appendPrompt(std::vector<uint8_t>& data, const std::string& prompt) {
    if (prompt.empty()) return;
    data.push_back(DO_PROMPT);
    data.push_back(static_cast<uint8_t>(prompt.size()));
    data.insert(data.end(), prompt.begin(), prompt.end());
}

void appendTimeout(std::vector<uint8_t>& data) { data.insert(data.end(), {DO_TIMEOUT, 0x01, TIMEOUT_SECONDS}); }

// More than 255 data bytes cannot fit the one-byte Lc, so the command comes back empty and callers
// report a bad argument.
std::vector<uint8_t> ctbcsCommand(uint8_t ins, const std::vector<uint8_t>& data) {
    if (data.size() > 255) return {};
    std::vector<uint8_t> command{0x20, ins, 0x01, 0x00, static_cast<uint8_t>(data.size())};
    command.insert(command.end(), data.begin(), data.end());
    return command;
}

// Only kinds 1, 2, 3 and 6 have short labels; the others get no prompt.
const char* shortLabel(uint32_t kind) {
    switch (kind) {
        case 1: return "SignaturPIN:";
        case 2: return "Geheimh.PIN:";
        case 3: return "Infobox-PIN:";
        case 6: return "Authent.PIN:";
        default: return nullptr;
    }
}

const char* longName(uint32_t kind) {
    static const char* const names[] = {"Signatur-PIN", "Geheimhaltungs-PIN", "Infobox-PIN",
                                        "PIN1",         "PIN2",               "Authentifizierungs-PIN"};
    // Kinds 1 to 6 index names[kind − 1]; any other kind gives null.
    return kind >= 1 && kind <= 6 ? names[kind - 1] : nullptr;
}

}  // namespace

EntryLimits pinLimits(const PinDescriptor& pin) { return {minimum(pin), maximum(pin)}; }

// The maximum is the smaller of the digits the block holds and PUK_MAX_DIGITS. The minimum is
// MinPukLength, or the PIN minimum when that is 0, and never exceeds the maximum.
EntryLimits pukLimits(const PinDescriptor& pin) {
    EntryLimits limits;
    limits.maximum = std::min(blockDigits(pin), PUK_MAX_DIGITS);
    const uint32_t least = pin[PinDescriptor::MinPukLength] != 0 ? pin[PinDescriptor::MinPukLength] : minimum(pin);
    limits.minimum = std::min(least, limits.maximum);
    return limits;
}

EntryLimits changeLimits(const PinDescriptor& pin, bool usePuk) {
    const EntryLimits own = pinLimits(pin);
    if (!usePuk) return own;
    const EntryLimits puk = pukLimits(pin);
    // One range must cover both entries: own 6..8 and PUK 8..10 give 6..10.
    return {std::min(own.minimum, puk.minimum), std::max(own.maximum, puk.maximum)};
}

// Format 2 needs its first byte as well as the digits, so it accepts 2 to 16 bytes, keeping
// pinBlockString within 0x41..0x4F; other encodings accept 1 to 15.
bool blockLengthUsable(const PinDescriptor& pin) {
    const uint32_t length = blockLength(pin);
    if (pin[PinDescriptor::Encoding] == ENCODING_FORMAT_2) return length >= 2 && length <= 16;
    return length >= 1 && length <= 15;
}

// Example: a format-2 block of 8 bytes is 20 FF FF FF FF FF FF FF; a BCD or ASCII block of 8 is
// eight zero bytes.
std::vector<uint8_t> pinBlockTemplate(const PinDescriptor& pin) {
    const uint32_t length = blockLength(pin);
    if (pin[PinDescriptor::Encoding] != ENCODING_FORMAT_2) return std::vector<uint8_t>(length, 0x00);
    std::vector<uint8_t> block(length, 0xFF);
    if (!block.empty()) block[0] = 0x20;
    return block;
}

uint8_t changeClass(int32_t cardType) { return cardType == TESMAR_QRT ? 0x80 : 0x00; }

// Only ACOSID treats the direct path differently: there a kind-1 PIN gets 0x00 even with the PUK.
uint8_t changeP1(int32_t cardType, const PinDescriptor& pin, bool usePuk, bool direct) {
    if (cardType == TESMAR_QRT) return usePuk ? 0x30 : 0x20;
    if (cardType == TESMAR_ACOSID && direct) return usePuk && pin[PinDescriptor::Kind] != 1 ? 0x10 : 0x00;
    return usePuk ? 0x10 : 0x00;
}

// Fields in structure order: time-outs, format bytes, digit limits, validation condition, message
// count, language, message and prologue bytes, APDU length, then the VERIFY header and the block
// template.
std::vector<uint8_t> verifyStructure(const PinDescriptor& pin, int32_t cardType, uint8_t numberMessage) {
    if (!blockLengthUsable(pin)) return {};
    const uint32_t length = blockLength(pin);
    std::vector<uint8_t> s{TIMEOUT_SECONDS, TIMEOUT_AFTER_KEY_SECONDS, formatString(pin[PinDescriptor::Encoding]),
                           pinBlockString(pin), pinLengthFormat(pin)};
    putLe16(s, maxExtraDigit(pinLimits(pin)));
    s.push_back(entryValidation(pinLimits(pin)));
    s.push_back(numberMessage);
    putLe16(s, LANGUAGE_GERMAN);
    s.insert(s.end(), {0x00, 0x00, 0x00, 0x00});  // bMsgIndex, bTeoPrologue
    // The 5-byte header plus the block: 13 for an 8-byte block.
    putLe32(s, length + 5);
    s.insert(s.end(), {0x00, VERIFY_INS, verifyP1(cardType), pin.reference(), static_cast<uint8_t>(length)});
    const std::vector<uint8_t> block = pinBlockTemplate(pin);
    s.insert(s.end(), block.begin(), block.end());
    return s;
}

// The old block sits at offset 0 and the new one at offset `length`. The limits come from
// changeLimits, and both blocks follow the CHANGE REFERENCE DATA header.
std::vector<uint8_t> modifyStructure(const PinDescriptor& pin, int32_t cardType, uint8_t numberMessage,
                                     bool usePuk, bool direct) {
    if (!blockLengthUsable(pin)) return {};
    const uint32_t length = blockLength(pin);
    std::vector<uint8_t> s{TIMEOUT_SECONDS,
                           TIMEOUT_AFTER_KEY_SECONDS,
                           formatString(pin[PinDescriptor::Encoding]),
                           pinBlockString(pin),
                           pinLengthFormat(pin),
                           0x00,  // bInsertionOffsetOld
                           static_cast<uint8_t>(length)};
    const EntryLimits limits = changeLimits(pin, usePuk);
    putLe16(s, maxExtraDigit(limits));
    s.push_back(0x03);  // bConfirmPIN: current PIN asked, new PIN confirmed
    s.push_back(entryValidation(limits));
    s.push_back(numberMessage);
    putLe16(s, LANGUAGE_GERMAN);
    s.insert(s.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // bMsgIndex1..3, bTeoPrologue
    // With 8-byte blocks this is 2·8 + 5 = 21, and Lc is 16.
    putLe32(s, 2 * length + 5);
    s.insert(s.end(), {changeClass(cardType), CHANGE_INS, changeP1(cardType, pin, usePuk, direct), pin.reference(),
                       static_cast<uint8_t>(2 * length)});
    const std::vector<uint8_t> block = pinBlockTemplate(pin);
    s.insert(s.end(), block.begin(), block.end());
    // The template appears twice: once for the current entry and once for the new PIN.
    s.insert(s.end(), block.begin(), block.end());
    return s;
}

// userMessage 1 gives the short label and 2 a sentence with the length; any other value gives no
// prompt. Example: a fixed 6-digit kind-1 PIN reads "Bitte geben Sie Ihre 6stellige Signatur-PIN
// …".
std::string ctbcsPrompt(int32_t userMessage, const PinDescriptor& pin) {
    const uint32_t kind = pin[PinDescriptor::Kind];
    if (userMessage == 1) {
        const char* label = shortLabel(kind);
        return label != nullptr ? label : "";
    }
    if (userMessage != 2) return "";
    const char* name = longName(kind);
    if (name == nullptr) return "";
    char text[160];
    if (minimum(pin) == maximum(pin)) {
        std::snprintf(text, sizeof(text), "Bitte geben Sie Ihre %dstellige %s am PINPad des Smartcard Terminals ein.",
                      static_cast<int>(minimum(pin)), name);
    } else {
        std::snprintf(text, sizeof(text),
                      "Bitte geben Sie Ihre %d-%dstellige %s am PINPad des Smartcard Terminals ein.",
                      static_cast<int>(minimum(pin)), static_cast<int>(maximum(pin)), name);
    }
    return text;
}

// CT-BCS verification data: the time-out object, an optional prompt, then the command object with
// control byte, PIN position, VERIFY header and `length` filler bytes.
std::vector<uint8_t> performVerificationCommand(const PinDescriptor& pin, int32_t cardType, int32_t userMessage) {
    if (!blockLengthUsable(pin)) return {};
    const uint32_t length = blockLength(pin);
    // A fixed length goes in the high nibble (0 when variable) and the encoding in the low one: 6
    // fixed digits in ASCII give 0x61.
    const uint32_t pinLength = minimum(pin) == maximum(pin) ? (maximum(pin) & 0x0Fu) : 0;
    std::vector<uint8_t> data;
    appendTimeout(data);
    appendPrompt(data, ctbcsPrompt(userMessage, pin));
    // The length counts control byte, position and the 5-byte header before the block: 15 for an
    // 8-byte block.
    data.insert(data.end(), {DO_COMMAND, static_cast<uint8_t>(length + 7),
                             static_cast<uint8_t>((pinLength << 4) | (pin[PinDescriptor::Encoding] & 0x0Fu)),
                             FIRST_PIN_POSITION, 0x00, VERIFY_INS, verifyP1(cardType), pin.reference(),
                             static_cast<uint8_t>(length)});
    data.insert(data.end(), length, ctbcsFiller(pin));
    return ctbcsCommand(0x18, data);
}

// As performVerificationCommand, for a change: two blocks and two PIN positions, and here the
// prompt object comes before the time-out.
std::vector<uint8_t> modifyVerificationDataCommand(const PinDescriptor& pin, int32_t cardType,
                                                   int32_t userMessage, bool usePuk) {
    if (!blockLengthUsable(pin)) return {};
    const uint32_t length = blockLength(pin);
    // The length nibble is set only for fixed-length PINs changed without the PUK on cards other
    // than QRT.
    const bool fixedLength = minimum(pin) == maximum(pin) && cardType != TESMAR_QRT && !usePuk;
    const uint32_t pinLength = fixedLength ? (maximum(pin) & 0x0Fu) : 0;
    std::vector<uint8_t> data;
    appendPrompt(data, ctbcsPrompt(userMessage, pin));
    appendTimeout(data);
    // Length 2·length + 8, with the new PIN at position length + 6: an 8-byte block gives 24 and
    // 14.
    data.insert(data.end(), {DO_COMMAND, static_cast<uint8_t>(2 * length + 8),
                             static_cast<uint8_t>((pinLength << 4) | (pin[PinDescriptor::Encoding] & 0x0Fu)),
                             FIRST_PIN_POSITION, static_cast<uint8_t>(length + FIRST_PIN_POSITION),
                             changeClass(cardType), CHANGE_INS, changeP1(cardType, pin, usePuk, false),
                             pin.reference(), static_cast<uint8_t>(2 * length)});
    data.insert(data.end(), 2 * length, ctbcsFiller(pin));
    return ctbcsCommand(0x19, data);
}

// A failed control call passes through, and fewer than 2 bytes is an unknown error; otherwise the
// last two bytes are the status word.
CardResult terminalResult(LONG rc, const uint8_t* answer, size_t length) {
    if (rc != SCARD_S_SUCCESS) return static_cast<CardResult>(rc);
    if (answer == nullptr || length < 2) return static_cast<CardResult>(SCARD_F_UNKNOWN_ERROR);
    const uint16_t sw = static_cast<uint16_t>((answer[length - 2] << 8) | answer[length - 1]);
    if (sw == 0x9000) return CARD_OK;
    // Example: status 63 C2 gives CARD_WRONG_PIN_BASE | 2, which the messages show as 2 tries
    // left.
    if ((sw & 0xFFF0) == 0x63C0) return CARD_WRONG_PIN_BASE | (sw & 0x000Fu);
    switch (sw) {
        case 0x6400: return static_cast<CardResult>(SCARD_E_TIMEOUT);
        case 0x6401: return CARD_E_CANCELLED;
        case 0x6402: return CARD_E_NEW_PIN_MISMATCH;
        case 0x6983: return static_cast<CardResult>(SCARD_W_CHV_BLOCKED);
        // Any other status is mapped by cardSwError.
        default: return cardSwError(sw);
    }
}

}  // namespace pinpad
