// The commands one C_Sign sends to the card, counted in the test bed's APDU log: the
// built module (dlopen) signs through a real pcscd with a CardOS card in a virtual
// reader, with the card-PIN key after C_Login and with the signature key and its
// PIN dialog. Each signature must cost the card's minimum: the application SELECT, the
// PIN verification where the key needs one, MSE SET where the card needs one, and the
// signature command, after the module's check that the card is still the token's card.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "temp_hives.h"

namespace {

namespace d = cardsim::dialect;

// The commands of the APDU log (the "> " lines, in hexadecimal) from `offset` on.
std::vector<std::string> commandsFrom(const std::string& log, size_t offset) {
    std::vector<std::string> commands;
    std::istringstream lines(log.substr(std::min(offset, log.size())));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("> ", 0) == 0) commands.push_back(line.substr(2));
    }
    return commands;
}

std::string joined(const std::vector<std::string>& commands) {
    std::string text;
    for (const auto& c : commands) text += "\n  " + c;
    return text;
}

struct Case {
    const char* what;
    const char* card;        // card type of the test bed
    const char* keyLabel;    // the private key that signs
    std::string loginPin;    // C_Login before the signatures; empty: none
    std::string dialogPin;   // typed into the PIN dialog of every signature; empty: none
    std::vector<uint8_t> data;
    // The commands of one C_Sign, each given by the start of its hexadecimal form.
    std::vector<std::string> expected;
};

std::vector<uint8_t> sha256DigestInfo() {
    std::vector<uint8_t> data = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    for (uint8_t i = 0; i < 32; ++i) data.push_back(static_cast<uint8_t>(0x40 + i));
    return data;
}

// The identity check before every card operation: the CardOS card answers GET DATA with
// its chip serial.
const char* const COS_IDENTITY = "00CA0181";
const char* const SELECT_GEWSIG = "00A4040C07D0400000220002";
const char* const SELECT_SICSIG = "00A4040C07D0400000220001";

class SignApduCount : public ::testing::TestWithParam<Case> {};

TEST_P(SignApduCount, EverySignatureSendsTheCardsMinimum) {
    const Case& c = GetParam();
    LiveTestbed bed(1);
    TempHives hives;
    hives.writeMachine(std::string(MACHINE_CLIENT) +
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                       "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n");
    hives.writeUser(std::string(USER_CLIENT) + "\"Store\"=\"No\"\n\"SigCert\"=\"Yes\"\n");
    bed.insert(0, c.card);
    std::string script;
    for (int i = 0; i < 3 && !c.dialogPin.empty(); ++i) script += "dialog 106\ntype 1010 " + c.dialogPin + "\npress 1\n";
    const std::string scriptPath = hives.folder() + "/dialog.script";
    std::ofstream(scriptPath) << script;
    setenv("TESMAR_DIALOG_SCRIPT", scriptPath.c_str(), 1);
    setenv("APPDATA", hives.folder().c_str(), 1);

    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    std::string label = c.keyLabel;
    CK_ATTRIBUTE wanted{CKA_LABEL, label.data(), label.size()};
    ASSERT_EQ(p11->C_FindObjectsInit(session, &wanted, 1), CKR_OK);
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(p11->C_FindObjects(session, &key, 1, &found), CKR_OK);
    ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(found, 1u);
    if (!c.loginPin.empty()) {
        std::string pin = c.loginPin;
        ASSERT_EQ(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    }

    const CK_MECHANISM_TYPE type = c.data.size() == 32 ? CKM_ECDSA : CKM_RSA_PKCS;
    // The same cost for the first signature and for the next one in the same state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CK_MECHANISM mechanism{type, nullptr, 0};
        ASSERT_EQ(p11->C_SignInit(session, &mechanism, key), CKR_OK);
        const size_t before = bed.apduLog().size();
        std::vector<uint8_t> data = c.data, signature(512);
        CK_ULONG length = signature.size();
        ASSERT_EQ(p11->C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
        const std::vector<std::string> sent = commandsFrom(bed.apduLog(), before);
        EXPECT_EQ(sent.size(), c.expected.size()) << "sent:" << joined(sent);
        for (size_t i = 0; i < std::min(sent.size(), c.expected.size()); ++i)
            EXPECT_EQ(sent[i].rfind(c.expected[i], 0), 0u) << "command " << i << " sent:" << joined(sent);
    }
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    unsetenv("TESMAR_DIALOG_SCRIPT");
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

const Case CASES[] = {
    {"CardOS card-PIN key after C_Login",
     "cardos",
     "SK.CH.EKEY",
     d::CARDOS_CARD_PIN_DIGITS,
     "",
     sha256DigestInfo(),
     {COS_IDENTITY, SELECT_GEWSIG, "002241B606840103950140", "002A9E9A33"}},
    {"CardOS signature key, PIN typed per signature",
     "cardos",
     "SK.CH.SIG",
     "",
     d::CARDOS_SIGNATURE_PIN_DIGITS,
     std::vector<uint8_t>(32, 0x5A),
     {COS_IDENTITY, SELECT_SICSIG, "00200081", "002A9E9A20"}},
};

INSTANTIATE_TEST_SUITE_P(Cards, SignApduCount, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

}  // namespace
