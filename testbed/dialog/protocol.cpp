/*
 * Reads and writes protocol lines. parseLine splits a line into a verb and fields, and quote
 * writes the escaped form that parseLine reads back. parseNumber and numberAt read numeric fields
 * whose magnitude fits in 32 bits.
 */
#include "protocol.h"

#include <charconv>

namespace presenter {

std::optional<Message> parseLine(std::string_view line)
{
    // A trailing CR from a CRLF line end is dropped before tokenizing.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<std::string> tokens;
    size_t i = 0;
    // Runs of spaces only separate tokens and never produce empty fields, while a quoted "" still
    // yields one empty field.
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash as the last character is kept as itself; the quote is then left
                // unclosed, so the line is rejected.
                if (c == '\\' && i < line.size()) {
                    char e = line[i++];
                    switch (e) {
                    case 'n': token += '\n'; break;
                    case 't': token += '\t'; break;
                    default: token += e; break; // \\ and \" and anything else: the character itself
                    }
                } else {
                    token += c;
                }
            }
            if (!closed)
                return std::nullopt;
        } else {
            // An unquoted token may hold quote characters after its first character, up to the
            // next space.
            while (i < line.size() && line[i] != ' ')
                token += line[i++];
        }
        tokens.push_back(std::move(token));
    }
    if (tokens.empty())
        return std::nullopt;
    Message message;
    message.verb = std::move(tokens.front());
    message.fields.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
    return message;
}

std::string quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    out += '"';
    return out;
}

std::optional<long long> parseNumber(std::string_view field)
{
    int base = 10;
    bool negative = false;
    // The 0x prefix needs at least one digit after it. Hex takes no sign, so "-0x10" parses only
    // its leading 0 and is refused because characters remain.
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        base = 16;
        field.remove_prefix(2);
    } else if (!field.empty() && field[0] == '-') {
        negative = true;
        field.remove_prefix(1);
    }
    if (field.empty())
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    // Magnitudes above 0xFFFFFFFF are refused, so "0xFFFFFFFF" reads as 4294967295 and "-5" reads
    // as -5.
    if (ec != std::errc() || end != field.data() + field.size() || value > 0xFFFFFFFFull)
        return std::nullopt;
    long long result = static_cast<long long>(value);
    return negative ? -result : result;
}

std::optional<long long> numberAt(const Message& message, size_t index)
{
    if (index >= message.fields.size())
        return std::nullopt;
    return parseNumber(message.fields[index]);
}

} // namespace presenter
