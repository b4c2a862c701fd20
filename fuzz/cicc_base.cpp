// CICC_base::perform: encodes a command and splits the card's raw answer into response
// data and status word. The answer bytes come from the card (or a reader driver).
//
// Input: CLA INS P1 P2, a flags byte (bit 0: data field present, bit 1: Le present),
// Le (2 bytes), a data length byte, the data, then the raw answer. Checks that the
// encoded command follows ISO 7816-4 and that the answer is split without loss.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "card/cicc_base.h"
#include "fuzz_check.h"
#include "fuzz_hives.h"

namespace {

using fuzz::check;

class AnswerLink : public CICC_base {
public:
    explicit AnswerLink(std::vector<uint8_t> answer) : m_answer(std::move(answer)) {}
    size_t getSize() const override { return sizeof(*this); }
    uint32_t doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) override {
        sent = command;
        response.insert(response.end(), m_answer.begin(), m_answer.end());
        return 0;
    }
    std::vector<uint8_t> sent;

private:
    std::vector<uint8_t> m_answer;
};

// The header and body lengths of the encoded command are those of `apdu`.
void checkEncoding(const CApdu& apdu, const std::vector<uint8_t>& c) {
    check(c.size() >= 4 && c[0] == apdu.CLA && c[1] == apdu.INS && c[2] == apdu.P1 && c[3] == apdu.P2,
          "command header differs");
    auto length = [&](bool withData) {
        const size_t lc = withData ? apdu.data.size() : 0;
        const bool extended = lc > 255 || apdu.Le > 255;
        size_t expected = 4;
        if (withData) expected += (extended ? 3 : 1) + lc;
        if (apdu.Le != -1) expected += extended ? (withData ? 2 : 3) : 1;
        return expected;
    };
    // An empty data field may go out as no data field at all.
    const bool ok = c.size() == length(apdu.hasData) || (apdu.data.empty() && c.size() == length(false));
    check(ok, "command length differs from its case");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::isolateHives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    CApdu apdu(data[0], data[1], data[2], data[3]);
    const uint8_t flags = data[4];
    if (flags & 0x02) apdu.Le = (data[5] << 8 | data[6]) + ((flags & 0x04) ? 1 : 0);
    size_t at = 8;
    if (flags & 0x01) {
        const size_t length = std::min<size_t>(data[7], size - at);
        apdu.withData(data + at, length);
        at += length;
    }
    AnswerLink link(std::vector<uint8_t>(data + at, data + size));
    const size_t answerSize = size - at;
    CardResult result = 0;
    try {
        result = link.perform(apdu);
    } catch (const std::exception&) {
        check(false, "perform threw for an encodable command");
    }
    checkEncoding(apdu, link.sent);
    if (answerSize < 2) {
        check(result != CARD_OK && apdu.SW == -1 && apdu.response.empty(), "answer without status word accepted");
    } else {
        check(result == CARD_OK, "answer with status word refused");
        check(apdu.response.size() == answerSize - 2, "response data lost or added");
        check(std::equal(apdu.response.begin(), apdu.response.end(), data + at), "response data changed");
        check(apdu.SW == (data[size - 2] << 8 | data[size - 1]), "status word differs");
    }
    return 0;
}
