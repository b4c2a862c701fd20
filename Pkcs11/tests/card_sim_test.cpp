// The card layer against the card simulator through the in-process link: real file trees,
// PINs, keys and injected faults, with every command going through CICC_base::perform.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cctype>

#include "card/capdu.h"
#include "card/scard.h"
#include "card_test_links.h"
#include "cardsim/card_simulator.h"
#include "cardsim/generic_profile.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"

namespace {

namespace g = cardsim::generic;

// The card class part CSCard leaves open, with a plain ISO VERIFY.
class SimCard : public CSCard {
public:
    using CSCard::CSCard;
    CardResult signInit(uint32_t, uint32_t) override { return CARD_OK; }
    CardResult unblockPIN(const PinDescriptor&, const CBuffer&, uint8_t, const std::string&) override {
        return CARD_E_BAD_ARGUMENT;
    }
    // Builds VERIFY (CLA 00, INS 20, P1 00) with the PIN descriptor's reference as P2 and the raw
    // PIN characters as data, then sends it through command(), so the answer's status comes back
    // as a CardResult.
    CardResult verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t) override {
        CApdu apdu(0x00, 0x20, 0x00, pin.reference());
        apdu.withData(reinterpret_cast<const uint8_t*>(value.data()), value.size());
        return command(apdu);
    }
    // Routes verification through verifyPIN with 0xFF as its last argument, so the PIN that the
    // card layer obtains reaches the simulator as a plain VERIFY.
    CardResult performVerification(const PinDescriptor& pin, const std::string& value) override {
        return verifyPIN(pin, value, 0xFF);
    }
    CardResult changeReferenceData(const PinDescriptor&, const std::string&, const std::string&, uint8_t,
                                   bool) override {
        return CARD_E_BAD_ARGUMENT;
    }
};

// Splits the identifier big-endian into the two FID bytes; for example, 0x5032 becomes {0x50,
// 0x32}.
CFID fid(uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}
CAID appAid() { return CAID(g::AID.data(), g::AID.size()); }
// A descriptor of kind 2 whose reference keeps the generic profile's card PIN in its low byte,
// with every higher bit set.
PinDescriptor cardPin() {
    PinDescriptor pin;
    pin[PinDescriptor::Kind] = 2;
    pin[PinDescriptor::Reference] = 0xFFFFFF00u | g::CARD_PIN;
    return pin;
}

class SimulatedCard : public testing::Test {
protected:
    // Members are built in declaration order: sim first, because link and reader are constructed
    // from it, and card last, because it takes their addresses. The reader's PIN is "1234" and the
    // card is given the simulator's own ATR.
    SimulatedCard() : sim(cardsim::genericProfile(cardsim::TestPki::shared())), link(sim), reader(sim) {
        reader.pin = "1234";
        card.setATR(CBuffer(sim.atr()));
    }
    // Lowercases every logged command so that prefix checks against lowercase hex strings do not
    // depend on the case the log uses.
    std::vector<std::string> sentCommands() const {
        std::vector<std::string> out;
        for (const auto& e : sim.log()) {
            std::string command = e.command;
            for (char& ch : command) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            out.push_back(command);
        }
        return out;
    }

    cardsim::CardSimulator sim;
    CInprocLink link;
    CInprocReader reader;
    SimCard card{&link, &reader, 1};
};

TEST_F(SimulatedCard, ReadsWholeFilesInChunks) {
    const auto& pki = cardsim::TestPki::shared();
    struct Case {
        uint16_t id;
        const Bytes& content;
    } cases[] = {{g::EF_SIGNATURE_CERT, pki.signatureCertificate},
                 {g::EF_ENCRYPTION_CERT, pki.encryptionCertificate},
                 {g::EF_CA_CERT, pki.caCertificate}};
    for (const auto& c : cases) {
        sim.clearLog();
        CBuffer out;
        // readFile selects the application and the file itself and returns the number of bytes
        // read.
        EXPECT_EQ(card.readFile(appAid(), fid(c.id), out), static_cast<int32_t>(c.content.size()));
        EXPECT_EQ(out.bytes(), c.content);
        size_t reads = 0;
        // rfind with position 0 is a prefix test, so this counts only READ BINARY commands.
        for (const auto& command : sentCommands()) reads += command.rfind("00b0", 0) == 0;
        // Ceiling division by the 128-byte chunk; for example, a 300-byte certificate needs (300 +
        // 127) / 128 = 3 reads.
        EXPECT_EQ(reads, (c.content.size() + 127) / 128);
    }
    // Each readFile closes the handle it opened, so no handle stays open after the loop.
    EXPECT_EQ(card.openFileCount(), 0u);
}

TEST_F(SimulatedCard, WritesAcrossTheChunkBoundaryAndReadsBack) {
    ASSERT_EQ(card.changeDirectory(appAid()), CARD_OK);
    const int32_t h = card.open(fid(g::EF_ENCRYPTION_CERT));
    ASSERT_GE(h, 0);
    Bytes data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(255 - i);
    // Starting at offset 100 makes the 200 bytes cross a 128-byte chunk, so the write must split.
    ASSERT_EQ(card.seek(h, 100), CARD_OK);
    sim.clearLog();
    EXPECT_EQ(card.write(h, CBuffer(data)), 200);
    const auto commands = sentCommands();
    // Only the second and third commands are checked: two UPDATE BINARY commands. The first, at
    // offset 0x64 = 100, carries 0x80 = 128 bytes. The second, at offset 0xE4 = 228, carries 0x48
    // = 72 bytes. Together they make 200.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].substr(0, 10), "00d6006480");
    EXPECT_EQ(commands[2].substr(0, 10), "00d600e448");
    // Reads the simulator's file directly, so the check does not depend on the card layer's read
    // path.
    const Bytes stored = sim.fileContent({g::DF_APPLICATION, g::EF_ENCRYPTION_CERT});
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin() + 100));
    ASSERT_EQ(card.seek(h, 100), CARD_OK);
    CBuffer back;
    EXPECT_EQ(card.read(h, back, 200), 200);
    EXPECT_EQ(back.bytes(), data);
}

TEST_F(SimulatedCard, AProtectedFileOpensAfterTheCardPin) {
    CBuffer out;
    // Before any PIN is verified, the protected file cannot be read; the status is returned as a
    // card result.
    EXPECT_EQ(static_cast<CardResult>(card.readFile(appAid(), fid(g::EF_PROTECTED), out)), 0x80016982u);
    // A wrong PIN is refused, and the card state is not changed for the later read.
    EXPECT_EQ(card.verifyPIN(cardPin(), "9999", 0xFF), 0x800163C2u);
    EXPECT_EQ(card.verifyPIN(cardPin(), "1234", 0xFF), CARD_OK);
    // After the right PIN, the protected file's 16 bytes are read.
    EXPECT_EQ(card.readFile(appAid(), fid(g::EF_PROTECTED), out), 16);
    // The simulator's log never holds the PIN.
    for (const auto& command : sentCommands()) EXPECT_EQ(command.find("31323334"), std::string::npos) << command;
}

// EF_DIR holds records, so read, seek and write on its handle all fail with CARD_E_FILE_TYPE, even
// though open succeeds.
TEST_F(SimulatedCard, RecordFilesOfTheFixedKindAreRefused) {
    const int32_t h = card.open(fid(g::EF_DIR));
    ASSERT_GE(h, 0);
    CBuffer out;
    EXPECT_EQ(static_cast<CardResult>(card.read(h, out, 0)), CARD_E_FILE_TYPE);
    EXPECT_EQ(card.seek(h, 1), CARD_E_FILE_TYPE);
    EXPECT_EQ(static_cast<CardResult>(card.write(h, CBuffer(hexBytes("00")))), CARD_E_FILE_TYPE);
    // The FCI of a DF names type 38: it opens as a file of unknown type, which no
    // operation accepts.
    const int32_t df = card.open(fid(g::DF_APPLICATION));
    ASSERT_GE(df, 0);
    EXPECT_EQ(static_cast<CardResult>(card.read(df, out, 0)), CARD_E_FILE_TYPE);
}

TEST_F(SimulatedCard, DecipherWithTheCardKeyAfterAskingForThePin) {
    const auto& pki = cardsim::TestPki::shared();
    const Bytes secret = hexBytes("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    // Encrypts a 32-byte secret with the public part of the card's decipher key using PKCS#1 v1.5
    // padding. The 512-byte buffer is then cut to the length OpenSSL reports.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pki.encryptionKey.get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    Bytes cryptogram(512);
    size_t length = cryptogram.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cryptogram.data(), &length, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    cryptogram.resize(length);

    ASSERT_EQ(card.changeDirectory(appAid()), CARD_OK);
    // With no login state, decryptInit asks the reader for the PIN exactly once.
    EXPECT_EQ(card.decryptInit(cardPin(), g::DECIPHER_KEY, g::ALG_RSA_DECIPHER), CARD_OK);
    EXPECT_EQ(reader.pinRequests, 1);
    CBuffer plain;
    // In the last command, 0x000101 = 257 is the extended Lc.
    EXPECT_EQ(card.decrypt(CBuffer(cryptogram), plain), CARD_OK);
    EXPECT_EQ(plain.bytes(), secret);
    // 256 bytes plus the padding indicator went in the extended form.
    EXPECT_EQ(sentCommands().back().substr(0, 14), "002a8086000101");

    // Logged in: no second PIN request.
    card.setLoginState(g::CARD_PIN, appAid(), CFID());
    // Because setLoginState recorded the card PIN for this application, decryptInit skips the
    // reader, and pinRequests stays at 1.
    EXPECT_EQ(card.decryptInit(cardPin(), g::DECIPHER_KEY, g::ALG_RSA_DECIPHER), CARD_OK);
    EXPECT_EQ(reader.pinRequests, 1);
}

TEST_F(SimulatedCard, ResetAttributeResetsTheCardAndGivesTheAtr) {
    ASSERT_EQ(card.verifyPIN(cardPin(), "1234", 0xFF), CARD_OK);
    ASSERT_TRUE(sim.pinVerified(g::CARD_PIN));
    uint8_t atr[64];
    uint32_t length = sizeof(atr);
    // The "Reset" attribute resets the simulator, which drops the verified PIN, and copies the ATR
    // out, with length set to its size.
    EXPECT_EQ(card.getAttribute("Reset", atr, &length), CARD_OK);
    EXPECT_FALSE(sim.pinVerified(g::CARD_PIN));
    EXPECT_EQ(Bytes(atr, atr + length), sim.atr());
    sim.remove();
    // With the card removed, the same attribute returns SCARD_W_REMOVED_CARD as the card result.
    EXPECT_EQ(card.getAttribute("Reset", atr, &length), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
}

TEST_F(SimulatedCard, ChallengeAndRemovedCard) {
    CBuffer challenge;
    // With no length given, GET CHALLENGE is sent with Le 00 and the answer is 256 bytes.
    EXPECT_EQ(card.getChallenge(challenge), CARD_OK);
    EXPECT_EQ(challenge.size(), 256u);  // Le 00
    sim.remove();
    // On a removed card, the call fails and leaves the output buffer empty.
    EXPECT_EQ(card.getChallenge(challenge), 0x80030069u);
    EXPECT_TRUE(challenge.empty());
}

// Every malformed answer the simulator can produce gives a defined card result.
TEST_F(SimulatedCard, InjectedFaultsGiveDefinedResults) {
    using K = cardsim::FaultKind;
    // The value 1 works as a wildcard: check() accepts any result except CARD_OK. No exact
    // expectation in the table may equal 1.
    const CardResult ANY_ERROR = 1;  // some error result; the exact value depends on the bytes cut off
    struct Case {
        const char* name;
        K kind;
        size_t amount;
        CardResult challenge;  // GET CHALLENGE
        CardResult open;       // open of the signature certificate (FCI answer)
        CardResult read;       // read of that file (first READ BINARY hit)
    } cases[] = {
        {"transmitError", K::TransmitError, 0, 0x8003002Fu, 0x8003002Fu, 0x8003002Fu},
        {"removedDuring", K::RemovedDuring, 0, 0x80030069u, 0x80030069u, 0x80030069u},
        {"oneByte", K::OneByteAnswer, 0, 0x80030013u, 0x80030013u, 0x80030013u},
        {"truncatedAll", K::TruncatedAnswer, 10000, 0x80030013u, 0x80030013u, 0x80030013u},
        {"truncatedOne", K::TruncatedAnswer, 1, ANY_ERROR, ANY_ERROR, ANY_ERROR},
        // The FCI with a wrong template falls back to the FCP.
        {"wrongTemplate", K::WrongTemplateTag, 0, CARD_OK, CARD_OK, CARD_OK},
        {"oversizedLength", K::OversizedLength, 0, CARD_OK, CARD_OK, CARD_OK},
        {"slowAnswer", K::SlowAnswer, 0, CARD_OK, CARD_OK, CARD_OK},
    };
    // Each case first reinserts the card, clears faults and login state, and selects the
    // application again, so one fault cannot carry into the next case.
    for (const auto& c : cases) {
        sim.insert();
        sim.clearFaults();
        card.clearLoginState();
        ASSERT_EQ(card.changeDirectory(appAid()), CARD_OK) << c.name;

        cardsim::Fault fault;
        fault.kind = c.kind;
        fault.amount = c.amount;
        // Only SlowAnswer gets a delay, 20 ms, and it is still expected to succeed.
        fault.delay = std::chrono::milliseconds(c.kind == K::SlowAnswer ? 20 : 0);
        auto check = [&](CardResult got, CardResult want, const char* op) {
            if (want == ANY_ERROR) {
                EXPECT_NE(got, CARD_OK) << c.name << " " << op;
            } else {
                EXPECT_EQ(got, want) << c.name << " " << op;
            }
        };

        CBuffer out;
        // The fault is armed after the directory change, so it hits GET CHALLENGE.
        sim.injectFault(fault);
        check(card.getChallenge(out), c.challenge, "challenge");

        sim.insert();
        sim.clearFaults();
        card.changeDirectory(appAid());
        sim.injectFault(fault);
        const int32_t h = card.open(fid(g::EF_SIGNATURE_CERT));
        // A negative handle is the error itself, cast to a CardResult. A handle that opened is
        // closed so that it does not stay open.
        check(h < 0 ? static_cast<CardResult>(h) : CARD_OK, c.open, "open");
        if (h >= 0) card.close(h);

        sim.insert();
        sim.clearFaults();
        card.changeDirectory(appAid());
        const int32_t h2 = card.open(fid(g::EF_SIGNATURE_CERT));
        ASSERT_GE(h2, 0) << c.name;
        fault.nth = 2;  // the SELECT before the read passes, the first READ BINARY is hit
        sim.injectFault(fault);
        // A length of 0 asks for the whole file from the current position.
        const int32_t n = card.read(h2, out, 0);
        check(n < 0 ? static_cast<CardResult>(n) : CARD_OK, c.read, "read");
        card.close(h2);
    }
}

}  // namespace
