// Helpers of the simulator's tests: hex APDUs and a card with the generic profile.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cardsim/card_simulator.h"
#include "cardsim/generic_profile.h"

namespace cardsim_test {

using cardsim::Bytes;

// Hex text (spaces allowed) to bytes.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A command APDU from header bytes and data (short form when it fits, with Le).
inline Bytes apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, int le = -1) {
    Bytes out{cla, ins, p1, p2};
    if (!data.empty()) {
        out.push_back(uint8_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    if (le >= 0) out.push_back(uint8_t(le));
    return out;
}

// Sends a command that must get an answer (not a transport failure).
inline cardsim::SimResult send(cardsim::CardSimulator& card, const Bytes& command) {
    cardsim::SimResult r = card.transmit(command);
    EXPECT_EQ(r.status, cardsim::SimStatus::Ok) << hexOf(command);
    return r;
}

inline uint16_t sw(cardsim::CardSimulator& card, const Bytes& command) { return send(card, command).sw(); }

// Selects the application DF of the generic profile.
inline void selectApplication(cardsim::CardSimulator& card) {
    ASSERT_EQ(sw(card, apdu(0x00, 0xA4, 0x04, 0x0C, cardsim::generic::AID)), 0x9000);
}

}  // namespace cardsim_test
