// Lines of the presenter protocol: splitting a line into its verb and fields,
// quoting texts for the answers, reading numbers and style words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presenter {

struct Message {
    std::string verb;
    // The fields after the verb; quoted texts arrive unquoted and unescaped.
    std::vector<std::string> fields;
};

// Splits one line (without its end-of-line). Fields are separated by spaces;
// a field that starts with '"' runs to the closing quote and may hold C escapes
// (\\ \" \n \t). Returns nothing for an empty line or an unterminated text.
std::optional<Message> parseLine(std::string_view line);

// The text in double quotes with the protocol's escapes.
std::string quote(std::string_view text);

// A decimal number (optionally negative) or a hexadecimal word with 0x.
std::optional<long long> parseNumber(std::string_view field);

// The field at index as a number, when it exists and reads as one.
std::optional<long long> numberAt(const Message& message, size_t index);

} // namespace presenter
