#include "card/cicc_base.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "card/apdu_mask.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {
constexpr const char* LOCATION = "CICC_base::perform";

void requireSet(int32_t value, const char* reason) {
    if (value == -1) throw Vex::CNoSuchObjectException(LOCATION, reason);
}

// The status word is the last byte pair of the answer. An answer shorter than that has
// none: the out-of-range error says so.
int32_t splitAnswer(const std::vector<uint8_t>& answer, std::vector<uint8_t>& data) {
    if (answer.size() < 2) throw std::out_of_range("invalid string position");
    const size_t n = answer.size();
    data.assign(answer.begin(), answer.end() - 2);
    return static_cast<int32_t>(answer[n - 2]) * 256 + answer[n - 1];
}
}  // namespace

std::vector<uint8_t> CICC_base::encode(const CApdu& apdu) {
    requireSet(apdu.CLA, "Klasse nicht initialisiert.\n");
    requireSet(apdu.INS, "Instruction nicht initialisiert.\n");
    requireSet(apdu.P1, "P1 nicht initialisiert.\n");
    requireSet(apdu.P2, "P2 nicht initialisiert.\n");
    const size_t lc = apdu.hasData ? apdu.data.size() : 0;
    // Lc and Le beyond what the extended form can carry (65535 data bytes, Le 65536 sent
    // as 00 00) would be truncated silently: refuse them.
    if (lc > 0xFFFF) throw Vex::CBadArgumentException(LOCATION, "Datenfeld zu lang.\n");
    if (apdu.Le < -1 || apdu.Le > 0x10000) throw Vex::CBadArgumentException(LOCATION, "Ungültiges Le.\n");

    std::vector<uint8_t> out;
    out.reserve(4 + 3 + lc + 3);
    for (int32_t b : {apdu.CLA, apdu.INS, apdu.P1, apdu.P2}) out.push_back(static_cast<uint8_t>(b & 0xFF));
    const bool extended = lc > 255 || apdu.Le > 255;
    // An empty data field is no data field: Lc 00 alone would be read as Le 256.
    const bool sendsData = apdu.hasData && lc != 0;
    if (sendsData) {
        if (extended) {
            out.push_back(0x00);
            out.push_back(static_cast<uint8_t>(lc >> 8));
        }
        out.push_back(static_cast<uint8_t>(lc & 0xFF));
        out.insert(out.end(), apdu.data.begin(), apdu.data.end());
    }
    if (apdu.Le != -1) {
        if (extended) {
            if (!sendsData) out.push_back(0x00);
            out.push_back(static_cast<uint8_t>((apdu.Le >> 8) & 0xFF));
        }
        out.push_back(static_cast<uint8_t>(apdu.Le & 0xFF));
    }
    return out;
}

CardResult CICC_base::perform(CApdu& apdu) {
    logTrace(this, "perform", "started.\n", 3, TRACE_ENTER);
    std::vector<uint8_t> command;
    try {
        command = encode(apdu);
    } catch (...) {
        logTrace(this, "perform", "returned: exception.\n", 3, TRACE_LEAVE);
        throw;
    }
    std::vector<uint8_t> answer;
    CardResult result = CARD_OK;
    uint32_t io = 0;
    try {
        io = doIO(command, answer);
    } catch (...) {
        // A transport must report failures as results; one that throws counts as a
        // broken exchange.
        logTrace(this, "perform", "exception in doIO.\n", 0, 0);
        io = CARD_MALFORMED_ANSWER_CODE;
    }
    // The encoded command of a PIN command is a copy of the PIN block: overwrite it
    // before its memory is given back.
    if (commandCarriesPin(command.data(), command.size())) OPENSSL_cleanse(command.data(), command.size());
    if (io != 0) {
        result = CARD_SW_BASE | (io & 0xFFFFu);
    } else {
        // The answer must hold a status word. The positional error of a shorter answer
        // ends here, mapped to a transport failure, so no caller of any layer ever sees it.
        try {
            apdu.SW = splitAnswer(answer, apdu.response);
        } catch (const std::out_of_range& e) {
            logTracef(this, "perform", 0, 0, "answer of %u byte(s) has no status word (%s).\n",
                      static_cast<unsigned>(answer.size()), e.what());
            apdu.response.clear();
            apdu.SW = -1;
            result = CARD_SW_BASE | CARD_MALFORMED_ANSWER_CODE;
        }
    }
    logTracef(this, "perform", 3, TRACE_LEAVE, "returned: 0x%x.\n", result);
    return result;
}
