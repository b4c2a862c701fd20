// PIN entry on the keypad of a PC/SC terminal: the choice of the PC/SC part 10 feature,
// the direct variants, the START variants with their key loop and FINISH, and CT-BCS
// commands through MCT_READER_DIRECT. The terminal builds the card command itself from
// the structure; the PIN never passes through the module.
#include <algorithm>
#include <chrono>
#include <memory>

#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "card/pin_descriptor.h"
#include "card/scard.h"
#include "support/call_context.h"
#include "support/library_flags.h"
#include "platform/process.h"
#include "reader/pin_messages.h"
#include "reader/pin_pad_data.h"
#include "reader/pkcs11_reader_pcsc.h"
#include "reader/reader_settings.h"
#include "support/trace.h"
#include "ui/dialog_templates.h"
#include "ui/pinpad_notices.h"

namespace {

// The PIN kind for which a PIN cached for this reader may be given to the card instead of starting
// the keypad.
constexpr uint32_t CARD_PIN_KIND = 2;
// Answer buffer of the PC/SC part 10 calls; terminalResult takes the card's status from the last
// two bytes returned.
constexpr DWORD ANSWER_SIZE = 64;
constexpr DWORD MCT_ANSWER_SIZE = 256;

// Key codes GET_KEY_PRESSED reports.
constexpr uint8_t KEY_NONE = 0x00, KEY_DIGIT = 0x2B, KEY_ENTER = 0x0D, KEY_CORRECTION = 0x08, KEY_CLEAR = 0x0A,
                  KEY_CANCEL = 0x1B, KEY_TIMEOUT = 0x40;

// Pitch in hertz and length in milliseconds of the tones: a digit or accepted Enter, an erase
// (correction, clear, cancel), the end of an entry.
constexpr uint32_t BEEP_KEY_HZ = 200, BEEP_ERASE_HZ = 2000, BEEP_DONE_HZ = 400, BEEP_MS = 100;

// One prompt per entry the terminal takes during a change with the START variant, in order:
// current PIN, new PIN, its repetition.
const char* const CHANGE_PROMPTS[] = {"Alte PIN eingeben:", "Neue PIN eingeben:", "Neue PIN wiederholen:"};

// A variable length is ended by Enter rather than by the last digit; the notices are told which
// applies.
bool variableLength(const PinDescriptor& pin) {
    return pin[PinDescriptor::MinLength] != pin[PinDescriptor::MaxLength];
}

// Wrong-PIN results carry the tries left in their low bits, so only the upper half is compared.
bool isWrongPin(CardResult result) { return (result & 0xFFFF0000u) == CARD_WRONG_PIN_BASE; }

}  // namespace

// 0 without a card; the card type selects card-specific class and P1 bytes in the commands the
// terminal builds.
int32_t CPKCS11Reader_PCSC::cardType() const { return m_card ? m_card->getType() : 0; }

// Key feedback, only for readers configured with UseBeep. The desktop has no portable
// tone call here, so the beeps are silent on this platform.
void CPKCS11Reader_PCSC::beep(uint32_t, uint32_t) const {
    if (!m_useBeep) return;
}

// One SCardControl for a part 10 feature; feature() turns the tag into the terminal's control
// code. `returned` is zeroed first, so a call that is never made reports 0 bytes.
LONG CPKCS11Reader_PCSC::control(uint8_t featureTag, const std::vector<uint8_t>& in, uint8_t* out,
                                 DWORD outLength, DWORD* returned) {
    *returned = 0;
    // Without a loaded SCardControl the terminal counts as not supporting the feature.
    if (m_calls.control == nullptr) return static_cast<LONG>(SCARD_E_READER_UNSUPPORTED);
    // An empty input goes out as a null pointer with length 0, as for GET_KEY_PRESSED and both
    // FINISH calls.
    return m_calls.control(m_connection->getCardHandle(), feature(featureTag), in.empty() ? nullptr : in.data(),
                           static_cast<DWORD>(in.size()), out, outLength, returned);
}

// Verifies a PIN on the keypad, or with the cached PIN. Wrong-PIN results are collapsed to
// SCARD_W_WRONG_CHV only after the message showing the tries left.
CardResult CPKCS11Reader_PCSC::performVerificationSecure(const PinDescriptor& pin) {
    static const char* const M = "performVerification";
    const ReaderData settings = ReaderSettings::instance().GetReaderData(m_name);
    CardResult result = 0;
    // Only card PINs use the cache, and only while cacheFitsCard() holds; the card's answer is
    // then passed to forgetRefusedCachedPin.
    if (pin[PinDescriptor::Kind] == CARD_PIN_KIND && cacheFitsCard()) {
        logTrace(this, M, "use cached PIN.\n", 4, 0);
        // Without a card the result is SCARD_W_REMOVED_CARD and nothing is sent.
        result = m_card ? m_card->verifyPIN(pin, m_cachedPin, 0x00) : static_cast<CardResult>(SCARD_W_REMOVED_CARD);
        forgetRefusedCachedPin(result);
    } else if (currentCallFlags() & LIB_SILENT) {
        result = CARD_E_CANCELLED;
    } else {
        logTracef(this, M, 4, 0, "reader %s.\n", m_name.c_str());
        // The setting becomes the bNumberMessage byte of the part 10 structures.
        const auto numberMessage = static_cast<uint8_t>(settings.verifyNumberMessage);
        // The configured feature (1 direct, 2 START) wins when the terminal offers it. Otherwise
        // the order is MCT_READER_DIRECT, VERIFY_PIN_DIRECT, then VERIFY_PIN_START; a terminal
        // with none of them yields SCARD_E_READER_UNSUPPORTED.
        if (settings.verifyFeature == 1 && feature(FEATURE_VERIFY_PIN_DIRECT) != 0) {
            result = pinDirect(pin, false, numberMessage, false);
        } else if (settings.verifyFeature == 2 && feature(FEATURE_VERIFY_PIN_START) != 0) {
            result = pinStartVerify(pin, numberMessage);
        } else if (feature(FEATURE_MCT_READER_DIRECT) != 0) {
            result = mctReaderDirect(pin, false, false);
        } else if (feature(FEATURE_VERIFY_PIN_DIRECT) != 0) {
            result = pinDirect(pin, false, numberMessage, false);
        } else if (feature(FEATURE_VERIFY_PIN_START) != 0) {
            result = pinStartVerify(pin, numberMessage);
        } else {
            result = static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED);
        }
    }
    // The message is chosen from the detailed result; showPinErrorMessage itself stays quiet for
    // silent calls and results without text.
    showPinErrorMessage(result);
    // Example: CARD_WRONG_PIN_BASE with 2 in its low bits shows "noch 2 Versuch(e)" and is
    // returned as SCARD_W_WRONG_CHV.
    if (isWrongPin(result)) result = static_cast<CardResult>(SCARD_W_WRONG_CHV);
    logTracef(this, M, 3, 0, "returned: 0x%x.\n", result);
    return result;
}

// Changes a PIN on the keypad, or sets a new one with the PUK when `usePuk` is set, trying the
// features in the same order as performVerificationSecure. No cached PIN is used, and the card
// result, tries left included, is returned unchanged after the message.
CardResult CPKCS11Reader_PCSC::modifyVerificationSecure(const PinDescriptor& pin, bool usePuk) {
    static const char* const M = "modifyVerification";
    const ReaderData settings = ReaderSettings::instance().GetReaderData(m_name);
    const auto numberMessage = static_cast<uint8_t>(settings.modifyNumberMessage);
    CardResult result = 0;
    if (currentCallFlags() & LIB_SILENT) {
        // Nobody was asked to type: the keypad is not started, as for a verification.
        result = CARD_E_CANCELLED;
    } else if (settings.modifyFeature == 1 && feature(FEATURE_MODIFY_PIN_DIRECT) != 0) {
        result = pinDirect(pin, true, numberMessage, usePuk);
    } else if (settings.modifyFeature == 2 && feature(FEATURE_MODIFY_PIN_START) != 0) {
        result = pinStartModify(pin, numberMessage, usePuk);
    } else if (feature(FEATURE_MCT_READER_DIRECT) != 0) {
        result = mctReaderDirect(pin, true, usePuk);
    } else if (feature(FEATURE_MODIFY_PIN_DIRECT) != 0) {
        result = pinDirect(pin, true, numberMessage, usePuk);
    } else if (feature(FEATURE_MODIFY_PIN_START) != 0) {
        result = pinStartModify(pin, numberMessage, usePuk);
    } else {
        result = static_cast<CardResult>(SCARD_E_READER_UNSUPPORTED);
    }
    showPinErrorMessage(result);
    logTracef(this, M, 3, 0, "returned: 0x%x.\n", result);
    return result;
}

namespace {

// Whether the notices may be shown: the reader allows dialogs and the call is not silent.
bool noticesWanted(const CReader_base& reader) {
    // Both conditions are read at call time, so a notice appears only for an interactive call on a
    // reader with dialogs enabled.
    return reader.shallUseGUI() && (currentCallFlags() & LIB_SILENT) == 0;
}

// Builds the verification notice with the reader name and, when a card is present, its model label
// (if not empty) and card number. It returns null when notices are not wanted, and every caller
// checks for null before use.
std::unique_ptr<VerifyDialogSecure> verifyNotice(const CReader_base& reader, CSCard* card, const PinDescriptor& pin,
                                                 bool withStars) {
    if (!noticesWanted(reader)) return nullptr;
    std::string number;
    // The number is held in a local so its c_str() stays valid during the constructor call.
    if (card != nullptr) number = card->getCardNumber();
    auto notice = std::make_unique<VerifyDialogSecure>(reader.getName().c_str(),
                                                       card != nullptr && !card->getModelLabel().empty()
                                                           ? card->getModelLabel().c_str()
                                                           : nullptr,
                                                       card != nullptr ? number.c_str() : nullptr, pin,
                                                       variableLength(pin));
    // The star template is used when keys are followed, so the notice can show one star per typed
    // digit.
    notice->create(withStars ? IDD_VERIFY_PINPAD_STARS : IDD_VERIFY_PINPAD);
    return notice;
}

// As verifyNotice, for a PIN change; no card details are shown.
std::unique_ptr<ChangeDialog> changeNotice(const CReader_base& reader, const PinDescriptor& pin, bool withStars) {
    if (!noticesWanted(reader)) return nullptr;
    auto notice = std::make_unique<ChangeDialog>(pin, variableLength(pin));
    notice->create(withStars ? IDD_CHANGE_PINPAD_STARS : IDD_CHANGE_PINPAD);
    return notice;
}

}  // namespace

// One-shot keypad entry: the terminal asks for the PIN (or the old and new PIN) and sends the card
// command itself, all in one SCardControl call. The notice is held in `notice` until the function
// returns, so it stays up for the whole entry.
CardResult CPKCS11Reader_PCSC::pinDirect(const PinDescriptor& pin, bool modify, uint8_t numberMessage,
                                         bool usePuk) {
    static const char* const M = "pinDirect";
    std::unique_ptr<PinPadNotice> notice;
    if (modify) {
        notice = changeNotice(*this, pin, false);
    } else {
        notice = verifyNotice(*this, m_card.get(), pin, false);
    }
    // The last argument of modifyStructure marks the direct path, which changes P1 for some card
    // types.
    const std::vector<uint8_t> structure =
        modify ? pinpad::modifyStructure(pin, cardType(), numberMessage, usePuk, true)
               : pinpad::verifyStructure(pin, cardType(), numberMessage);
    // An empty structure means the PIN block length cannot be described; the terminal is never
    // asked.
    if (structure.empty()) {
        logTrace(this, M, "PIN block length not usable with the terminal.\n", 3, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    uint8_t answer[ANSWER_SIZE] = {};
    DWORD returned = 0;
    // The trace shows the first two answer bytes; these are the status only when the terminal
    // returns exactly two bytes.
    const LONG rc = control(modify ? FEATURE_MODIFY_PIN_DIRECT : FEATURE_VERIFY_PIN_DIRECT, structure, answer,
                            sizeof(answer), &returned);
    logTracef(this, M, 3, 0, "SCardControl(%s) returns 0x%x, result is 0x%02x%02x.\n",
              modify ? "FEATURE_MODIFY_PIN_DIRECT" : "FEATURE_VERIFY_PIN_DIRECT", static_cast<unsigned>(rc),
              answer[0], answer[1]);
    // `returned` is clamped to the buffer size, so terminalResult never reads past the answer
    // array.
    return pinpad::terminalResult(rc, answer, std::min<DWORD>(returned, sizeof(answer)));
}

// Follows a START entry key by key through GET_KEY_PRESSED until it is complete, cancelled or
// timed out, or a call fails. The notice's star count is kept equal to the digits counted; on
// Failed the control error goes to `*error`.
CPKCS11Reader_PCSC::KeyEntry CPKCS11Reader_PCSC::followKeys(const pinpad::EntryLimits& limits,
                                                              PinPadNotice* notice, LONG* error) {
    static const char* const M = "followKeys";
    const uint32_t minimum = limits.minimum;
    const uint32_t maximum = limits.maximum;
    // The limit is m_keyEntryLimitMs when set, else the terminal's entry time-out plus
    // KEY_ENTRY_MARGIN_MS.
    const auto limit = std::chrono::milliseconds(
        m_keyEntryLimitMs != 0 ? m_keyEntryLimitMs : pinpad::TIMEOUT_SECONDS * 1000u + KEY_ENTRY_MARGIN_MS);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    uint32_t digits = 0;
    if (notice != nullptr) notice->setStarCount(0);
    // The first poll is sent at once; each later poll checks the deadline first and then waits
    // m_keyPollPauseMs.
    for (bool first = true;; first = false) {
        // The terminal is asked again after a short pause, and not beyond the time it
        // was given for the entry: one that never reports an end must not hold the card
        // and the library for ever.
        if (!first) {
            if (std::chrono::steady_clock::now() >= deadline) {
                logTrace(this, M, "no end of the entry reported in time.\n", 3, 0);
                if (notice != nullptr) notice->setStarCount(static_cast<int>(digits));
                return KeyEntry::TimedOut;
            }
            platform::sleepMs(m_keyPollPauseMs);
        }
        uint8_t answer[ANSWER_SIZE] = {};
        DWORD returned = 0;
        const LONG rc = control(FEATURE_GET_KEY_PRESSED, {}, answer, sizeof(answer), &returned);
        if (rc != SCARD_S_SUCCESS) {
            logTracef(this, M, 3, 0, "SCardControl(FEATURE_GET_KEY_PRESSED) returns 0x%x.\n",
                      static_cast<unsigned>(rc));
            *error = rc;
            return KeyEntry::Failed;
        }
        // An empty answer counts as no key; both simply lead to another poll.
        const uint8_t key = returned > 0 ? answer[0] : KEY_NONE;
        if (key == KEY_NONE) continue;
        logTracef(this, M, 4, 0, "SCardControl(FEATURE_GET_KEY_PRESSED) returns key 0x%x.\n", key);
        bool complete = false;
        switch (key) {
            case KEY_DIGIT:
                beep(BEEP_KEY_HZ, BEEP_MS);
                // The terminal takes no digit beyond the maximum.
                if (digits < maximum) ++digits;
                // Example: a fixed 6-digit PIN completes on the sixth digit without Enter; with 6
                // to 8 digits the count stops at 8 and Enter is needed.
                complete = digits >= maximum && limits.fixed();
                break;
            case KEY_ENTER:
                // Enter with fewer than `minimum` digits is ignored, and polling goes on.
                if (digits >= minimum) {
                    beep(BEEP_KEY_HZ, BEEP_MS);
                    complete = true;
                }
                break;
            case KEY_CORRECTION:
                // A correction on an empty entry changes nothing and gives no tone.
                if (digits > 0) {
                    beep(BEEP_ERASE_HZ, BEEP_MS);
                    --digits;
                }
                break;
            case KEY_CLEAR:
                beep(BEEP_ERASE_HZ, BEEP_MS);
                digits = 0;
                break;
            case KEY_CANCEL:
                beep(BEEP_ERASE_HZ, BEEP_MS);
                if (notice != nullptr) notice->setStarCount(static_cast<int>(digits));
                return KeyEntry::Cancelled;
            case KEY_TIMEOUT:
                if (notice != nullptr) notice->setStarCount(static_cast<int>(digits));
                return KeyEntry::TimedOut;
            // Any other key code is ignored; the stars are still refreshed below.
            default:
                break;
        }
        if (notice != nullptr) notice->setStarCount(static_cast<int>(digits));
        if (complete) return KeyEntry::Complete;
    }
}

// Verification with VERIFY_PIN_START and FINISH: START hands the structure to the terminal, the
// keys are followed when GET_KEY_PRESSED is offered, and FINISH fetches the card's answer.
CardResult CPKCS11Reader_PCSC::pinStartVerify(const PinDescriptor& pin, uint8_t numberMessage) {
    static const char* const M = "pinStart";
    // Without GET_KEY_PRESSED the entry counts as complete at once, and FINISH is sent straight
    // away.
    const bool followsKeys = feature(FEATURE_GET_KEY_PRESSED) != 0;
    std::unique_ptr<VerifyDialogSecure> notice = verifyNotice(*this, m_card.get(), pin, followsKeys);
    const std::vector<uint8_t> structure = pinpad::verifyStructure(pin, cardType(), numberMessage);
    if (structure.empty()) {
        logTrace(this, M, "PIN block length not usable with the terminal.\n", 3, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    uint8_t answer[ANSWER_SIZE] = {};
    DWORD returned = 0;
    LONG rc = control(FEATURE_VERIFY_PIN_START, structure, answer, sizeof(answer), &returned);
    logTracef(this, M, 3, 0, "SCardControl(FEATURE_VERIFY_PIN_START) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    // A failed START is mapped by terminalResult, and FINISH is not sent.
    if (rc != SCARD_S_SUCCESS) return pinpad::terminalResult(rc, answer, returned);

    KeyEntry entry = KeyEntry::Complete;
    LONG error = SCARD_S_SUCCESS;
    if (followsKeys) entry = followKeys(pinpad::pinLimits(pin), notice.get(), &error);
    // The closing tone is requested for every outcome, including cancel and failure.
    beep(BEEP_DONE_HZ, BEEP_MS);
    // After a failed GET_KEY_PRESSED the control error is returned, and FINISH is not sent.
    if (entry == KeyEntry::Failed) return static_cast<CardResult>(error);

    // Cleared so that bytes left from START cannot be read as FINISH's status.
    std::fill(std::begin(answer), std::end(answer), 0);
    // FINISH is still sent after a cancel or time-out; its answer is then only traced, and
    // CARD_E_CANCELLED or SCARD_E_TIMEOUT is returned.
    rc = control(FEATURE_VERIFY_PIN_FINISH, {}, answer, sizeof(answer), &returned);
    logTracef(this, M, 3, 0, "SCardControl(FEATURE_VERIFY_PIN_FINISH) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    if (entry == KeyEntry::Cancelled) return CARD_E_CANCELLED;
    if (entry == KeyEntry::TimedOut) return static_cast<CardResult>(SCARD_E_TIMEOUT);
    return pinpad::terminalResult(rc, answer, std::min<DWORD>(returned, sizeof(answer)));
}

// As pinStartVerify, for a change: the structure is built for the START path (direct false), and
// three entries are followed.
CardResult CPKCS11Reader_PCSC::pinStartModify(const PinDescriptor& pin, uint8_t numberMessage, bool usePuk) {
    static const char* const M = "pinStart";
    const bool followsKeys = feature(FEATURE_GET_KEY_PRESSED) != 0;
    std::unique_ptr<ChangeDialog> notice = changeNotice(*this, pin, followsKeys);
    const std::vector<uint8_t> structure = pinpad::modifyStructure(pin, cardType(), numberMessage, usePuk, false);
    if (structure.empty()) {
        logTrace(this, M, "PIN block length not usable with the terminal.\n", 3, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    uint8_t answer[ANSWER_SIZE] = {};
    DWORD returned = 0;
    LONG rc = control(FEATURE_MODIFY_PIN_START, structure, answer, sizeof(answer), &returned);
    logTracef(this, M, 3, 0, "SCardControl(FEATURE_MODIFY_PIN_START) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    if (rc != SCARD_S_SUCCESS) return pinpad::terminalResult(rc, answer, returned);

    KeyEntry entry = KeyEntry::Complete;
    LONG error = SCARD_S_SUCCESS;
    if (followsKeys) {
        // The terminal holds every entry to the one range of the structure.
        const pinpad::EntryLimits limits = pinpad::changeLimits(pin, usePuk);
        // Each entry gets its own prompt line. The first entry that is not complete ends the loop
        // with its KeyEntry, and the remaining prompts are skipped.
        for (const char* prompt : CHANGE_PROMPTS) {
            if (notice) notice->setPromptLine(prompt);
            entry = followKeys(limits, notice.get(), &error);
            if (entry != KeyEntry::Complete) break;
            beep(BEEP_DONE_HZ, BEEP_MS);
        }
    }
    // Together with the tone after each entry, a complete change requests the done tone four
    // times.
    beep(BEEP_DONE_HZ, BEEP_MS);
    if (entry == KeyEntry::Failed) return static_cast<CardResult>(error);

    std::fill(std::begin(answer), std::end(answer), 0);
    rc = control(FEATURE_MODIFY_PIN_FINISH, {}, answer, sizeof(answer), &returned);
    logTracef(this, M, 3, 0, "SCardControl(FEATURE_MODIFY_PIN_FINISH) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    if (entry == KeyEntry::Cancelled) return CARD_E_CANCELLED;
    if (entry == KeyEntry::TimedOut) return static_cast<CardResult>(SCARD_E_TIMEOUT);
    return pinpad::terminalResult(rc, answer, std::min<DWORD>(returned, sizeof(answer)));
}

// Keypad entry through CT-BCS: the verification or modify command from pin_pad_data goes out in
// one MCT_READER_DIRECT call, and m_userMessage chooses the prompt inside it.
CardResult CPKCS11Reader_PCSC::mctReaderDirect(const PinDescriptor& pin, bool modify, bool usePuk) {
    static const char* const M = "mctReaderDirect";
    std::unique_ptr<PinPadNotice> notice;
    if (modify) {
        notice = changeNotice(*this, pin, false);
    } else {
        notice = verifyNotice(*this, m_card.get(), pin, false);
    }
    const std::vector<uint8_t> command =
        modify ? pinpad::modifyVerificationDataCommand(pin, cardType(), m_userMessage, usePuk)
               : pinpad::performVerificationCommand(pin, cardType(), m_userMessage);
    if (command.empty()) {
        logTrace(this, M, "PIN block length not usable with the terminal.\n", 3, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    // The 256-byte buffer is used here; terminalResult reads the status from the last two bytes
    // returned.
    uint8_t answer[MCT_ANSWER_SIZE] = {};
    DWORD returned = 0;
    const LONG rc = control(FEATURE_MCT_READER_DIRECT, command, answer, sizeof(answer), &returned);
    logTracef(this, M, 3, 0, "SCardControl(FEATURE_MKT_READER_DIRECT) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    return pinpad::terminalResult(rc, answer, std::min<DWORD>(returned, sizeof(answer)));
}
