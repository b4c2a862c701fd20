// Helpers of the dialect tests: scenario tables of commands and answers, whole-file
// reads and the PIN blocks of the test PINs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "cardsim_test_util.h"

namespace cardsim_dialect_test {

using cardsim::Bytes;
using cardsim_test::hex;
using cardsim_test::hexOf;

struct Step {
    std::string command;  // hex, spaces allowed
    std::string answer;   // hex of data + SW; '?' matches one hex digit, "*N" N bytes of any value
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// Expands "*N" into 2N '?' and drops the spaces.
inline std::string pattern(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        if (text[i] == '*') {
            size_t end = i + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            out.append(2 * std::stoul(text.substr(i + 1, end - i - 1)), '?');
            i = end - 1;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

inline bool matches(const std::string& actual, const std::string& expected) {
    const std::string want = pattern(expected);
    if (actual.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != '?' && want[i] != actual[i]) return false;
    }
    return true;
}

// Runs the steps on a fresh card of `profile`.
inline void run(const cardsim::CardProfile& profile, const Scenario& scenario) {
    cardsim::CardSimulator card(profile);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        const cardsim::SimResult r = card.transmit(hex(step.command));
        ASSERT_EQ(r.status, cardsim::SimStatus::Ok) << scenario.name << " step " << i;
        EXPECT_TRUE(matches(hexOf(r.bytes), step.answer))
            << scenario.name << " step " << i << ": " << step.command << " -> " << hexOf(r.bytes) << ", want "
            << step.answer;
    }
}

// The hex of a format-2 PIN block.
inline std::string block(const std::string& digits) { return hexOf(cardsim::formatTwoBlock(digits)); }

// Reads the whole current transparent EF with READ BINARY in 128-byte steps.
inline Bytes readCurrentFile(cardsim::CardSimulator& card) {
    Bytes content;
    for (;;) {
        const size_t offset = content.size();
        const cardsim::SimResult r = card.transmit(Bytes{0x00, 0xB0, uint8_t(offset >> 8), uint8_t(offset), 0x80});
        if (!r.ok()) break;
        const Bytes data = r.data();
        content.insert(content.end(), data.begin(), data.end());
        if (r.sw() != 0x9000 || data.size() < 0x80) break;
    }
    return content;
}

}  // namespace cardsim_dialect_test
