// CSCard against a scripted card: file handling, login bookkeeping, security commands,
// attributes, and the mapping of every failure to a card result.
#include <gtest/gtest.h>

#include <map>

#include "card/capdu.h"
#include "card/card_transaction.h"
#include "card/scard.h"
#include "card_test_links.h"

namespace {

// A few transparent EFs behind SELECT, READ BINARY and UPDATE BINARY. Reading past the
// end gives what is there with 6282, as ISO cards do.
struct MiniCard {
    struct File {
        Bytes fci;  // answer to SELECT with P2 00
        Bytes fcp;  // answer to SELECT with P2 04
        Bytes content;
    };
    std::map<std::string, File> files;
    std::string current;
    Bytes answer;  // fixed answer for every other command

    Bytes operator()(const Bytes& c, uint32_t*) {
        const uint8_t ins = c[1];
        if (ins == 0xA4 && c[2] != 0x04) {
            const std::string fid = hexOf(Bytes(c.begin() + 5, c.begin() + 7));
            if (fid == "3f00") return hexBytes("9000");
            auto it = files.find(fid);
            if (it == files.end()) return hexBytes("6a82");
            current = fid;
            Bytes out = c[3] == 0x00 ? it->second.fci : c[3] == 0x04 ? it->second.fcp : Bytes();
            if (c[3] != 0x0C && out.empty()) return hexBytes("6a86");
            out.push_back(0x90);
            out.push_back(0x00);
            return out;
        }
        if (ins == 0xA4) return hexBytes("9000");  // by AID
        Bytes& content = files.at(current).content;
        const size_t offset = (c[2] << 8) | c[3];
        if (ins == 0xB0) {
            const size_t le = c[4] == 0 ? 256 : c[4];
            const size_t end = std::min(content.size(), offset + le);
            Bytes out(content.begin() + std::min(offset, end), content.begin() + end);
            const bool short_ = end - std::min(offset, end) < le;
            out.push_back(short_ ? 0x62 : 0x90);
            out.push_back(short_ ? 0x82 : 0x00);
            return out;
        }
        if (ins == 0xD6) {
            const size_t lc = c[4];
            if (offset + lc > content.size()) return hexBytes("6282");
            std::copy(c.begin() + 5, c.begin() + 5 + lc, content.begin() + offset);
            return hexBytes("9000");
        }
        return answer;
    }
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

const uint8_t FID_C000[] = {0xC0, 0x00};
const uint8_t FID_C001[] = {0xC0, 0x01};
const uint8_t FID_C002[] = {0xC0, 0x02};

class SCardFiles : public testing::Test {
protected:
    void SetUp() override {
        mini.files["c000"] = {hexBytes("6f078201018002012c"), {}, pattern(300)};       // 300 bytes
        mini.files["c001"] = {hexBytes("6f03820101"), {}, pattern(150)};                // size unknown
        mini.files["c002"] = {hexBytes("6f048002012c"), hexBytes("62078201098002012c"), pattern(300)};  // FCP only
        mini.files["c003"] = {hexBytes("6f048002012c"), hexBytes("620582013883"), {}};  // a DF
    }
    MiniCard mini;
    ScriptedLink link{[this](const Bytes& c, uint32_t* io) { return mini(c, io); }};
    TestCard card{&link, nullptr, 1};
};

TEST_F(SCardFiles, OpenGivesHandlesFromZeroAndReusesTheHandleOfAnOpenFile) {
    EXPECT_EQ(card.open(CFID(FID_C000)), 0);
    EXPECT_EQ(card.open(CFID(FID_C000)), 0);
    EXPECT_EQ(link.sentHex(), (std::vector<std::string>{"00a4000002c00000"}));
    // FCI without type: the FCP is asked for.
    EXPECT_EQ(card.open(CFID(FID_C002)), 1);
    EXPECT_EQ(link.sentHex().back(), "00a4000402c00200");
    // Neither gives a type: refused, and no handle is used up.
    const uint8_t dfFid[] = {0xC0, 0x03};
    EXPECT_EQ(static_cast<CardResult>(card.open(CFID(dfFid))), CARD_E_FILE_TYPE);
    const uint8_t missing[] = {0xC0, 0x09};
    EXPECT_EQ(static_cast<CardResult>(card.open(CFID(missing))), 0x80016A82u);
    EXPECT_EQ(card.close(0), CARD_OK);
    EXPECT_EQ(card.close(0), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(card.open(CFID(FID_C001)), 2);
    EXPECT_EQ(card.openFileCount(), 2u);
}

TEST_F(SCardFiles, AWholeFileIsReadIn128ByteChunks) {
    const int32_t h = card.open(CFID(FID_C000));
    link.sent.clear();
    CBuffer out;
    EXPECT_EQ(card.read(h, out, 0), 300);
    EXPECT_EQ(out.bytes(), pattern(300));
    EXPECT_EQ(link.sentHex(),
              (std::vector<std::string>{"00a4000c02c000", "00b0000080", "00b0008080", "00b001002c"}));
    // A read that asks for more than is left is cut to the rest of the file.
    card.seek(h, 250);
    EXPECT_EQ(card.read(h, out, 200), 50);
    EXPECT_EQ(hexOf(link.sent.back()), "00b000fa32");
}

// Inside a transaction the file that was just opened or read is still selected: a read
// sends no SELECT. Any other command in between, and the end of the transaction, make
// the current EF unknown again.
TEST_F(SCardFiles, InATransactionTheFileJustOpenedOrReadIsNotSelectedAgain) {
    CBuffer out;
    card.BeginTransaction();
    const int32_t h = card.open(CFID(FID_C000));
    const int32_t other = card.open(CFID(FID_C001));
    EXPECT_EQ(card.read(other, out, 10), 10);  // the last SELECT was of C001
    EXPECT_EQ(card.read(h, out, 10), 10);
    EXPECT_EQ(card.read(h, out, 10), 10);
    mini.answer = hexBytes("01020304050607089000");
    CBuffer challenge;
    EXPECT_EQ(card.getChallenge(challenge), CARD_OK);
    EXPECT_EQ(card.read(h, out, 10), 10);
    card.EndTransaction();
    EXPECT_EQ(card.read(h, out, 10), 10);
    card.BeginTransaction();
    EXPECT_EQ(card.read(h, out, 10), 10);
    card.EndTransaction();
    EXPECT_EQ(link.sentHex(),
              (std::vector<std::string>{"00a4000002c00000", "00a4000002c00100", "00b000000a",  // open, open, read C001
                                        "00a4000c02c000", "00b000000a", "00b0000a0a",         // C000 again
                                        "0084000000",                                         // another command
                                        "00a4000c02c000", "00b000140a",                       // selected again
                                        "00a4000c02c000", "00b0001e0a",                       // no transaction
                                        "00a4000c02c000", "00b000280a"}));                    // a new one
    const Bytes content = pattern(300);
    EXPECT_EQ(out.bytes(), Bytes(content.begin() + 40, content.begin() + 50));
}

TEST_F(SCardFiles, EndOfFileStopsReadingUntilSeek) {
    const int32_t h = card.open(CFID(FID_C001));
    CBuffer out;
    EXPECT_EQ(card.read(h, out, 200), 150);  // 128 + 22 with 6282
    EXPECT_EQ(out.bytes(), pattern(150));
    const size_t sent = link.sent.size();
    EXPECT_EQ(static_cast<CardResult>(card.read(h, out, 10)), CARD_E_END_OF_FILE);
    EXPECT_EQ(static_cast<CardResult>(card.write(h, CBuffer(pattern(3)))), CARD_E_END_OF_FILE);
    EXPECT_EQ(link.sent.size(), sent);
    EXPECT_EQ(card.seek(h, 0), CARD_OK);
    EXPECT_EQ(card.read(h, out, 10), 10);
    // Offsets need 15 bits: with bit 8 of P1 set the card would read a short file identifier.
    EXPECT_EQ(card.seek(h, 0x8000), CARD_OK);
    EXPECT_EQ(static_cast<CardResult>(card.read(h, out, 1)), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(static_cast<CardResult>(card.write(h, CBuffer(pattern(1)))), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(link.sent.back()[1], 0xA4);  // nothing but the SELECT went out
    EXPECT_EQ(card.seek(99, 0), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(static_cast<CardResult>(card.read(99, out, 1)), CARD_E_BAD_ARGUMENT);
}

TEST_F(SCardFiles, WritesGoIn128ByteChunksFromThePosition) {
    const int32_t h = card.open(CFID(FID_C000));
    card.seek(h, 10);
    link.sent.clear();
    const Bytes data(290, 0xAB);
    EXPECT_EQ(card.write(h, CBuffer(data)), 290);
    std::vector<std::string> heads;
    for (const auto& c : link.sent) heads.push_back(hexOf(Bytes(c.begin(), c.begin() + 5)));
    EXPECT_EQ(heads, (std::vector<std::string>{"00a4000c02", "00d6000a80", "00d6008a80", "00d6010a22"}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mini.files["c000"].content.begin() + 10));
    // Beyond the end: 6282 stops the write and sets the end-of-file flag.
    card.seek(h, 290);
    EXPECT_EQ(card.write(h, CBuffer(data)), 128);  // the refused chunk counts, as the card reported end of file
    CBuffer out;
    EXPECT_EQ(static_cast<CardResult>(card.read(h, out, 1)), CARD_E_END_OF_FILE);
}

TEST_F(SCardFiles, ReadFileReadsTheWholeFileAndClosesIt) {
    CBuffer out;
    const Bytes aid = hexBytes("a000000001");
    EXPECT_EQ(card.readFile(CAID(aid.data(), aid.size()), CFID(FID_C002), out), 300);
    EXPECT_EQ(out.bytes(), pattern(300));
    EXPECT_EQ(card.openFileCount(), 0u);
    EXPECT_EQ(link.sentHex().front(), "00a4040c05a000000001");
}

TEST_F(SCardFiles, TheEfSelectP1DependsOnTheCardType) {
    TestCard type6(&link, nullptr, 6);
    EXPECT_EQ(type6.changeEF(CFID(FID_C000)), CARD_OK);
    EXPECT_EQ(hexOf(link.sent.back()), "00a4020c02c000");
}

// Answers that do not fit the request: a READ BINARY answered 9000 without data ends the
// read (it would never advance), and surplus bytes are not taken.
TEST(SCardReads, OddAnswersEndOrTrimTheRead) {
    struct Case {
        const char* name;
        const char* readAnswer;
        int32_t result;
        size_t commands;  // SELECT included
    } cases[] = {
        {"emptyOk", "9000", 0, 2},
        {"surplus", "0102030405069000", 4, 2},
    };
    for (const auto& c : cases) {
        ScriptedLink link([&](const Bytes& command, uint32_t*) {
            if (command[1] == 0xA4) return hexBytes("6f03820101" "9000");
            return hexBytes(c.readAnswer);
        });
        TestCard card(&link, nullptr, 1);
        const int32_t h = card.open(CFID(FID_C000));
        link.sent.clear();
        CBuffer out;
        EXPECT_EQ(card.read(h, out, 4), c.result) << c.name;
        EXPECT_EQ(out.size(), static_cast<size_t>(c.result)) << c.name;
        EXPECT_EQ(link.sent.size(), c.commands) << c.name;
    }
}

TEST(SCardReads, RecordFilesReadTheRecordAtThePosition) {
    ScriptedLink link([](const Bytes& command, uint32_t*) {
        if (command[1] == 0xA4) return hexBytes("6f03820105" "9000");
        return command[2] == 2 ? hexBytes("aabb6282") : hexBytes("ccdd9000");
    });
    TestCard card(&link, nullptr, 1);
    const int32_t h = card.open(CFID(FID_C000));
    CBuffer out;
    card.seek(h, 1);
    EXPECT_EQ(card.read(h, out, 0x04), 2);
    EXPECT_EQ(out.toHex(), "ccdd");
    EXPECT_EQ(hexOf(link.sent.back()), "00b2010400");
    card.seek(h, 2);
    EXPECT_EQ(card.read(h, out, 0x04), 2);
    EXPECT_EQ(static_cast<CardResult>(card.read(h, out, 0x04)), CARD_E_END_OF_FILE);
    card.seek(h, 256);
    EXPECT_EQ(static_cast<CardResult>(card.read(h, out, 0x04)), CARD_E_BAD_ARGUMENT);
}

// The login bookkeeping of changeDF and changeDirectory. The card first goes to `cardIn`
// (before any login; empty: its place is unknown), then the login is recorded, then the
// target is selected. The SELECT is skipped only when the card is logged in to the
// target and known to be there.
struct LoginCase {
    const char* name;
    const char* cardIn;    // DF (or AID) the card was selected to before, hex; "" unknown
    uint32_t state;
    const char* loggedIn;  // DF (or AID) of the login, hex
    const char* target;
    bool sent;
    uint32_t stateAfter;
};

const LoginCase DF_CASES[] = {
    {"notLoggedIn", "df01", 0, "df01", "df01", true, 0},
    {"sameDfIsSkipped", "df01", 0x81, "df01", "df01", false, 0x81},
    {"sameDfWhileTheCardIsElsewhereIsSelected", "df02", 0x81, "df01", "df01", true, 0x81},
    {"sameDfWhereaboutsUnknownIsSelected", "", 0x81, "df01", "df01", true, 0x81},
    {"otherDfLogsOut", "df01", 0x81, "df01", "df02", true, 0},
    {"loginWithoutDfStays", "df01", 0x81, "", "df02", true, 0x81},
};

CBuffer fromHex(const char* hex) {
    CBuffer b;
    b.fromHex(hex);
    return b;
}

TEST(SCardLogin, ChangeDfKeepsOrEndsTheLogin) {
    for (const auto& c : DF_CASES) {
        ScriptedLink link([](const Bytes&, uint32_t*) { return hexBytes("9000"); });
        TestCard card(&link, nullptr, 1);
        // What the card object knows of where the card is holds within one transaction.
        CardTransaction transaction(&card);
        if (*c.cardIn != '\0') {
            ASSERT_EQ(card.changeDF(CDFID(fromHex(c.cardIn))), CARD_OK) << c.name;
        }
        link.sent.clear();
        const CBuffer df = fromHex(c.loggedIn);
        card.setLoginState(c.state, CAID(), df.empty() ? CFID() : CFID(df));
        EXPECT_EQ(card.changeDF(CDFID(fromHex(c.target))), CARD_OK) << c.name;
        ASSERT_EQ(link.sent.size(), c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            EXPECT_EQ(hexOf(link.sent[0]), std::string("00a4000c02") + c.target) << c.name;
        }
        EXPECT_EQ(card.isLoggedin(), c.stateAfter) << c.name;
    }
}

const LoginCase AID_CASES[] = {
    {"notLoggedIn", "a0000001", 0, "a0000001", "a0000001", true, 0},
    {"sameAidIsSkipped", "a0000001", 0x81, "a0000001", "a0000001", false, 0x81},
    {"sameAidWhileTheCardIsElsewhereIsSelected", "a0000002", 0x81, "a0000001", "a0000001", true, 0x81},
    {"sameAidWhereaboutsUnknownIsSelected", "", 0x81, "a0000001", "a0000001", true, 0x81},
    {"otherAidLogsOut", "a0000001", 0x81, "a0000001", "a0000002", true, 0},
    {"loginWithoutAidStays", "a0000001", 0x81, "", "a0000002", true, 0x81},
    {"emptyAidIsSkipped", "a0000001", 0x81, "a0000001", "", false, 0x81},
};

TEST(SCardLogin, ChangeDirectoryKeepsOrEndsTheLogin) {
    for (const auto& c : AID_CASES) {
        ScriptedLink link([](const Bytes&, uint32_t*) { return hexBytes("9000"); });
        TestCard card(&link, nullptr, 1);
        // What the card object knows of where the card is holds within one transaction.
        CardTransaction transaction(&card);
        if (*c.cardIn != '\0') {
            ASSERT_EQ(card.changeDirectory(CAID(fromHex(c.cardIn))), CARD_OK) << c.name;
        }
        link.sent.clear();
        card.setLoginState(c.state, CAID(fromHex(c.loggedIn)), CFID());
        EXPECT_EQ(card.changeDirectory(CAID(fromHex(c.target))), CARD_OK) << c.name;
        ASSERT_EQ(link.sent.size(), c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            EXPECT_EQ(hexOf(link.sent[0]), "00a4040c04" + std::string(c.target)) << c.name;
        }
        EXPECT_EQ(card.isLoggedin(), c.stateAfter) << c.name;
    }
}

// A SELECT the card refuses leaves the card's place unknown: the next change to the
// logged-in DF is sent, not skipped.
TEST(SCardLogin, ARefusedSelectLeavesThePlaceUnknown) {
    Bytes reply = hexBytes("9000");
    ScriptedLink link([&reply](const Bytes&, uint32_t*) { return reply; });
    TestCard card(&link, nullptr, 1);
    // What the card object knows of where the card is holds within one transaction.
    CardTransaction transaction(&card);
    const CDFID df01(fromHex("df01"));
    ASSERT_EQ(card.changeDF(df01), CARD_OK);
    card.setLoginState(0x81, CAID(), CFID(fromHex("df01")));
    reply = hexBytes("6a82");
    EXPECT_EQ(card.changeDF(df01), CARD_OK);  // skipped: the card is there
    EXPECT_TRUE(link.sent.size() == 1u);
    card.setLoginState(0, CAID(), CFID());
    EXPECT_EQ(card.changeDF(CDFID(fromHex("df09"))), 0x80016a82u);
    reply = hexBytes("9000");
    card.setLoginState(0x81, CAID(), CFID(fromHex("df01")));
    link.sent.clear();
    EXPECT_EQ(card.changeDF(df01), CARD_OK);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST(SCardLogin, LoginStateRecordsApplicationAndFile) {
    ScriptedLink link([](const Bytes&, uint32_t*) { return hexBytes("9000"); });
    TestCard card(&link, nullptr, 1);
    // What the card object knows of where the card is holds within one transaction.
    CardTransaction transaction(&card);
    const Bytes aidBytes = hexBytes("a0000001");
    const CAID aid(aidBytes.data(), aidBytes.size());
    const CFID df(FID_C000);
    ASSERT_EQ(card.changeDirectory(aid), CARD_OK);
    card.setLoginState(0x81, aid, df);
    EXPECT_TRUE(card.isLoggedInTo(0x81, aid, df));
    EXPECT_FALSE(card.isLoggedInTo(0x82, aid, df));
    EXPECT_FALSE(card.isLoggedInTo(0x81, CAID(), df));
    EXPECT_FALSE(card.isLoggedInTo(0x81, aid, CFID(FID_C001)));
    card.setLoginState(0, CAID(), CFID());  // state 0 leaves application and file as they were
    EXPECT_FALSE(card.isLoggedInTo(0, aid, df));
    card.setLoginState(0x81, aid, df);
    card.clearLoginState();
    EXPECT_EQ(card.isLoggedin(), 0u);
    EXPECT_FALSE(card.isLoggedInTo(0x81, aid, df));
    // Logged in, but the card is no longer in the application: nothing is "already
    // selected", though the login itself stays.
    ASSERT_EQ(card.changeDirectory(aid), CARD_OK);
    card.setLoginState(0x81, aid, df);
    const Bytes otherBytes = hexBytes("a0000002");
    card.moveWithoutBookkeeping(CAID(otherBytes.data(), otherBytes.size()));
    EXPECT_FALSE(card.isLoggedInTo(0x81, aid, df));
    EXPECT_EQ(card.isLoggedin(), 0x81u);
}

// Outside the transaction in which it was selected, a place on the card is not trusted:
// another application may have selected elsewhere in between. The login stays.
TEST(SCardLogin, APlaceFromAnEarlierTransactionIsSelectedAgain) {
    ScriptedLink link([](const Bytes&, uint32_t*) { return hexBytes("9000"); });
    TestCard card(&link, nullptr, 1);
    const Bytes aidBytes = hexBytes("a0000001");
    const CAID aid(aidBytes.data(), aidBytes.size());
    {
        CardTransaction first(&card);
        ASSERT_EQ(card.changeDirectory(aid), CARD_OK);
        card.setLoginState(0x81, aid, CFID());
        EXPECT_EQ(card.changeDirectory(aid), CARD_OK);
        EXPECT_EQ(link.sent.size(), 1u) << "skipped within the transaction";
    }
    link.sent.clear();
    {
        CardTransaction second(&card);
        EXPECT_FALSE(card.isLoggedInTo(0x81, aid, CFID()));
        EXPECT_EQ(card.changeDirectory(aid), CARD_OK);
        EXPECT_EQ(link.sent.size(), 1u) << "selected again in the next transaction";
        EXPECT_EQ(card.isLoggedin(), 0x81u);
    }
    link.sent.clear();
    EXPECT_EQ(card.changeDirectory(aid), CARD_OK);
    EXPECT_EQ(link.sent.size(), 1u) << "outside any transaction nothing is skipped";
}

struct SecurityFixture : testing::Test {
    Bytes reply = hexBytes("9000");
    ScriptedLink link{[this](const Bytes&, uint32_t*) { return reply; }};
    FakeReader reader;
    TestCard card{&link, &reader, 1};
    PinDescriptor pin;
};

TEST_F(SecurityFixture, DecryptInitVerifiesThePinOnlyWhenNotLoggedIn) {
    struct Case {
        const char* name;
        bool loggedIn;
        bool pinPad;
        CardResult pinResult;
        int pinRequests;
        const char* verifiedWith;  // nullptr: no verification
        CardResult result;
    } cases[] = {
        {"softwarePin", false, false, CARD_OK, 1, "123456", CARD_OK},
        {"pinPad", false, true, CARD_OK, 0, "", CARD_OK},
        {"cancelled", false, false, CARD_E_CANCELLED, 1, nullptr, CARD_E_CANCELLED},
        {"loggedIn", true, false, CARD_OK, 0, nullptr, CARD_OK},
    };
    for (const auto& c : cases) {
        link.sent.clear();
        card.verifiedWith.clear();
        reader = FakeReader{};
        reader.pinPad = c.pinPad;
        reader.pinResult = c.pinResult;
        card.clearLoginState();
        if (c.loggedIn) card.setLoginState(0x81, CAID(), CFID());
        EXPECT_EQ(card.decryptInit(pin, 0x02, 0x05), c.result) << c.name;
        EXPECT_EQ(reader.pinRequests, c.pinRequests) << c.name;
        EXPECT_EQ(card.verifiedWith.size(), c.verifiedWith ? 1u : 0u) << c.name;
        if (c.verifiedWith && !card.verifiedWith.empty()) {
            EXPECT_EQ(card.verifiedWith[0], c.verifiedWith) << c.name;
        }
        if (c.result == CARD_OK) {
            EXPECT_EQ(link.sentHex(), (std::vector<std::string>{"002241b806840102800105"})) << c.name;
        } else {
            EXPECT_TRUE(link.sent.empty()) << c.name;
        }
    }
    // A failed verification ends the operation before the MSE.
    link.sent.clear();
    card.clearLoginState();
    card.verification = CARD_WRONG_PIN_BASE | 2;
    EXPECT_EQ(card.decryptInit(pin, 0x02, 0x05), CARD_WRONG_PIN_BASE | 2);
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(SecurityFixture, CommandsAreEncodedAsTheCardExpects) {
    reply = hexBytes("0102039000");
    CBuffer out;
    EXPECT_EQ(card.getChallenge(out), CARD_OK);
    EXPECT_EQ(out.toHex(), "010203");
    EXPECT_EQ(card.encryptInit(0x03, 0x11), CARD_OK);
    EXPECT_EQ(card.encrypt(CBuffer(hexBytes("aabb")), out), CARD_OK);
    EXPECT_EQ(out.toHex(), "0203");  // padding indicator dropped
    EXPECT_EQ(card.PutHash(CBuffer(hexBytes("1122"))), CARD_OK);
    EXPECT_EQ(card.putMSE(CBuffer(hexBytes("8001")), 0x41, 0xA4), CARD_OK);
    const uint8_t header[4] = {0x80, 0xE0, 0x01, 0x02};
    EXPECT_EQ(card.directIO(header, CBuffer(hexBytes("ff")), out), CARD_OK);
    EXPECT_EQ(out.toHex(), "010203");
    EXPECT_EQ(card.decrypt(CBuffer(hexBytes("c0c1")), out), CARD_OK);
    EXPECT_EQ(link.sentHex(), (std::vector<std::string>{
                                  "0084000000",
                                  "002241b806830103800111",
                                  "002a868002aabb00",
                                  "002a9081021122",
                                  "002241a4028001",
                                  "80e0010201ff",
                                  "002a80860300c0c100",
                              }));
    // A 255-byte cryptogram plus the padding indicator needs the extended form.
    const Bytes big(255, 0x5A);
    EXPECT_EQ(card.decrypt(CBuffer(big), out), CARD_OK);
    EXPECT_EQ(hexOf(link.sent.back()), "002a8086000100" "00" + hexOf(big) + "0000");
    CBuffer crt;
    card.buildCRT(0x1234, 0x0A, crt, 0xB8);
    EXPECT_EQ(crt.toHex(), "b8013480010a");
}

TEST_F(SecurityFixture, AttributesGiveTheAtrAndResetTheCard) {
    card.setATR(CBuffer(hexBytes("3b8f8001")));
    uint8_t buffer[8] = {};
    uint32_t length = 0;
    EXPECT_EQ(card.getAttribute("ATR", nullptr, &length), CARD_OK);
    EXPECT_EQ(length, 4u);
    length = 3;
    EXPECT_EQ(card.getAttribute("ATR", buffer, &length), CARD_E_NO_DATA);
    length = sizeof(buffer);
    EXPECT_EQ(card.getAttribute("ATR", buffer, &length), CARD_OK);
    EXPECT_EQ(hexOf(Bytes(buffer, buffer + length)), "3b8f8001");
    EXPECT_TRUE(link.sent.empty());

    EXPECT_EQ(card.getAttribute("Reset", buffer, &length), CARD_OK);
    EXPECT_EQ(reader.resets, 1);
    EXPECT_EQ(link.sentHex(), (std::vector<std::string>{"00a4000c023f00"}));
    reader.resetResult = static_cast<CardResult>(SCARD_W_REMOVED_CARD);
    EXPECT_EQ(card.getAttribute("Reset", buffer, &length), static_cast<CardResult>(SCARD_W_REMOVED_CARD));

    EXPECT_EQ(card.getAttribute("SicSig/PIN-Status", buffer, &length), static_cast<CardResult>(SCARD_E_CARD_UNSUPPORTED));
    EXPECT_EQ(card.getAttribute("Serial", buffer, &length), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(card.getAttribute("ATR", buffer, nullptr), CARD_E_BAD_ARGUMENT);
}

// Every operation that talks to the card turns a status word, a transport failure and an
// answer without status word into a card result.
TEST(SCardFailures, EveryOperationMapsFailuresToCardResults) {
    struct Failure {
        const char* answer;
        uint32_t io;
        CardResult result;
    } failures[] = {
        {"6982", 0, 0x80016982u},
        {"", static_cast<uint32_t>(SCARD_W_REMOVED_CARD), 0x80030069u},
        {"90", 0, 0x80030013u},
        {"", 0, 0x80030013u},
    };
    for (const auto& f : failures) {
        ScriptedLink link([&](const Bytes&, uint32_t* io) {
            *io = f.io;
            return hexBytes(f.answer);
        });
        FakeReader reader;
        TestCard card(&link, &reader, 1);
        CBuffer out;
        const uint8_t header[4] = {0x80, 0x10, 0, 0};
        const Bytes aid = hexBytes("a0000001");
        PinDescriptor pin;
        card.setLoginState(1, CAID(), CFID());
        const CardResult results[] = {
            card.changeDF(CDFID(FID_C000)),
            card.changeDirectory(CAID(aid.data(), aid.size())),
            card.changeEF(CFID(FID_C000)),
            static_cast<CardResult>(card.open(CFID(FID_C000))),
            card.getChallenge(out),
            card.putMSE(CBuffer(hexBytes("8001")), 0x41, 0xB6),
            card.PutHash(CBuffer(hexBytes("00"))),
            card.decryptInit(pin, 1, 2),
            card.decrypt(CBuffer(hexBytes("00")), out),
            card.encryptInit(1, 2),
            card.encrypt(CBuffer(hexBytes("00")), out),
            card.directIO(header, CBuffer(), out),
            static_cast<CardResult>(card.readFile(CAID(), CFID(FID_C000), out)),
        };
        for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], f.result) << f.answer << " op " << i;
    }
}

TEST(SCardFailures, NoConnectionIsABadArgument) {
    TestCard card(nullptr, nullptr, 1);
    CBuffer out;
    EXPECT_EQ(card.getChallenge(out), CARD_E_BAD_ARGUMENT);
    card.BeginTransaction();
    EXPECT_TRUE(card.inTransaction());
    card.EndTransaction();
    EXPECT_FALSE(card.inTransaction());
}

}  // namespace
