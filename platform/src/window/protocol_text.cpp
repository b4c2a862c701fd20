/*
 * Encodes and decodes the presenter protocol's line format. quote wraps a text in double quotes
 * with backslash escapes, and splitLine breaks a received line into space-separated words, undoing
 * those escapes inside quoted words. parseNumber accepts only a word that is wholly a decimal
 * number, and the wipe overloads zero strings before they are released.
 */
#include "protocol_text.h"

#include <cerrno>
#include <cstdlib>

namespace platform::window_detail {

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            // A carriage return is dropped, not escaped, so quoting a text that holds one and
            // splitting the result does not give the same text back.
            case '\r':
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

bool splitLine(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\r' || line[i] == '\n') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    char e = line[i++];
                    // Only n and t become control characters; any other escaped character, such as
                    // a backslash or a quote, stands for itself.
                    c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                word += c;
            }
            if (!closed)
                return false;
        } else {
            // An unquoted word runs to the next space, carriage return or newline, and backslashes
            // in it are kept as typed.
            while (i < line.size() && line[i] != ' ' && line[i] != '\r' && line[i] != '\n')
                word += line[i++];
        }
        words->push_back(std::move(word));
    }
    return true;
}

bool parseNumber(const std::string& word, long* value) {
    if (word.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    // This rejects trailing characters and out-of-range values: for "12x", end stops at x, and a
    // value past the range of long sets ERANGE.
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    *value = v;
    return true;
}

void wipe(std::string& text) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing stores as
    // dead before clear.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

void wipe(std::vector<std::string>& words) {
    for (auto& w : words)
        wipe(w);
    words.clear();
}

}  // namespace platform::window_detail
