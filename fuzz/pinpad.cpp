// The virtual PIN pad: PIN_VERIFY_STRUCTURE, PIN_MODIFY_STRUCTURE, the START/FINISH
// entries and the CT-BCS command of MCT_READER_DIRECT, as a terminal receives them
// through SCardControl from any PC/SC client.
//
// Input: a line of keys typed on the pad (up to the first newline), then a series of
// control calls, each a feature byte, a length byte and that many structure bytes. The
// card answers every command with 90 00. Each call sends at most one command to the card
// and answers with a status word (or one key code).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pinpad.h"
#include "fuzz_check.h"

namespace {

using fuzz::check;

constexpr uint8_t FEATURES[] = {
    vreader::FEATURE_VERIFY_PIN_START,  vreader::FEATURE_VERIFY_PIN_FINISH, vreader::FEATURE_MODIFY_PIN_START,
    vreader::FEATURE_MODIFY_PIN_FINISH, vreader::FEATURE_GET_KEY_PRESSED,   vreader::FEATURE_VERIFY_PIN_DIRECT,
    vreader::FEATURE_MODIFY_PIN_DIRECT, vreader::FEATURE_MCT_READER_DIRECT, vreader::FEATURE_IFD_PIN_PROPERTIES,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    std::string keys = input.substr(0, newline);
    size_t at = newline == std::string::npos ? size : newline + 1;

    vreader::PinPad pad;
    check(pad.setFeatures("all,mct"), "feature names refused");
    // Keys outside the script alphabet are the test tool's error, not the terminal's.
    for (char& c : keys) {
        if (!(c >= '0' && c <= '9') && std::string("EBXCT").find(c) == std::string::npos) c = '1';
    }
    check(pad.setKeys(keys), "keys refused");

    size_t commands = 0;
    const vreader::PinPad::CardTransmit card = [&](const std::vector<uint8_t>& apdu) {
        ++commands;
        check(apdu.size() >= 4, "command to the card without a header");
        return std::vector<uint8_t>{0x90, 0x00};
    };
    std::vector<uint8_t> output;
    while (at + 2 <= size) {
        const uint8_t feature = FEATURES[data[at] % sizeof FEATURES];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const std::vector<uint8_t> structure(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        const size_t before = commands;
        const bool accepted = pad.control(vreader::featureControlCode(feature), structure, card, &output);
        check(commands - before <= 1, "more than one command for one call");
        switch (feature) {
            case vreader::FEATURE_VERIFY_PIN_START:
            case vreader::FEATURE_MODIFY_PIN_START:
                check(commands == before, "a START sent a command");
                break;  // a structure the terminal cannot use is refused
            case vreader::FEATURE_GET_KEY_PRESSED:
                check(accepted && output.size() == 1, "key answer is not one byte");
                break;
            case vreader::FEATURE_IFD_PIN_PROPERTIES:
                check(accepted && output.size() == 4, "PIN properties are not four bytes");
                break;
            default:
                check(accepted && output.size() == 2, "answer is not a status word");
        }
    }
    check(pad.control(vreader::CM_IOCTL_GET_FEATURE_REQUEST, {}, card, &output), "feature request refused");
    check(output.size() % 6 == 0, "feature table of partial records");
    return 0;
}
