// Command encoding (short and extended), the split of the answer, and what perform gives
// back for transport failures and answers without a status word.
#include <gtest/gtest.h>

#include "card_test_links.h"
#include "support/vex_exception.h"

namespace {

struct EncodingCase {
    const char* name;
    size_t dataLength;  // data bytes 0x00, 0x01, ...; SIZE_MAX: no data field
    int32_t le;
    const char* head;   // expected bytes before the data
    const char* tail;   // expected bytes after the data
};

constexpr size_t NO_DATA = SIZE_MAX;

const EncodingCase ENCODINGS[] = {
    {"case1", NO_DATA, -1, "00a40000", ""},
    {"case2Le0", NO_DATA, 0, "00a40000", "00"},
    {"case2Le255", NO_DATA, 255, "00a40000", "ff"},
    {"case2ExtendedLe", NO_DATA, 256, "00a40000", "000100"},
    {"case2ExtendedMaxLe", NO_DATA, 65536, "00a40000", "000000"},
    {"case3", 2, -1, "00a4000002", ""},
    {"case3Lc255", 255, -1, "00a40000ff", ""},
    {"case3Extended", 256, -1, "00a4000000" "0100", ""},
    {"case4", 2, 0, "00a4000002", "00"},
    {"case4ExtendedByData", 256, 0, "00a40000000100", "0000"},
    {"case4ExtendedByLe", 3, 300, "00a4000000" "0003", "012c"},
    // A data field flagged but empty is no data field: no Lc 00, which a card would
    // read as Le 256.
    {"emptyDataField", 0, -1, "00a40000", ""},
    {"emptyDataFieldWithLe", 0, 0, "00a40000", "00"},
    {"emptyDataFieldWithExtendedLe", 0, 300, "00a40000", "00012c"},
};

class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, MatchesTheIsoLayout) {
    const EncodingCase& c = GetParam();
    CApdu apdu(0x00, 0xA4, 0x00, 0x00, c.le);
    Bytes data;
    if (c.dataLength != NO_DATA) {
        for (size_t i = 0; i < c.dataLength; ++i) data.push_back(static_cast<uint8_t>(i));
        apdu.withData(data);
    }
    EXPECT_EQ(hexOf(CICC_base::encode(apdu)), c.head + hexOf(data) + c.tail);
}

INSTANTIATE_TEST_SUITE_P(Apdu, Encoding, testing::ValuesIn(ENCODINGS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Apdu, DataIsSentOnlyWhenFlagged) {
    CApdu apdu(0x80, 0xCA, 0x01, 0x02, 0);
    apdu.data = {1, 2, 3};  // flag not set
    EXPECT_EQ(hexOf(CICC_base::encode(apdu)), "80ca010200");
    // Header fields are sent as their low byte.
    CApdu wide(0x1FF, 0x1B0, 0x100, 0x1FF);
    EXPECT_EQ(hexOf(CICC_base::encode(wide)), "ffb000ff");
}

TEST(Apdu, UnsetHeaderOrUnencodableLengthsThrowAndSendNothing) {
    struct Case {
        CApdu apdu;
        const char* reason;
    } cases[] = {
        {CApdu(-1, 0xA4, 0, 0), "Klasse nicht initialisiert.\n"},
        {CApdu(0, -1, 0, 0), "Instruction nicht initialisiert.\n"},
        {CApdu(0, 0xA4, -1, 0), "P1 nicht initialisiert.\n"},
        {CApdu(0, 0xA4, 0, -1), "P2 nicht initialisiert.\n"},
        {CApdu(-1, -1, -1, -1), "Klasse nicht initialisiert.\n"},
    };
    ScriptedLink link([](const Bytes&, uint32_t*) { return hexBytes("9000"); });
    for (auto& c : cases) {
        try {
            link.perform(c.apdu);
            ADD_FAILURE() << c.reason;
        } catch (const Vex::CNoSuchObjectException& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.location(), "CICC_base::perform");
        }
    }
    CApdu tooLong(0, 0xD6, 0, 0);
    tooLong.withData(Bytes(65536, 0xAA));
    EXPECT_THROW(link.perform(tooLong), Vex::CBadArgumentException);
    CApdu badLe(0, 0xB0, 0, 0, 65537);
    EXPECT_THROW(link.perform(badLe), Vex::CBadArgumentException);
    EXPECT_TRUE(link.sent.empty());
}

TEST(Apdu, PerformSplitsTheAnswerAndReportsTransportFailures) {
    struct Case {
        const char* answer;
        uint32_t io;
        CardResult result;
        int32_t sw;
        const char* data;
    } cases[] = {
        {"0102039000", 0, 0, 0x9000, "010203"},
        {"6a82", 0, 0, 0x6A82, ""},  // the caller judges the SW
        {"9000", 0, 0, 0x9000, ""},
        {"90", 0, 0x80010013, -1, ""},  // one byte: no status word
        {"", 0, 0x80010013, -1, ""},
        {"", 0x80100069, 0x80010069, -1, ""},
        {"", 0xFFFFFFF8, 0x8001FFF8, -1, ""},  // CT-API -8, sign-extended
    };
    for (const auto& c : cases) {
        ScriptedLink link([&](const Bytes&, uint32_t* io) {
            *io = c.io;
            return hexBytes(c.answer);
        });
        CApdu apdu(0x00, 0xB0, 0x00, 0x00, 0);
        apdu.response = {0xEE};  // stale content must not survive
        EXPECT_EQ(link.perform(apdu), c.result) << c.answer;
        EXPECT_EQ(apdu.SW, c.sw) << c.answer;
        if (c.result == 0) {
            EXPECT_EQ(hexOf(apdu.response), c.data) << c.answer;
        }
    }
}

TEST(Apdu, ATransportThatThrowsGivesATransportFailure) {
    ScriptedLink link([](const Bytes&, uint32_t*) -> Bytes { throw std::runtime_error("link broke"); });
    CApdu apdu(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(link.perform(apdu), 0x80010013u);
}

}  // namespace
