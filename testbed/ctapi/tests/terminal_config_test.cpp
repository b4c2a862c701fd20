// The CT-API test driver: its configuration file and, through dlopen of the built
// driver, the CT-API calls a scanning program makes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "terminal_config.h"

namespace {

using ctapi_testbed::Behaviour;
using ctapi_testbed::TerminalConfig;

// One text covers each form: a comment, a CRLF line with trailing blanks, a blank line, hex data,
// both failing behaviours, and a tagged line with no data. Terminals come back in file order, so
// index 3 is port 9 and index 4 is port 5.
TEST(CtapiTerminalConfig, LinesGiveTerminalsWithTheirAnswers) {
    std::vector<TerminalConfig> terminals;
    std::string problem;
    ASSERT_TRUE(ctapi_testbed::parseTerminalConfig(
        "# two terminals\n1 tagged DESCT     kb  \r\n\n3 bare hex:4445AB\n4 init-fails\n9 data-fails\n5 tagged",
        &terminals, &problem))
        << problem;
    ASSERT_EQ(terminals.size(), 5u);
    EXPECT_EQ(terminals[0].port, 1);
    // Trailing blanks are part of the data; the line end is not.
    EXPECT_EQ(std::string(terminals[0].manufacturerData.begin(), terminals[0].manufacturerData.end()),
              "DESCT     kb  ");
    // Port 3's hex:4445AB decodes to three bytes, and bare adds only the status word.
    EXPECT_EQ(ctapi_testbed::manufacturerAnswer(terminals[1]), (std::vector<uint8_t>{0x44, 0x45, 0xAB, 0x90, 0x00}));
    EXPECT_EQ(terminals[2].behaviour, Behaviour::InitFails);
    EXPECT_EQ(terminals[3].behaviour, Behaviour::DataFails);
    // "5 tagged" has empty data, so its answer is the tag, length 0 and the status word.
    EXPECT_EQ(ctapi_testbed::manufacturerAnswer(terminals[4]), (std::vector<uint8_t>{0x46, 0x00, 0x90, 0x00}));
    const std::vector<uint8_t> tagged = ctapi_testbed::manufacturerAnswer(terminals[0]);
    EXPECT_EQ(tagged[0], 0x46);
    // DESCT, five blanks, kb and two blanks make 14 bytes, so the length byte is 14 and the answer
    // is 2 + 14 + 2 = 18 bytes.
    EXPECT_EQ(tagged[1], 14);
    EXPECT_EQ(tagged.size(), 2u + 14u + 2u);
}

TEST(CtapiTerminalConfig, BadLinesRefuseTheWholeFile) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"0 tagged X", "line 1: no port number from 1 to 65535 at the start"},
        {"65536 tagged X", "line 1: no port number from 1 to 65535 at the start"},
        {"1 tagged A\n\nx tagged B", "line 3: no port number from 1 to 65535 at the start"},
        {"1", "line 1: no behaviour after the port"},
        {"1 loud X", "line 1: the behaviour is none of tagged, bare, init-fails, data-fails"},
        {"1 init-fails now", "line 1: nothing may follow init-fails or data-fails"},
        {"1 bare hex:4", "line 1: hex: needs pairs of hex digits"},
        {"1 bare hex:4G", "line 1: hex: needs pairs of hex digits"},
        {"1 bare A\n1 bare B", "line 2: port 1 twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The vector starts with one element, so the size check below proves that a failed parse
        // leaves the caller's vector as it was.
        std::vector<TerminalConfig> terminals{TerminalConfig{}};
        std::string problem;
        EXPECT_FALSE(ctapi_testbed::parseTerminalConfig(c.text, &terminals, &problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(terminals.size(), 1u);
    }
    std::vector<TerminalConfig> terminals;
    std::string problem;
    // Exactly MAX_MANUFACTURER_DATA raw bytes parse, and one byte more is refused.
    const std::string longest = "1 bare " + std::string(ctapi_testbed::MAX_MANUFACTURER_DATA, 'x');
    EXPECT_TRUE(ctapi_testbed::parseTerminalConfig(longest, &terminals, &problem));
    EXPECT_FALSE(ctapi_testbed::parseTerminalConfig(longest + "x", &terminals, &problem));
}

// The built driver, loaded as a scanning program loads it.
class CtapiDriver : public ::testing::Test {
protected:
    using Init = int8_t (*)(uint16_t, uint16_t);
    using Data = int8_t (*)(uint16_t, uint8_t*, uint8_t*, uint16_t, uint8_t*, uint16_t*, uint8_t*);
    using Close = int8_t (*)(uint16_t);

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // literal.
        char folder[] = "/tmp/tesmar-ctapi-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        // Port 2 is tagged with the 15 bytes "DESCMSPRx3 rest" and port 3 fails in CT_data. Port 1
        // stays unconfigured.
        std::ofstream(m_folder + "/terminals") << "2 tagged DESCMSPRx3 rest\n3 data-fails\n";
        // The variable is set before the driver is loaded. The third argument 1 overwrites any
        // value already in the environment.
        setenv("TESMAR_CTAPI_CONFIG", (m_folder + "/terminals").c_str(), 1);
        // RTLD_NOW resolves every symbol at load time, so a driver with unresolved symbols fails
        // here and the dlerror text is shown.
        m_library = dlopen(TESMAR_CTAPI_TEST_DRIVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        init = reinterpret_cast<Init>(dlsym(m_library, "CT_init"));
        data = reinterpret_cast<Data>(dlsym(m_library, "CT_data"));
        close = reinterpret_cast<Close>(dlsym(m_library, "CT_close"));
        ASSERT_TRUE(init && data && close);
    }
    void TearDown() override {
        if (m_library != nullptr) dlclose(m_library);
        unsetenv("TESMAR_CTAPI_CONFIG");
        // The file is removed before the folder because removing a folder only succeeds once it is
        // empty.
        std::remove((m_folder + "/terminals").c_str());
        std::remove(m_folder.c_str());
    }
    // `length` goes in as the buffer size and comes back as the answer length, which is why the
    // test resets it before each call. The test passes 0 for `dad` only in the case commented as
    // having no cards.
    int8_t getStatus(uint16_t ctn, uint16_t* length, uint8_t* answer, uint8_t dad = 1) {
        uint8_t command[5] = {0x20, 0x13, 0x00, 0x46, 0x00};
        uint8_t sad = 2;
        return data(ctn, &dad, &sad, sizeof command, command, length, answer);
    }

    std::string m_folder;
    void* m_library = nullptr;
    Init init = nullptr;
    Data data = nullptr;
    Close close = nullptr;
};

// init binds terminal number 7 or 8 to a port, and every later call names the terminal number, not
// the port.
TEST_F(CtapiDriver, AnswersGetStatusOnConfiguredPortsOnly) {
    EXPECT_EQ(init(7, 1), -8);  // no terminal on port 1
    ASSERT_EQ(init(7, 2), 0);
    EXPECT_EQ(init(7, 2), -1);  // terminal number in use
    uint8_t answer[255];
    uint16_t length = sizeof answer;
    ASSERT_EQ(getStatus(7, &length, answer), 0);
    // 0x0F is 15, the length of "DESCMSPRx3 rest", so 18 bytes are expected plus the last one. The
    // final 0x00 is checked separately because a string literal would end at it.
    const std::string expected = std::string("\x46\x0F") + "DESCMSPRx3 rest" + "\x90";
    ASSERT_EQ(length, expected.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), length - 1), expected);
    EXPECT_EQ(answer[length - 1], 0x00);
    uint16_t shortBuffer = 5;
    // Five bytes cannot hold the 19-byte answer, so the call fails with -11.
    EXPECT_EQ(getStatus(7, &shortBuffer, answer), -11);
    length = sizeof answer;
    EXPECT_EQ(getStatus(7, &length, answer, 0), -1);  // no cards yet
    EXPECT_EQ(close(7), 0);
    // A second close of the same number fails, and so does any later call on it.
    EXPECT_EQ(close(7), -1);
    length = sizeof answer;
    EXPECT_EQ(getStatus(7, &length, answer), -1);

    // Port 3 opens normally; data-fails shows only in CT_data, which returns -10.
    ASSERT_EQ(init(8, 3), 0);
    length = sizeof answer;
    EXPECT_EQ(getStatus(8, &length, answer), -10);
    EXPECT_EQ(close(8), 0);
}

}  // namespace
