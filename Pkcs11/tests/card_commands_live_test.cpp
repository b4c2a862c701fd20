// The commands one call sends to the card, counted in the test bed's APDU log: the built
// module (dlopen) works through a real pcscd with a CardOS card in a virtual reader.
// - C_Sign with the card-PIN key after C_Login and with the signature key and its PIN
//   dialog: the card's minimum (the application SELECT, the PIN verification where the
//   key needs one, MSE SET where the card needs one, the signature command), after the
//   module's check that the card is still the token's card.
// - C_SignUpdate: no command for any part; C_SignFinal sends what one signature sends.
// - One certificate read (C_GetAttributeValue CKA_VALUE): after the module's check that
//   the card is still the token's card, the file is selected once.
// - Building the token: each certificate is read once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The identity check before every card operation: the CardOS card answers GET DATA with
// its chip serial.
const char* const COS_IDENTITY = "00CA0181";
const char* const SELECT_GEWSIG = "00A4040C07D0400000220002";
const char* const SELECT_SICSIG = "00A4040C07D0400000220001";

std::string joined(const std::vector<std::string>& commands) {
    std::string text;
    for (const auto& c : commands) text += "\n  " + c;
    return text;
}

// Each command sent starts with the expected text, and there are as many as expected.
void expectCommands(const std::vector<std::string>& sent, const std::vector<std::string>& expected) {
    EXPECT_EQ(sent.size(), expected.size()) << "sent:" << joined(sent);
    for (size_t i = 0; i < std::min(sent.size(), expected.size()); ++i)
        EXPECT_EQ(sent[i].rfind(expected[i], 0), 0u) << "command " << i << " sent:" << joined(sent);
}

// pcscd with one virtual reader and a card of `cardType`, the module loaded and
// initialised with a session on the card; the PIN dialogs typed by a script of `dialogPin`.
class CommandRig {
public:
    explicit CommandRig(const std::string& dialogPin = "", const char* cardType = "cardos") : m_bed(1) {
        m_hives.writeMachine(std::string(MACHINE_CLIENT) +
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n");
        m_hives.writeUser(std::string(USER_CLIENT) + "\"Store\"=\"No\"\n\"SigCert\"=\"Yes\"\n");
        m_bed.insert(0, cardType);
        std::string script;
        for (int i = 0; i < 3 && !dialogPin.empty(); ++i) script += "dialog 106\ntype 1010 " + dialogPin + "\npress 1\n";
        const std::string scriptPath = m_hives.folder() + "/dialog.script";
        std::ofstream(scriptPath) << script;
        setenv("TESMAR_DIALOG_SCRIPT", scriptPath.c_str(), 1);
        setenv("APPDATA", m_hives.folder().c_str(), 1);
        if (m_p11->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
        if (m_p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session) != CKR_OK)
            throw std::runtime_error("C_OpenSession failed");
    }
    ~CommandRig() {
        m_p11->C_Finalize(nullptr);
        unsetenv("TESMAR_DIALOG_SCRIPT");
    }

    CK_FUNCTION_LIST_PTR operator->() const { return m_p11.list(); }
    CK_SESSION_HANDLE session() const { return m_session; }

    CK_OBJECT_HANDLE object(const std::string& label) {
        std::string copy = label;
        CK_ATTRIBUTE wanted{CKA_LABEL, copy.data(), copy.size()};
        CK_OBJECT_HANDLE found[2] = {};
        CK_ULONG count = 0;
        EXPECT_EQ(m_p11->C_FindObjectsInit(m_session, &wanted, 1), CKR_OK);
        EXPECT_EQ(m_p11->C_FindObjects(m_session, found, 2, &count), CKR_OK);
        EXPECT_EQ(m_p11->C_FindObjectsFinal(m_session), CKR_OK);
        return count == 1 ? found[0] : 0;
    }
    // Marks the end of the APDU log: commandsSinceMark gives what came after.
    void mark() { m_mark = m_bed.apduLog().size(); }
    std::vector<std::string> commandsSinceMark() const {
        std::vector<std::string> commands;
        std::istringstream lines(m_bed.apduLog().substr(m_mark));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("> ", 0) == 0) commands.push_back(line.substr(2));
        }
        return commands;
    }

private:
    LiveTestbed m_bed;
    TempHives m_hives;
    LoadedModule m_p11;
    CK_SESSION_HANDLE m_session = 0;
    size_t m_mark = 0;
};

std::vector<uint8_t> sha256DigestInfo() {
    std::vector<uint8_t> data = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    for (uint8_t i = 0; i < 32; ++i) data.push_back(static_cast<uint8_t>(0x40 + i));
    return data;
}

struct SignCase {
    const char* what;
    const char* cardType;
    const char* keyLabel;    // the private key that signs
    std::string loginPin;    // C_Login before the signatures; empty: none
    std::string dialogPin;   // typed into the PIN dialog of every signature; empty: none
    std::vector<uint8_t> data;
    // The commands of one C_Sign, each given by the start of its hexadecimal form.
    std::vector<std::string> expected;
};
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.what; }

class SignCommands : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignCommands, EverySignatureSendsTheCardsMinimum) {
    const SignCase& c = GetParam();
    CommandRig p11(c.dialogPin, c.cardType);
    const CK_OBJECT_HANDLE key = p11.object(c.keyLabel);
    ASSERT_NE(key, 0u);
    if (!c.loginPin.empty()) {
        std::string pin = c.loginPin;
        ASSERT_EQ(p11->C_Login(p11.session(), CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                  CKR_OK);
    }
    const CK_MECHANISM_TYPE type = c.data.size() == 32 ? CKM_ECDSA : CKM_RSA_PKCS;
    // The same cost for the first signature and for the next one in the same state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CK_MECHANISM mechanism{type, nullptr, 0};
        ASSERT_EQ(p11->C_SignInit(p11.session(), &mechanism, key), CKR_OK);
        p11.mark();
        std::vector<uint8_t> data = c.data, signature(512);
        CK_ULONG length = signature.size();
        ASSERT_EQ(p11->C_Sign(p11.session(), data.data(), data.size(), signature.data(), &length), CKR_OK);
        expectCommands(p11.commandsSinceMark(), c.expected);
    }
}

const SignCase SIGN_CASES[] = {
    {"card-PIN key after C_Login",
     "cardos",
     "SK.CH.EKEY",
     d::CARDOS_CARD_PIN_DIGITS,
     "",
     sha256DigestInfo(),
     {COS_IDENTITY, SELECT_GEWSIG, "002241B606840103950140", "002A9E9A33"}},
    {"signature key, PIN typed per signature",
     "cardos",
     "SK.CH.SIG",
     "",
     d::CARDOS_SIGNATURE_PIN_DIGITS,
     std::vector<uint8_t>(32, 0x5A),
     {COS_IDENTITY, SELECT_SICSIG, "00200081", "002A9E9A20"}},
    // The ACOS-ID identity check reads the chip data below the MF and selects the
    // application the card was in again; that SELECT is the key's.
    {"ACOS-ID card-PIN key after C_Login",
     "acosid",
     "SK.CH.EKEY",
     d::ACOSID_CARD_PIN_DIGITS,
     "",
     sha256DigestInfo(),
     {"00A4000C023F00", "00A4000C022F02", "00B00000", SELECT_GEWSIG, "002241B6", "002A9E9A"}},
};

INSTANTIATE_TEST_SUITE_P(Cards, SignCommands, ::testing::ValuesIn(SIGN_CASES),
                         [](const ::testing::TestParamInfo<SignCase>& info) { return std::to_string(info.index); });

// C_SignUpdate hashes its part in software: no part sends a command, and C_SignFinal
// sends what C_Sign sends for one signature. Many parts take little time (a command per
// part would take a minute for the parts here). The module's verification checks the
// signature over the whole message.
TEST(SignCommands, PartsReachTheCardAtTheFinalCallOnly) {
    CommandRig p11;
    const CK_OBJECT_HANDLE key = p11.object("SK.CH.EKEY");
    const CK_OBJECT_HANDLE publicKey = p11.object("PK.CH.EKEY");
    ASSERT_NE(key, 0u);
    ASSERT_NE(publicKey, 0u);
    std::string pin = d::CARDOS_CARD_PIN_DIGITS;
    ASSERT_EQ(p11->C_Login(p11.session(), CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
              CKR_OK);
    CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_SignInit(p11.session(), &mechanism, key), CKR_OK);

    constexpr size_t PARTS = 20000, PART = 16;
    std::vector<uint8_t> message(PARTS * PART);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 31 + 7);
    p11.mark();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < PARTS; ++i)
        ASSERT_EQ(p11->C_SignUpdate(p11.session(), message.data() + i * PART, PART), CKR_OK) << "part " << i;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(p11.commandsSinceMark().empty()) << "sent:" << joined(p11.commandsSinceMark());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20) << "parts in software";

    std::vector<uint8_t> signature(256);
    CK_ULONG length = signature.size();
    ASSERT_EQ(p11->C_SignFinal(p11.session(), signature.data(), &length), CKR_OK);
    ASSERT_EQ(length, 256u);
    expectCommands(p11.commandsSinceMark(), {COS_IDENTITY, SELECT_GEWSIG, "002241B606840103950140", "002A9E9A23"});
    ASSERT_EQ(p11->C_VerifyInit(p11.session(), &mechanism, publicKey), CKR_OK);
    EXPECT_EQ(p11->C_Verify(p11.session(), message.data(), message.size(), signature.data(), length), CKR_OK);
}

// The encryption certificate (EF 2F01 of GewSig, about 670 bytes), read without the
// certificate cache: the identity check, SELECT of the application, SELECT of the file (its FCI), the DER
// header, then the rest in READ BINARY chunks of 128 bytes, inside one transaction in
// which nothing else selects: the file is not selected again before each read. Every
// read selects the application, also after a login with the (global) card PIN: where the
// previous call left the card is not trusted, another application may have moved it.
TEST(CertificateReadCommands, TheFileIsSelectedOnce) {
    CommandRig p11;
    const CK_OBJECT_HANDLE certificate = p11.object("C.CH.EKEY");
    ASSERT_NE(certificate, 0u);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            std::string pin = d::CARDOS_CARD_PIN_DIGITS;
            ASSERT_EQ(p11->C_Login(p11.session(), CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                      CKR_OK);
        }
        p11.mark();
        std::vector<uint8_t> value(4096);
        CK_ATTRIBUTE attribute{CKA_VALUE, value.data(), value.size()};
        ASSERT_EQ(p11->C_GetAttributeValue(p11.session(), certificate, &attribute, 1), CKR_OK);
        ASSERT_GT(attribute.ulValueLen, 600u);
        ASSERT_EQ(value[0], 0x30);
        // A value is handed out only from the card in the reader: its identity comes first.
        std::vector<std::string> expected = {COS_IDENTITY, SELECT_GEWSIG, "00A40000022F0100", "00B0000004"};
        for (size_t at = 4; at < attribute.ulValueLen; at += 128) {
            char read[32];
            std::snprintf(read, sizeof read, "00B0%04X%02X", static_cast<unsigned>(at),
                          static_cast<unsigned>(std::min<size_t>(128, attribute.ulValueLen - at)));
            expected.push_back(read);
        }
        expectCommands(p11.commandsSinceMark(), expected);
    }
}

// Building the token (C_Initialize and C_OpenSession with the card in the reader) reads
// each of the two certificates once, also without the certificate cache: the keys take
// their values from what was read.
TEST(TokenCommands, EachCertificateIsReadOnceWhenTheTokenIsBuilt) {
    CommandRig p11;
    const std::vector<std::string> sent = p11.commandsSinceMark();
    size_t signatureCertificate = 0, encryptionCertificate = 0, headers = 0;
    for (const auto& command : sent) {
        signatureCertificate += command == "00A4000002C00000";
        encryptionCertificate += command == "00A40000022F0100";
        headers += command == "00B0000004";
    }
    EXPECT_EQ(signatureCertificate, 1u) << "sent:" << joined(sent);
    EXPECT_EQ(encryptionCertificate, 1u) << "sent:" << joined(sent);
    EXPECT_EQ(headers, 2u) << "sent:" << joined(sent);
}

}  // namespace
