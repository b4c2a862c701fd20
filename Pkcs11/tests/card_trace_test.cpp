// PINs never reach the trace: the commands of the PC/SC and CT-API transfers are written
// with PIN-bearing data masked, whatever the class byte. Own program, since the trace
// writer is obtained once per process; main points the machine hive at a trace file.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/ctapi.h"
#include "card_test_links.h"
#include "support/report.h"
#include "support/trace.h"
#include "temp_hives.h"

namespace {

// Set by main to the hive object that lives for the whole run, so every test reads the trace file
// from that hive's folder.
TempHives* g_hives = nullptr;

// Flushes the report writer before reading, so the text holds every line written so far, then
// reads the one file that findSingleFile finds under "card_" in the hive folder.
std::string traceSoFar() {
    constructReport()->flush();
    return readFile(findSingleFile(g_hives->folder(), "card_"));
}

// The fake PC/SC calls, in the order context check, transmit, reconnect, begin and end of a
// transaction; each succeeds, and transmit writes the two answer bytes 63 C2 whatever it was sent.
const PcscCalls ANSWERING{
    [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE* receive,
       DWORD* length) -> LONG {
        // The receive buffer is written without a size check, so the caller's buffer must hold at
        // least these two bytes.
        receive[0] = 0x63;
        receive[1] = 0xC2;
        *length = 2;
        return SCARD_S_SUCCESS;
    },
    [](SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, DWORD) -> LONG { return SCARD_S_SUCCESS; },
};

// A CT-API driver that answers 90 00 with result 0 to every command, ignoring the terminal number
// and both addresses.
class AnsweringCtapi : public Ctapi {
public:
    int8_t CT_data(uint16_t, uint8_t*, uint8_t*, uint16_t, const uint8_t*, uint16_t* length,
                   uint8_t* response) override {
        response[0] = 0x90;
        response[1] = 0x00;
        *length = 2;
        return 0;
    }
};

// PIN-bearing commands in several classes, and what the trace may show of each.
struct MaskCase {
    const char* command;
    const char* shown;
};
// Classes 00, 0C and 80 with instructions 20, 24 and 2C. The trace keeps class, instruction, P1,
// P2 and Lc, then shows the same eight '#' whether the data is 8 or 16 bytes long and whether a
// trailing byte follows.
const MaskCase PIN_COMMANDS[] = {
    {"00200081083938373635343332", "0020008108########"},
    {"0c20008108393837363534333200", "0c20008108########"},
    {"80200081083938373635343332", "8020008108########"},
    {"00240081103938373635343332393837363534333300", "0024008110########"},
    {"002c0081083938373635343332", "002c008108########"},
};
const char* const PIN_HEX = "3938373635343332";  // "98765432"

// Each command's line is looked for right after its own transfer, so a failure names that command;
// every traced command line ends with ".\n".
TEST(CardTrace, PcscTransferMasksPinCommandsAndShowsTheRestInFull) {
    CICC icc("Trace Reader", nullptr, &ANSWERING);
    // Gives the connection the handle that the trace prints as hCard: 0x4711.
    icc.update(0x4711, 1);
    for (const auto& c : PIN_COMMANDS) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(icc.doIO(hexBytes(c.command), answer), 0u);
        EXPECT_NE(traceSoFar().find(std::string("hCard: 0x4711, in: 0x") + c.shown + ".\n"), std::string::npos)
            << c.command;
    }
    std::vector<uint8_t> answer;
    // A command without a PIN instruction must still appear byte for byte.
    icc.doIO(hexBytes("00a4040c06d27600006601"), answer);
    const std::string text = traceSoFar();
    EXPECT_NE(text.find("in: 0x00a4040c06d27600006601.\n"), std::string::npos);
    // The answer line carries the transfer result and the two bytes the fake wrote.
    EXPECT_NE(text.find("Result: 0x00, hCard: 0x4711, out: 0x63c2.\n"), std::string::npos);
    // Searched in the whole trace, so no other line may carry the PIN either, in hex or as digits.
    EXPECT_EQ(text.find(PIN_HEX), std::string::npos);
    EXPECT_EQ(text.find("98765432"), std::string::npos);
}

TEST(CardTrace, CtapiTransferMasksPinCommands) {
    AnsweringCtapi driver;
    // Terminal 3 with the addresses that the trace prints as sad 0x02 and dad 0x00.
    CICC icc(&driver, "CT Trace", 3, 2, 0);
    for (const auto& c : PIN_COMMANDS) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(icc.doIO(hexBytes(c.command), answer), 0u);
        EXPECT_NE(traceSoFar().find(std::string("ctn: 3, sad: 0x02, dad: 0x00, in: 0x") + c.shown + ".\n"),
                  std::string::npos)
            << c.command;
    }
    const std::string text = traceSoFar();
    // The CT-API answer line names the same terminal and addresses as the command line.
    EXPECT_NE(text.find("Result: 0x00, ctn: 3, sad: 0x02, dad: 0x00, out: 0x9000.\n"), std::string::npos);
    EXPECT_EQ(text.find(PIN_HEX), std::string::npos);
}

// A card answering PSO DECIPHER with a session key, and anything else with 01 02 03.
const char* const SESSION_KEY_HEX = "5e55104e4b6579d3c1a55e";
// The INS byte alone decides, whatever the class and parameters, and a command shorter than four
// bytes always gets the plain answer; the receive buffer must hold the 13 bytes of the key answer.
void answerBySecret(const BYTE* command, DWORD length, BYTE* receive, DWORD* received) {
    const Bytes answer = length >= 4 && command[1] == 0x2A ? hexBytes((std::string(SESSION_KEY_HEX) + "9000").c_str())
                                                          : hexBytes("0102039000");
    std::copy(answer.begin(), answer.end(), receive);
    *received = static_cast<DWORD>(answer.size());
}

const PcscCalls DECIPHERING{
    [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE* command, DWORD length, SCARD_IO_REQUEST*, BYTE* receive,
       DWORD* received) -> LONG {
        answerBySecret(command, length, receive, received);
        return SCARD_S_SUCCESS;
    },
    [](SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE) -> LONG { return SCARD_S_SUCCESS; },
    [](SCARDHANDLE, DWORD) -> LONG { return SCARD_S_SUCCESS; },
};

// Reuses answerBySecret through a DWORD, then narrows the count into the driver's 16-bit response
// length.
class DecipheringCtapi : public Ctapi {
public:
    int8_t CT_data(uint16_t, uint8_t*, uint8_t*, uint16_t length, const uint8_t* command, uint16_t* responseLength,
                   uint8_t* response) override {
        DWORD received = 0;
        answerBySecret(command, length, response, &received);
        *responseLength = static_cast<uint16_t>(received);
        return 0;
    }
};

// The answer to PSO DECIPHER is a session key or plaintext: at trace level 4 only its
// status word is written, whatever the class byte; other answers stay in full.
TEST(CardTrace, DecipherAnswersShowOnlyTheirStatusWord) {
    // Handle 0x4712 and terminal 4 keep these lines apart from those of the earlier tests in the
    // same trace file.
    CICC pcsc("Trace Reader", nullptr, &DECIPHERING);
    pcsc.update(0x4712, 1);
    DecipheringCtapi driver;
    CICC ctapi(&driver, "CT Trace", 4, 2, 0);
    // The same PSO DECIPHER bodies in classes 00, 0C and 80, each sent over both transports.
    for (const char* command : {"002a808604000102030400", "0c2a80860400010203", "802a808600000400010203"}) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(pcsc.doIO(hexBytes(command), answer), 0u);
        EXPECT_EQ(hexOf(answer), std::string(SESSION_KEY_HEX) + "9000");  // the caller gets it all
        answer.clear();
        // Only the CT-API result is checked here; its masked answer line is looked for below.
        EXPECT_EQ(ctapi.doIO(hexBytes(command), answer), 0u);
    }
    std::vector<uint8_t> answer;
    // INS 84 is not 2A, so this answer is traced in full.
    pcsc.doIO(hexBytes("0084000008"), answer);
    const std::string text = traceSoFar();
    // Everything before the status word is replaced by eight '#', here for the 11 key bytes.
    EXPECT_NE(text.find("Result: 0x00, hCard: 0x4712, out: 0x########9000.\n"), std::string::npos);
    EXPECT_NE(text.find("Result: 0x00, ctn: 4, sad: 0x02, dad: 0x00, out: 0x########9000.\n"), std::string::npos);
    EXPECT_NE(text.find("Result: 0x00, hCard: 0x4712, out: 0x0102039000.\n"), std::string::npos);
    EXPECT_EQ(text.find(SESSION_KEY_HEX), std::string::npos);
}

// A one-byte answer leaves no status word: perform returns 0x80010013, and the trace holds a
// failure line naming ScriptedLink::perform.
TEST(CardTrace, AnswerWithoutStatusWordIsTracedAsAFailure) {
    ScriptedLink link([](const Bytes&, uint32_t*) { return hexBytes("6a"); });
    CApdu apdu(0x00, 0xB0, 0x00, 0x00, 0);
    EXPECT_EQ(link.perform(apdu), 0x80010013u);
    EXPECT_NE(traceSoFar().find("***** class ScriptedLink::perform() at"), std::string::npos);
}

}  // namespace

// gtest takes its own flags first; the hive then gets LogLevel 0x80 and a card.log file in its
// folder under MACHINE_TRACE before any test runs, and hives outlives RUN_ALL_TESTS, so g_hives
// stays valid throughout.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHives hives;
    g_hives = &hives;
    hives.writeMachine(std::string(MACHINE_CLIENT) + "\n" + MACHINE_TRACE + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" +
                       hives.folder() + "/card.log\"\n");
    // The first trace write of the process, made only once the hive holds the trace settings.
    logText("card trace tests\n", 4, 0);
    return RUN_ALL_TESTS();
}
