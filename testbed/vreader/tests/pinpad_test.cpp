// The PIN pad builds the card command from the structure it gets, as a terminal does.
#include <gtest/gtest.h>

#include "pinpad.h"

using vreader::PinPad;

namespace {

using Bytes = std::vector<uint8_t>;

// PIN_VERIFY_STRUCTURE as the module builds it for a VERIFY with `block` PIN bytes.
Bytes verifyStructure(uint8_t format, uint8_t blockString, uint8_t lengthFormat, uint8_t minLen, uint8_t maxLen,
                      const Bytes& pinBlockTemplate, uint8_t p2 = 0x81) {
    // 1 when the minimum and maximum lengths are equal, 2 otherwise; the fixed 6-of-6 case below
    // ends at the sixth digit without OK, while the 4-to-8 cases need OK.
    const uint8_t validation = minLen == maxLen ? 1 : 2;
    // The maximum length comes before the minimum here (indices 5 and 6).
    Bytes s{0x3C, 0x0A, format, blockString, lengthFormat, maxLen, minLen, validation, 0xFF, 0x07, 0x04, 0,
            0,    0,    0};
    // The data length is the 5-byte APDU header plus the template; for an 8-byte template that is
    // 13. It is written little-endian, with only the low byte set.
    const uint32_t length = static_cast<uint32_t>(5 + pinBlockTemplate.size());
    s.insert(s.end(), {static_cast<uint8_t>(length), 0, 0, 0});
    // VERIFY header with Lc equal to the template size, followed by the template that the pad
    // fills with the PIN.
    s.insert(s.end(), {0x00, 0x20, 0x00, p2, static_cast<uint8_t>(pinBlockTemplate.size())});
    s.insert(s.end(), pinBlockTemplate.begin(), pinBlockTemplate.end());
    return s;
}

// PIN_MODIFY_STRUCTURE for CHANGE REFERENCE DATA with old and new PIN blocks.
Bytes modifyStructure(uint8_t format, uint8_t blockString, uint8_t lengthFormat, uint8_t minLen, uint8_t maxLen,
                      const Bytes& blockTemplate) {
    const uint8_t block = static_cast<uint8_t>(blockTemplate.size());
    // Bytes 5 and 6 are 0 and the block size; the ModifyDirect test shows the old PIN at the start
    // of the data and the new PIN one block later. Maximum and minimum again come before the
    // validation byte.
    Bytes s{0x3C, 0x0A, format, blockString, lengthFormat, 0, block, maxLen, minLen, 0x03,
            static_cast<uint8_t>(minLen == maxLen ? 1 : 2), 0xFF, 0x07, 0x04, 0, 0, 0, 0, 0, 0};
    // For an 8-byte block this is 5 + 16 = 21, and Lc below is 16 (0x10), as the expected commands
    // show.
    const uint32_t length = 5u + 2u * block;
    s.insert(s.end(), {static_cast<uint8_t>(length), 0, 0, 0});
    s.insert(s.end(), {0x00, 0x24, 0x00, 0x81, static_cast<uint8_t>(2 * block)});
    // The template is appended twice, once for the old PIN's block and once for the new PIN's
    // block.
    s.insert(s.end(), blockTemplate.begin(), blockTemplate.end());
    s.insert(s.end(), blockTemplate.begin(), blockTemplate.end());
    return s;
}

// A card that records the command it gets and answers `sw`.
struct RecordingCard {
    // Stays empty until transmit is called, so tests use emptiness to tell whether the card was
    // reached.
    Bytes command;
    Bytes sw{0x90, 0x00};
    PinPad::CardTransmit transmit() {
        // Captures this, so the card must outlive the returned callable; each test keeps the card
        // alive until it checks the result.
        return [this](const Bytes& apdu) {
            command = apdu;
            return sw;
        };
    }
};

// Turns a feature tag into its control code, expects the pad to accept the call and returns what
// the pad answered, which is the card's status when the card was reached.
Bytes run(PinPad& pad, uint8_t tag, const Bytes& input, RecordingCard& card) {
    Bytes out;
    EXPECT_TRUE(pad.control(vreader::featureControlCode(tag), input, card.transmit(), &out));
    return out;
}

const Bytes ZEROS8(8, 0x00);
// The first byte's low nibble receives the digit count: six digits turn 0x20 into 0x26, and 0xFF
// fills the unused nibbles.
const Bytes FORMAT2_TEMPLATE{0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

TEST(PinPad, VerifyDirectPlacesThePinAsTheFormatSays) {
    const struct {
        const char* what;
        Bytes structure;
        const char* keys;
        Bytes pinBlock;
    } cases[] = {
        {"ASCII, fixed 6 digits, ends at the sixth digit", verifyStructure(0x02, 0x08, 0x00, 6, 6, ZEROS8), "123456",
         {'1', '2', '3', '4', '5', '6', 0, 0}},
        {"BCD, 4 to 8 digits, OK ends it", verifyStructure(0x01, 0x08, 0x00, 4, 8, ZEROS8), "12345E",
         {0x12, 0x34, 0x50, 0, 0, 0, 0, 0}},
        {"format 2 block with the length nibble", verifyStructure(0x89, 0x47, 0x04, 4, 8, FORMAT2_TEMPLATE),
         "123456E", {0x26, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"correction and clear keys", verifyStructure(0x02, 0x08, 0x00, 4, 8, ZEROS8), "99B9X1234E",
         {'1', '2', '3', '4', 0, 0, 0, 0}},
        {"OK before the minimum is ignored", verifyStructure(0x02, 0x08, 0x00, 4, 8, ZEROS8), "12E34E",
         {'1', '2', '3', '4', 0, 0, 0, 0}},
    };
    // A fresh pad per case, so the key script and state of one case never reach the next.
    for (const auto& c : cases) {
        PinPad pad;
        ASSERT_TRUE(pad.setFeatures("all"));
        ASSERT_TRUE(pad.setKeys(c.keys));
        RecordingCard card;
        EXPECT_EQ(run(pad, vreader::FEATURE_VERIFY_PIN_DIRECT, c.structure, card), (Bytes{0x90, 0x00})) << c.what;
        // Lc 8 is the template size; the expected data is the header followed by the filled block.
        // BCD packs two digits per byte, so 12345 gives 12 34 50.
        Bytes expected{0x00, 0x20, 0x00, 0x81, 0x08};
        expected.insert(expected.end(), c.pinBlock.begin(), c.pinBlock.end());
        EXPECT_EQ(card.command, expected) << c.what;
    }
}

// B drops the last digit and X clears them all: 99, B, 9, then 99, X, then 1234 and E leaves 1234.
// An E below the minimum of 4 is ignored.
TEST(PinPad, TerminalAnswersForCancelTimeoutMismatchAndCardErrors) {
    const struct {
        const char* what;
        uint8_t tag;
        bool modify;
        const char* keys;
        Bytes cardSw;
        Bytes answer;
        bool cardReached;
    } cases[] = {
        {"cancel", vreader::FEATURE_VERIFY_PIN_DIRECT, false, "12C", {0x90, 0x00}, {0x64, 0x01}, false},
        {"script runs out", vreader::FEATURE_VERIFY_PIN_DIRECT, false, "12", {0x90, 0x00}, {0x64, 0x00}, false},
        {"explicit timeout", vreader::FEATURE_VERIFY_PIN_DIRECT, false, "T", {0x90, 0x00}, {0x64, 0x00}, false},
        {"wrong PIN at the card", vreader::FEATURE_VERIFY_PIN_DIRECT, false, "9999E", {0x63, 0xC2}, {0x63, 0xC2},
         true},
        {"confirmation differs", vreader::FEATURE_MODIFY_PIN_DIRECT, true, "1234E5678E5679E", {0x90, 0x00},
         {0x64, 0x02}, false},
    };
    // The cancel and script-ends cases and the mismatched confirmation are answered by the pad
    // itself, without the card; only the wrong-PIN case reaches the card, and its 63C2 passes
    // through unchanged.
    for (const auto& c : cases) {
        PinPad pad;
        ASSERT_TRUE(pad.setFeatures("direct"));
        ASSERT_TRUE(pad.setKeys(c.keys));
        RecordingCard card;
        card.sw = c.cardSw;
        const Bytes structure = c.modify ? modifyStructure(0x02, 0x08, 0x00, 4, 8, ZEROS8)
                                         : verifyStructure(0x02, 0x08, 0x00, 4, 8, ZEROS8);
        EXPECT_EQ(run(pad, c.tag, structure, card), c.answer) << c.what;
        // cardReached is compared with whether the card recorded any command.
        EXPECT_EQ(!card.command.empty(), c.cardReached) << c.what;
    }
}

TEST(PinPad, ModifyDirectPutsOldAndNewPinAtTheirOffsets) {
    PinPad pad;
    ASSERT_TRUE(pad.setFeatures("direct"));
    // Old PIN 1234, then the new PIN 567890 typed twice, the second time as confirmation.
    ASSERT_TRUE(pad.setKeys("1234E567890E567890E"));
    RecordingCard card;
    EXPECT_EQ(run(pad, vreader::FEATURE_MODIFY_PIN_DIRECT, modifyStructure(0x02, 0x08, 0x00, 4, 8, ZEROS8), card),
              (Bytes{0x90, 0x00}));
    // Lc 0x10 is two 8-byte blocks: the old PIN zero-padded, then the new PIN zero-padded.
    const Bytes expected{0x00, 0x24, 0x00, 0x81, 0x10, '1', '2', '3', '4', 0,   0,   0,   0,
                         '5',  '6',  '7',  '8',  '9',  '0', 0,   0};
    EXPECT_EQ(card.command, expected);
}

TEST(PinPad, StartReportsEachKeyAndFinishSendsTheCommand) {
    PinPad pad;
    ASSERT_TRUE(pad.setFeatures("start"));
    ASSERT_TRUE(pad.setKeys("12B23E"));
    RecordingCard card;
    // START answers nothing; keys are only consumed when GET_KEY_PRESSED is called.
    EXPECT_EQ(run(pad, vreader::FEATURE_VERIFY_PIN_START, verifyStructure(0x02, 0x08, 0x00, 3, 8, ZEROS8), card),
              Bytes{});
    Bytes keys;
    // One call per scripted key: 1, 2, B, 2, 3 and E give six bytes. A digit reports 0x2B, B
    // reports 0x08 and E reports 0x0D, and the B removes the 2, which leaves 123.
    for (int i = 0; i < 6; ++i) keys.push_back(run(pad, vreader::FEATURE_GET_KEY_PRESSED, {}, card).at(0));
    EXPECT_EQ(keys, (Bytes{0x2B, 0x2B, 0x08, 0x2B, 0x2B, 0x0D}));
    EXPECT_TRUE(card.command.empty());  // the card sees nothing before FINISH
    EXPECT_EQ(run(pad, vreader::FEATURE_VERIFY_PIN_FINISH, {}, card), (Bytes{0x90, 0x00}));
    // The minimum of 3 lets E end the entry after three digits.
    EXPECT_EQ(card.command, (Bytes{0x00, 0x20, 0x00, 0x81, 0x08, '1', '2', '3', 0, 0, 0, 0, 0}));
}

TEST(PinPad, ModifyStartRunsThreePhasesAndCancelEndsThemAll) {
    PinPad pad;
    ASSERT_TRUE(pad.setFeatures("start"));
    ASSERT_TRUE(pad.setKeys("1111E2C"));
    RecordingCard card;
    // The minimum and maximum are both 4, so the first phase ends at the fourth digit.
    run(pad, vreader::FEATURE_MODIFY_PIN_START, modifyStructure(0x02, 0x08, 0x00, 4, 4, ZEROS8), card);
    Bytes keys;
    for (int i = 0; i < 7; ++i) keys.push_back(run(pad, vreader::FEATURE_GET_KEY_PRESSED, {}, card).at(0));
    // Four digits end the first phase (fixed length), the E after them is just a key.
    EXPECT_EQ(keys, (Bytes{0x2B, 0x2B, 0x2B, 0x2B, 0x0D, 0x2B, 0x1B}));
    // The C in the second phase (reported as 0x1B) cancels the whole change, so FINISH answers
    // 6401 and the card sees nothing.
    EXPECT_EQ(run(pad, vreader::FEATURE_MODIFY_PIN_FINISH, {}, card), (Bytes{0x64, 0x01}));
    EXPECT_TRUE(card.command.empty());
}

TEST(PinPad, MctReaderDirectRunsTheCtBcsCommand) {
    PinPad pad;
    ASSERT_TRUE(pad.setFeatures("mct"));
    ASSERT_TRUE(pad.setKeys("123456"));
    RecordingCard card;
    // PERFORM VERIFICATION: timeout DO, DO 52 with control (6 digits, format 2), position
    // 6, the VERIFY header and the filler.
    Bytes command{0x20, 0x18, 0x01, 0x00, 0x00, 0x80, 0x01, 0x3C, 0x52, 0x0F, 0x62, 0x06,
                  0x00, 0x20, 0x00, 0x81, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Byte 4 is the count of bytes after the five-byte header: 25 - 5 = 20.
    command[4] = static_cast<uint8_t>(command.size() - 5);
    EXPECT_EQ(run(pad, vreader::FEATURE_MCT_READER_DIRECT, command, card), (Bytes{0x90, 0x00}));
    // Six digits end the entry with no OK key, and the format-2 block becomes 0x26 12 34 56 with
    // 0xFF fill.
    EXPECT_EQ(card.command, (Bytes{0x00, 0x20, 0x00, 0x81, 0x08, 0x26, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// MODIFY VERIFICATION DATA with the PUK as old value (no fixed length): each entry may
// fill its block, so a PUK longer than the PIN arrives whole; the keypad takes no digit
// beyond what the block holds.
TEST(PinPad, MctChangeTakesEntriesUpToTheBlockSize) {
    const struct {
        const char* what;
        uint8_t encoding;
        const char* keys;
        Bytes blocks;  // PUK block, new PIN block
    } cases[] = {
        {"ASCII: one digit a byte", 0x01, "123456789E5678E5678E",
         {'1', '2', '3', '4', '5', '6', '7', '8', '5', '6', '7', '8', 0, 0, 0, 0}},
        {"format 2: 14 digits in 8 bytes", 0x02, "123456789012E5678E5678E",
         {0x2C, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0xFF, 0x24, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        PinPad pad;
        ASSERT_TRUE(pad.setFeatures("mct"));
        ASSERT_TRUE(pad.setKeys(c.keys));
        RecordingCard card;
        // The blocks are padded with 0xFF for format 2 and with 0x00 for ASCII, matching the
        // expected blocks.
        const uint8_t filler = c.encoding == 0x02 ? 0xFF : 0x00;
        Bytes command{0x20, 0x19, 0x01, 0x00, 0x00, 0x80, 0x01, 0x3C, 0x52, 0x18, c.encoding, 0x06, 0x0E,
                      0x00, 0x24, 0x10, 0x01, 0x10};
        // Sixteen filler bytes form two 8-byte blocks, the PUK block and the new PIN block.
        command.insert(command.end(), 16, filler);
        // Byte 4 is the count of bytes after the header: 18 + 16 - 5 = 29.
        command[4] = static_cast<uint8_t>(command.size() - 5);
        EXPECT_EQ(run(pad, vreader::FEATURE_MCT_READER_DIRECT, command, card), (Bytes{0x90, 0x00})) << c.what;
        Bytes expected{0x00, 0x24, 0x10, 0x01, 0x10};
        expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
        // ASCII keeps only eight of the nine PUK digits. In format 2, twelve digits give 0x2C (0xC
        // is 12) followed by 12 34 56 78 90 12 FF.
        EXPECT_EQ(card.command, expected) << c.what;
    }
}

TEST(PinPad, FeatureListNamesOnlyTheFeaturesOffered) {
    PinPad pad;
    ASSERT_TRUE(pad.setFeatures("verify-direct,properties"));
    Bytes out;
    RecordingCard card;
    ASSERT_TRUE(pad.control(vreader::CM_IOCTL_GET_FEATURE_REQUEST, {}, card.transmit(), &out));
    const uint32_t verify = vreader::featureControlCode(vreader::FEATURE_VERIFY_PIN_DIRECT);
    const uint32_t properties = vreader::featureControlCode(vreader::FEATURE_IFD_PIN_PROPERTIES);
    // One entry per offered feature, in this order: its tag, length 4, then the control code with
    // its most significant byte first.
    const Bytes expected{0x06, 4, static_cast<uint8_t>(verify >> 24), static_cast<uint8_t>(verify >> 16),
                         static_cast<uint8_t>(verify >> 8), static_cast<uint8_t>(verify),
                         0x0A, 4, static_cast<uint8_t>(properties >> 24), static_cast<uint8_t>(properties >> 16),
                         static_cast<uint8_t>(properties >> 8), static_cast<uint8_t>(properties)};
    EXPECT_EQ(out, expected);
    // A feature that is not offered is unknown to the terminal.
    EXPECT_FALSE(pad.control(vreader::featureControlCode(vreader::FEATURE_MODIFY_PIN_DIRECT), {}, card.transmit(),
                             &out));
    // setFeatures rejects a name it does not know, and setKeys rejects a character that is not a
    // key, such as the lowercase a.
    EXPECT_FALSE(pad.setFeatures("teleport"));
    EXPECT_FALSE(pad.setKeys("12a"));
}
