// The record walk of the card activation steps 3 and 6: the caller's input holds a number
// of records, each a 32-bit big-endian length (0: the record is empty), then 4 header
// bytes whose second is the number of commands, then the commands. A command of n + 7
// bytes: file identifier (2 bytes; 00 00: no selection), n, the command header (4
// bytes), one unused byte, n - 6 bytes of command data, one unused byte, and the 4
// checksum bytes the card's answer must carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct RegisterCommand {
    uint16_t file;
    const uint8_t* header;    // 4 bytes
    const uint8_t* data;      // dataLength bytes
    size_t dataLength;
    const uint8_t* checksum;  // 4 bytes
};

enum class RecordWalk {
    Done,       // every record walked
    Malformed,  // the input ends inside a record, or a command is shorter than 7 bytes
    Stopped,    // `run` returned false
};

// Walks `records` records of the `length` bytes at `input` and hands each command to
// `run` in order; nothing is read beyond `length`.
RecordWalk walkRegisterRecords(const uint8_t* input, size_t length, int records,
                               const std::function<bool(const RegisterCommand&)>& run);
