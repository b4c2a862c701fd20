#include "card/fci_parser.h"

#include "support/trace.h"

namespace {
constexpr size_t MAX_ANSWER = 256;

// Walks the simple TLVs (one-byte tag, one-byte length) from `start` to the end. A TLV
// whose value would run past the end ends the walk: nothing beyond the answer is read.
std::optional<ParsedFileInfo> walk(const std::vector<uint8_t>& answer, size_t start, uint8_t typeMask) {
    ParsedFileInfo info;
    size_t i = start;
    while (i + 2 <= answer.size()) {
        const uint8_t tag = answer[i];
        const size_t length = answer[i + 1];
        const size_t value = i + 2;
        if (value + length > answer.size()) break;
        if (length > 0) {
            if (tag == 0x80 || tag == 0x81) {
                info.size = length == 1 ? answer[value] : (answer[value] << 8) | answer[value + 1];
            } else if (tag == 0x82) {
                info.type = answer[value] & typeMask;
            }
        }
        i = value + length;
    }
    if (info.type == 0) return std::nullopt;
    return info;
}
}  // namespace

std::optional<ParsedFileInfo> parseFCI(const std::vector<uint8_t>& answer, const CLogable* tracer) {
    if (answer.size() > MAX_ANSWER) {
        logTrace(tracer, "CSCard::parseFCI", "FCI zu gross.\n", 4, 0);
        return std::nullopt;
    }
    if (answer.empty() || answer[0] != 0x6F) {
        logTrace(tracer, "CSCard::parseFCI", "kein korrekt codierter FCI.\n", 4, 0);
        return std::nullopt;
    }
    if (answer.size() < 2) return std::nullopt;
    // Length byte 81 or 82 announces one or two further length bytes.
    const size_t start = (answer[1] & 0x80) ? static_cast<size_t>(answer[1]) - 126 : 2;
    if (start >= answer.size()) return std::nullopt;
    return walk(answer, start, 0xFF);
}

std::optional<ParsedFileInfo> parseFCP(const std::vector<uint8_t>& answer, const CLogable* tracer) {
    if (answer.size() > MAX_ANSWER) {
        logTrace(tracer, "CSCard::parseFCP", "FCP zu gross.\n", 4, 0);
        return std::nullopt;
    }
    if (answer.empty() || answer[0] != 0x62) {
        logTrace(tracer, "CSCard::parseFCP", "kein korrekt codierter FCP.\n", 4, 0);
        return std::nullopt;
    }
    if (answer.size() < 3) return std::nullopt;
    return walk(answer, 2, 0x07);
}
