// The file descriptors of SELECT answers, from byte fixtures.
#include <gtest/gtest.h>

#include "card/fci_parser.h"
#include "card_test_links.h"

namespace {

// One fixture: `fcp` picks parseFCP or parseFCI, `answer` is the hex of the answer with spaces
// only for grouping, and `type` and `size` are the descriptor expected; with type 0 no descriptor
// may come back and size goes unchecked.
struct ParseCase {
    const char* name;
    bool fcp;
    const char* answer;
    int32_t type;  // 0: no descriptor
    int32_t size;
};

// The cases show that the FCI type is the whole byte of tag 82 (0x38 stays 0x38), while the FCP
// type 09 yields 1 and 38 yields no descriptor. When both 80 and 81 appear, the later one sets the
// size (80 0100 then 81 20 gives 0x20). Lengths may use the 81 or 82 long forms.
const ParseCase CASES[] = {
    {"fciTransparent256", false, "6f07820101800201 00", 1, 256},
    {"fciOneByteSize", false, "6f0682010180 0142", 1, 0x42},
    {"fciLaterSizeTagWins", false, "6f0a 8002 0100 8101 20 820101", 1, 0x20},
    {"fciRecordFile", false, "6f03 820105", 5, 0},
    {"fciWholeTypeByte", false, "6f03 820138", 0x38, 0},
    {"fciLongLength81", false, "6f8107 820101 80020200", 1, 0x200},
    {"fciLongLength82", false, "6f820007 820101 80020300", 1, 0x300},
    {"fciSkipsOtherTags", false, "6f0e 8406a00000000101 820101 800110", 1, 0x10},
    {"fciWithoutType", false, "6f04 80020100", 0, 0},
    {"fciWrongTemplate", false, "6207 820101 80020100", 0, 0},
    {"fciOnlyTag", false, "6f", 0, 0},
    {"fciEmpty", false, "", 0, 0},
    {"fciLongLengthPastEnd", false, "6f83", 0, 0},
    // A TLV whose value runs past the end is not read; what came before counts.
    {"fciTruncatedTlv", false, "6f09 820101 8004 01", 1, 0},
    {"fciTruncatedTypeTlv", false, "6f04 8202 01", 0, 0},
    {"fciZeroLengthType", false, "6f02 8200", 0, 0},
    {"fcpTransparent", true, "6207 820101 80020100", 1, 256},
    {"fcpTypeLowBits", true, "6207 820109 8102 0080", 1, 0x80},
    {"fcpDfHasNoType", true, "6205 820138 8300", 0, 0},
    {"fcpWrongTemplate", true, "6f07 820101 80020100", 0, 0},
    {"fcpTooShort", true, "6200", 0, 0},
    {"fcpRecord", true, "6203 820105", 5, 0},
};

class FileDescriptor : public testing::TestWithParam<ParseCase> {};

TEST_P(FileDescriptor, GivesTypeAndSize) {
    const ParseCase& c = GetParam();
    // Drop the grouping spaces so that hexBytes sees one unbroken hex string.
    std::string hex;
    for (const char* p = c.answer; *p; ++p)
        if (*p != ' ') hex.push_back(*p);
    const Bytes answer = hexBytes(hex.c_str());
    const auto info = c.fcp ? parseFCP(answer, nullptr) : parseFCI(answer, nullptr);
    // With type 0 only the absence of a descriptor counts; no field is read.
    if (c.type == 0) {
        EXPECT_FALSE(info.has_value());
        return;
    }
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, c.type);
    EXPECT_EQ(info->size, c.size);
}

INSTANTIATE_TEST_SUITE_P(Card, FileDescriptor, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit is on the answer's total length whatever it holds: the same leading bytes padded with
// zeros to 257 bytes are refused, and the same bytes cut to 256 are accepted.
TEST(Card, DescriptorsLongerThan256BytesAreRefused) {
    Bytes fci = hexBytes("6f820101820101");
    fci.resize(257, 0x00);
    EXPECT_FALSE(parseFCI(fci, nullptr).has_value());
    fci.resize(256);
    EXPECT_TRUE(parseFCI(fci, nullptr).has_value());
    Bytes fcp = hexBytes("6282010182010180020010");
    fcp.resize(257, 0x00);
    EXPECT_FALSE(parseFCP(fcp, nullptr).has_value());
}

}  // namespace
