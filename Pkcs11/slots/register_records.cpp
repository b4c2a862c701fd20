/*
 * Walks the activation records with a running offset. Before each read it checks that the bytes
 * left cover that read, so short input ends the walk as Malformed instead of reading past
 * `length`.
 */
#include "slots/register_records.h"

namespace {

constexpr size_t LENGTH_FIELD = 4;
constexpr size_t RECORD_HEADER = 4;
constexpr size_t COMMAND_OVERHEAD = 7;  // beside the n of each command
constexpr size_t SMALLEST_N = 6;        // header and the two unused bytes

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

RecordWalk walkRegisterRecords(const uint8_t* input, size_t length, int records,
                               const std::function<bool(const RegisterCommand&)>& run) {
    // A null input counts as empty, so any record count above 0 ends as Malformed.
    if (input == nullptr) length = 0;
    size_t at = 0;
    // Never underflows, because `at` only advances after a check that that many bytes remain.
    auto left = [&] { return length - at; };
    for (int record = 0; record < records; ++record) {
        if (left() < LENGTH_FIELD) return RecordWalk::Malformed;
        const uint32_t recordLength = bigEndian32(input + at);
        at += LENGTH_FIELD;
        // An empty record has no header; the walk goes on to the next length field.
        if (recordLength == 0) continue;
        if (left() < RECORD_HEADER) return RecordWalk::Malformed;
        const uint8_t commands = input[at + 1];
        at += RECORD_HEADER;
        for (uint8_t i = 0; i < commands; ++i) {
            if (left() < 3) return RecordWalk::Malformed;
            const size_t n = input[at + 2];
            // n covers the header and the two unused bytes, so n below 6 would leave a negative
            // data length. For example, n = 10 puts the header at c+3, 4 data bytes at c+8 and the
            // checksum at c+13, 17 bytes in all.
            if (n < SMALLEST_N || left() < n + COMMAND_OVERHEAD) return RecordWalk::Malformed;
            const uint8_t* c = input + at;
            const RegisterCommand command{static_cast<uint16_t>((c[0] << 8) | c[1]), c + 3, c + 8, n - SMALLEST_N,
                                          c + 8 + (n - SMALLEST_N) + 1};
            at += n + COMMAND_OVERHEAD;
            if (!run(command)) return RecordWalk::Stopped;
        }
    }
    return RecordWalk::Done;
}
