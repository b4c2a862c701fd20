// What of a command and of its answer may appear in the trace.
#include <gtest/gtest.h>

#include "card/apdu_mask.h"
#include "card_test_links.h"

namespace {

TEST(CommandMask, PinCommandsLoseTheirDataWhateverTheClass) {
    struct Case {
        const char* command;
        const char* traced;
    } cases[] = {
        {"002000810631323334353600", "0020008106########"},   // VERIFY
        {"0c20008106313233343536", "0c20008106########"},     // secure-messaging class
        {"8020008106313233343536", "8020008106########"},     // proprietary class
        {"00210081050102030405", "0021008105########"},       // VERIFY, odd INS
        {"002400810c313233343536393837363534", "002400810c########"},  // CHANGE REFERENCE DATA
        {"802c00810c3132333435363738393031", "802c00810c########"},    // RESET RETRY COUNTER
        {"002d0081023132", "002d008102########"},
        {"0020008100000631323334353600", "00200081000006########"},  // extended Lc
        {"0020008100", "0020008100########"},                  // status query: nothing to show anyway
        {"00200081", "00200081"},                              // header only: no data
        {"00a4040c06d27600006601", "00a4040c06d27600006601"},  // SELECT in full
        {"002a9e9a00", "002a9e9a00"},
    };
    for (const auto& c : cases) {
        const Bytes command = hexBytes(c.command);
        EXPECT_EQ(traceableCommandHex(command.data(), command.size()), c.traced) << c.command;
    }
    EXPECT_EQ(traceableCommandHex(nullptr, 5), "");
}

TEST(AnswerMask, DecipherAnswersKeepOnlyTheirStatusWord) {
    struct Case {
        const char* command;
        const char* answer;
        const char* traced;
    } cases[] = {
        {"002a80860400010203", "a1b2c39000", "########9000"},   // PSO DECIPHER
        {"0c2a80860400010203", "a1b2c36a80", "########6a80"},   // any class
        {"002a808600000400010203", "9000", "########9000"},     // extended form, no data back
        {"002a8086", "a1", "########"},                          // no status word to keep
        {"002a9e9a0400010203", "a1b2c39000", "a1b2c39000"},     // a signature is no secret
        {"002a868004000102030400", "a1b2c39000", "a1b2c39000"},  // nor a cryptogram
        {"00b0000008", "a1b2c39000", "a1b2c39000"},
    };
    for (const auto& c : cases) {
        const Bytes command = hexBytes(c.command);
        const Bytes answer = hexBytes(c.answer);
        EXPECT_EQ(traceableAnswerHex(command.data(), command.size(), answer.data(), answer.size()), c.traced)
            << c.command;
    }
    const Bytes answer = hexBytes("9000");
    EXPECT_EQ(traceableAnswerHex(nullptr, 0, answer.data(), answer.size()), "9000");
    EXPECT_EQ(traceableAnswerHex(nullptr, 0, nullptr, 3), "");
}

}  // namespace
