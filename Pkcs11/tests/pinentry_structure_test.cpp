// The bytes handed to a PIN pad: PIN_VERIFY/PIN_MODIFY structures, CT-BCS commands, the
// CLA/P1 of the change command, the reading of terminal answers and the messages. The
// structures are also fed to the testbed's virtual PIN pad, which builds the card command
// from them like a real terminal: the PIN block that comes out is checked per encoding.
#include <gtest/gtest.h>

#include <winscard.h>

#include "card/card_types.h"
#include "card/pin_descriptor.h"
#include "pinpad.h"
#include "reader/pin_messages.h"
#include "reader/pin_pad_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

PinDescriptor descriptor(uint32_t kind, uint8_t reference, uint32_t encoding, uint32_t minimum, uint32_t maximum,
                         uint32_t block) {
    PinDescriptor pin;
    pin[PinDescriptor::Kind] = kind;
    pin[PinDescriptor::Reference] = 0xFFFFFF00u | reference;
    pin[PinDescriptor::Encoding] = encoding;
    pin[PinDescriptor::MinLength] = minimum;
    pin[PinDescriptor::MaxLength] = maximum;
    pin[PinDescriptor::BlockLength] = block;
    return pin;
}

std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(PinPadStructures, VerifyStructureOfAFixedSixDigitAsciiPin) {
    const Bytes s = pinpad::verifyStructure(descriptor(1, 0x81, 1, 6, 6, 8), TESMAR_COS, 0xFF);
    EXPECT_EQ(toHex(s), "3C0A0208000606" "01" "FF" "0704" "00" "000000" "0D000000"
                        "0020008108" "0000000000000000");
}

TEST(PinPadStructures, FormatTwoStructuresForVerifyAndChange) {
    const PinDescriptor pin = descriptor(2, 0x01, 2, 4, 8, 8);
    EXPECT_EQ(toHex(pinpad::verifyStructure(pin, TESMAR_COS, 0x00)),
              "3C0A89470408" "04" "02" "00" "0704" "00" "000000" "0D000000" "0020000108" "20FFFFFFFFFFFFFF");
    // ACOS-ID through MODIFY_PIN_DIRECT with the PUK for a card PIN: P1 10, and room for
    // a PUK of up to 14 digits (what the format-2 block holds).
    EXPECT_EQ(toHex(pinpad::modifyStructure(pin, TESMAR_ACOSID, 0xFF, true, true)),
              "3C0A894704" "00" "08" "0E04" "03" "02" "FF" "0704" "000000" "000000" "15000000"
              "0024100110" "20FFFFFFFFFFFFFF" "20FFFFFFFFFFFFFF");
    // BCD: the block length as it is, zero-filled blocks.
    EXPECT_EQ(toHex(pinpad::verifyStructure(descriptor(2, 0x02, 0, 4, 4, 4), 0, 0x01)).substr(4, 14),
              "01040004040101");
}

// A PUK is longer than the PIN it resets: the terminal gets one range for all entries of
// a change, which then spans the PUK's and the new PIN's lengths.
TEST(PinPadStructures, ChangeWithThePukAdmitsThePukLength) {
    struct Case {
        const char* name;
        uint32_t encoding, minimum, maximum, block, pukLength;
        pinpad::EntryLimits puk;
        const char* extraDigitAndValidation;  // wPINMaxExtraDigit, bConfirmPIN, bEntryValidationCondition
    } cases[] = {
        {"format 2, 12-digit PUK, 4-digit PIN", 2, 4, 4, 8, 12, {12, 14}, "0E040302"},
        {"BCD, 16-digit PUK", 0, 4, 16, 8, 16, {16, 16}, "10040302"},
        {"ASCII block shorter than the PUK", 1, 4, 4, 8, 16, {8, 8}, "08040302"},
        {"no PUK length: the PIN minimum", 2, 6, 6, 8, 0, {6, 14}, "0E060302"},
        {"fixed PUK as long as the fixed PIN", 1, 8, 8, 8, 8, {8, 8}, "08080301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PinDescriptor pin = descriptor(2, 0x01, c.encoding, c.minimum, c.maximum, c.block);
        pin[PinDescriptor::MinPukLength] = c.pukLength;
        const pinpad::EntryLimits puk = pinpad::pukLimits(pin);
        EXPECT_EQ(puk.minimum, c.puk.minimum);
        EXPECT_EQ(puk.maximum, c.puk.maximum);
        EXPECT_EQ(toHex(pinpad::modifyStructure(pin, TESMAR_COS, 0xFF, true, false)).substr(14, 8),
                  c.extraDigitAndValidation);
        // Without the PUK the structure keeps the PIN's own range.
        const Bytes plain = pinpad::modifyStructure(pin, TESMAR_COS, 0xFF, false, false);
        EXPECT_EQ(plain.at(7), c.maximum);
        EXPECT_EQ(plain.at(8), c.minimum);
        EXPECT_EQ(plain.at(10), c.minimum == c.maximum ? 1 : 2);
    }
}

TEST(PinPadStructures, BlockLengthsTheTerminalCannotDescribeBuildNothing) {
    for (const auto& [encoding, block, usable] : std::vector<std::tuple<uint32_t, uint32_t, bool>>{
             {1, 0, false}, {1, 15, true}, {1, 16, false}, {2, 1, false}, {2, 16, true}, {2, 17, false}}) {
        const PinDescriptor pin = descriptor(2, 1, encoding, 4, 4, block);
        EXPECT_EQ(pinpad::verifyStructure(pin, 0, 0).empty(), !usable) << encoding << "/" << block;
        EXPECT_EQ(pinpad::modifyStructure(pin, 0, 0, false, false).empty(), !usable);
        EXPECT_EQ(pinpad::performVerificationCommand(pin, 0, 0).empty(), !usable);
    }
}

TEST(PinPadStructures, ChangeCommandClassAndP1ByCardType) {
    struct Case {
        int32_t type;
        uint32_t kind;
        bool usePuk, direct;
        uint8_t cla, p1;
    } cases[] = {
        {TESMAR_QRT, 2, false, true, 0x80, 0x20},    {TESMAR_QRT, 2, true, false, 0x80, 0x30},
        {TESMAR_ACOSID, 1, true, true, 0x00, 0x00},  {TESMAR_ACOSID, 2, true, true, 0x00, 0x10},
        {TESMAR_ACOSID, 1, true, false, 0x00, 0x10}, {TESMAR_COS, 1, true, true, 0x00, 0x10},
        {TESMAR_COS, 2, false, true, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        const PinDescriptor pin = descriptor(c.kind, 0x01, 1, 4, 4, 4);
        const Bytes s = pinpad::modifyStructure(pin, c.type, 0, c.usePuk, c.direct);
        ASSERT_EQ(s.size(), 24u + 5 + 8);
        EXPECT_EQ(s[24], c.cla) << c.type << " kind " << c.kind << " puk " << c.usePuk << " direct " << c.direct;
        EXPECT_EQ(s[26], c.p1) << c.type << " kind " << c.kind << " puk " << c.usePuk << " direct " << c.direct;
    }
}

TEST(PinPadStructures, CtbcsCommands) {
    // QRT signature PIN, short label: P1 20 in the VERIFY header, length in the control byte.
    EXPECT_EQ(toHex(pinpad::performVerificationCommand(descriptor(1, 0x81, 1, 6, 6, 6), TESMAR_QRT, 1)),
              "2018010020" "80013C" "500C" + toHex(Bytes{'S', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'P', 'I', 'N', ':'}) +
                  "520D" "61" "06" "0020208106" "000000000000");
    // Change: prompt first, no length for a variable PIN, filler FF for format 2.
    const std::string prompt =
        "Bitte geben Sie Ihre 4-8stellige Geheimhaltungs-PIN am PINPad des Smartcard Terminals ein.";
    const Bytes change = pinpad::modifyVerificationDataCommand(descriptor(2, 0x01, 2, 4, 8, 8), TESMAR_COS, 2, false);
    EXPECT_EQ(toHex(change), "20190100" + toHex(Bytes{static_cast<uint8_t>(2 + prompt.size() + 3 + 2 + 24)}) + "50" +
                                 toHex(Bytes{static_cast<uint8_t>(prompt.size())}) + toHex(Bytes(prompt.begin(), prompt.end())) +
                                 "80013C" "5218" "02" "06" "0E" "0024000110" + std::string(32, 'F'));
    // Fixed length stays out of the change control byte with the PUK or on a QRT card.
    const PinDescriptor fixed = descriptor(2, 0x01, 1, 4, 4, 4);
    EXPECT_EQ(pinpad::modifyVerificationDataCommand(fixed, TESMAR_COS, 0, false)[10], 0x41);
    EXPECT_EQ(pinpad::modifyVerificationDataCommand(fixed, TESMAR_COS, 0, true)[10], 0x01);
    EXPECT_EQ(pinpad::modifyVerificationDataCommand(fixed, TESMAR_QRT, 0, false)[10], 0x01);
    // Prompts by user message and kind.
    EXPECT_EQ(pinpad::ctbcsPrompt(1, descriptor(6, 1, 1, 4, 4, 4)), "Authent.PIN:");
    EXPECT_EQ(pinpad::ctbcsPrompt(1, descriptor(4, 1, 1, 4, 4, 4)), "");
    EXPECT_EQ(pinpad::ctbcsPrompt(2, descriptor(5, 1, 1, 6, 6, 6)),
              "Bitte geben Sie Ihre 6stellige PIN2 am PINPad des Smartcard Terminals ein.");
    EXPECT_EQ(pinpad::ctbcsPrompt(0, descriptor(1, 1, 1, 6, 6, 6)), "");
    EXPECT_EQ(pinpad::ctbcsPrompt(3, descriptor(1, 1, 1, 6, 6, 6)), "");
}

TEST(PinPadStructures, TerminalAnswersAndTheirMessages) {
    struct Case {
        LONG rc;
        Bytes answer;
        CardResult result;
        const char* message;
    } cases[] = {
        {SCARD_S_SUCCESS, {0x90, 0x00}, 0, ""},
        {SCARD_S_SUCCESS, {0x01, 0x02, 0x90, 0x00}, 0, ""},
        {SCARD_S_SUCCESS, {0x63, 0xC2}, 0x80020002u, "Ungültige PIN eingegeben ! Sie haben noch 2 Versuch(e)."},
        {SCARD_S_SUCCESS, {0x64, 0x00}, static_cast<CardResult>(SCARD_E_TIMEOUT),
         "Zeitüberschreitung bei der Eingabe der PIN !"},
        {SCARD_S_SUCCESS, {0x64, 0x01}, 0x80000006u, "PIN-Eingabe durch Benutzer abgebrochen !"},
        {SCARD_S_SUCCESS, {0x64, 0x02}, 0x80020100u, "Eingaben für neue PIN nicht identisch !"},
        {SCARD_S_SUCCESS, {0x69, 0x83}, static_cast<CardResult>(SCARD_W_CHV_BLOCKED),
         "Zuviele ungültige PINs eingegeben ! Die PIN ist gesperrt."},
        {SCARD_S_SUCCESS, {0x6A, 0x80}, 0x80016A80u, ""},
        {SCARD_S_SUCCESS, {0x90}, static_cast<CardResult>(SCARD_F_UNKNOWN_ERROR), ""},
        {static_cast<LONG>(SCARD_E_NOT_TRANSACTED), {0x90, 0x00}, static_cast<CardResult>(SCARD_E_NOT_TRANSACTED), ""},
    };
    for (const Case& c : cases) {
        const CardResult result = pinpad::terminalResult(c.rc, c.answer.data(), c.answer.size());
        EXPECT_EQ(result, c.result) << toHex(c.answer);
        EXPECT_EQ(pinErrorText(result), c.message) << toHex(c.answer);
    }
    EXPECT_EQ(pinErrorText(static_cast<CardResult>(SCARD_W_CANCELLED_BY_USER)), "PIN-Eingabe durch Benutzer abgebrochen !");
}

// What a terminal makes of the structures: the command it sends to the card.
struct PadCase {
    const char* name;
    PinDescriptor pin;
    std::string keys;
    std::string verifyApdu;  // VERIFY the terminal builds
    std::string changeApdu;  // CHANGE REFERENCE DATA (old 1234 / new 5678 or its format)
};

std::vector<PadCase> padCases() {
    return {
        {"bcd", descriptor(2, 0x02, 0, 4, 4, 4), "", "0020000204" "12340000", "0024000208" "12340000" "56780000"},
        {"ascii", descriptor(2, 0x01, 1, 4, 4, 4), "", "0020000104" "31323334", "0024000108" "31323334" "35363738"},
        {"format2", descriptor(2, 0x01, 2, 4, 8, 8), "E", "0020000108" "241234FFFFFFFFFF",
         "0024000110" "241234FFFFFFFFFF" "245678FFFFFFFFFF"},
    };
}

// Runs one control call and records the command the card receives.
Bytes padRun(vreader::PinPad& pad, uint8_t tag, const Bytes& input, Bytes* toCard) {
    Bytes answer;
    pad.control(vreader::featureControlCode(tag), input,
                [toCard](const Bytes& apdu) {
                    *toCard = apdu;
                    return Bytes{0x90, 0x00};
                },
                &answer);
    return answer;
}

TEST(PinPadStructures, VirtualTerminalBuildsTheRightPinBlockFromEachForm) {
    for (const PadCase& c : padCases()) {
        SCOPED_TRACE(c.name);
        const std::string enter = c.keys;  // Enter after each PIN of a variable-length PIN
        for (const char* variant : {"direct", "start", "mct"}) {
            SCOPED_TRACE(variant);
            vreader::PinPad pad;
            ASSERT_TRUE(pad.setFeatures("all,mct"));
            Bytes toCard;
            const std::string v = variant;
            // Verify.
            ASSERT_TRUE(pad.setKeys("1234" + enter));
            if (v == "direct") {
                EXPECT_EQ(toHex(padRun(pad, vreader::FEATURE_VERIFY_PIN_DIRECT, pinpad::verifyStructure(c.pin, 0, 0xFF), &toCard)), "9000");
            } else if (v == "start") {
                padRun(pad, vreader::FEATURE_VERIFY_PIN_START, pinpad::verifyStructure(c.pin, 0, 0xFF), &toCard);
                EXPECT_EQ(toHex(padRun(pad, vreader::FEATURE_VERIFY_PIN_FINISH, {}, &toCard)), "9000");
            } else {
                EXPECT_EQ(toHex(padRun(pad, vreader::FEATURE_MCT_READER_DIRECT, pinpad::performVerificationCommand(c.pin, 0, 1), &toCard)), "9000");
            }
            EXPECT_EQ(toHex(toCard), c.verifyApdu);
            // Change: old PIN, new PIN, new PIN again.
            toCard.clear();
            ASSERT_TRUE(pad.setKeys("1234" + enter + "5678" + enter + "5678" + enter));
            if (v == "direct") {
                padRun(pad, vreader::FEATURE_MODIFY_PIN_DIRECT, pinpad::modifyStructure(c.pin, 0, 0xFF, false, true), &toCard);
            } else if (v == "start") {
                padRun(pad, vreader::FEATURE_MODIFY_PIN_START, pinpad::modifyStructure(c.pin, 0, 0xFF, false, false), &toCard);
                padRun(pad, vreader::FEATURE_MODIFY_PIN_FINISH, {}, &toCard);
            } else {
                padRun(pad, vreader::FEATURE_MCT_READER_DIRECT, pinpad::modifyVerificationDataCommand(c.pin, 0, 0, false), &toCard);
            }
            EXPECT_EQ(toHex(toCard), c.changeApdu);
        }
    }
}

}  // namespace
