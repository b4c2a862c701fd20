/*
 * Reads the EPA and QRT default update PINs from machine configuration, falling back to built-in
 * values. It also packs a PIN into, and unpacks it from, the two fixed-PIN words of a PIN
 * descriptor. Temporary byte copies are wiped with OPENSSL_cleanse.
 */
#include "objects/default_update_pin.h"

#include <openssl/crypto.h>

#include <cstring>

#include "card/pin_block.h"
#include "support/konfigurator.h"
#include "support/vex_exception.h"

std::string defaultUpdatePin(const char* name, const char* builtIn) {
    std::string value;
    try {
        // A failed read or an exception wipes whatever was read, so a partly read value is never
        // used and the built-in value applies instead.
        if (getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey(name), cfgText(&value)}) != 0) wipePin(value);
    } catch (const Vex::CException&) {
        wipePin(value);
    }
    if (value.empty()) value = builtIn;
    return value;
}

std::string epaDefaultUpdatePin() { return defaultUpdatePin(EPA_UPDATE_PIN_NAME, EPA_UPDATE_PIN_DEFAULT); }
std::string qrtDefaultUpdatePin() { return defaultUpdatePin(QRT_UPDATE_PIN_NAME, QRT_UPDATE_PIN_DEFAULT); }

void setDefaultPin(PinDescriptor& descriptor, const std::string& pin) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, pin.data(), std::min(pin.size(), sizeof(bytes)));
    uint32_t words[2];
    // Bytes go into the words in memory order, zero padded: "0000" fills word 0 with four '0'
    // bytes and leaves word 1 zero.
    std::memcpy(words, bytes, sizeof(words));
    descriptor[PinDescriptor::FixedPin0] = words[0];
    descriptor[PinDescriptor::FixedPin1] = words[1];
    OPENSSL_cleanse(bytes, sizeof(bytes));
    OPENSSL_cleanse(words, sizeof(words));
}

std::string defaultPinOf(const PinDescriptor& descriptor) {
    const uint32_t words[2] = {descriptor[PinDescriptor::FixedPin0], descriptor[PinDescriptor::FixedPin1]};
    uint8_t bytes[8];
    std::memcpy(bytes, words, sizeof(bytes));
    std::string value;
    value.reserve(sizeof(bytes));
    for (uint8_t b : bytes) {
        // Reading stops at the first zero byte, so an all-zero descriptor gives an empty string;
        // eight nonzero bytes give eight characters.
        if (b == 0) break;
        value.push_back(static_cast<char>(b));
    }
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return value;
}
