/*
 * Reads and writes the text form of a registry hive, the "Version 5.00" file layout, for a single
 * root name. parseHive checks the size, then runs Parser line by line into a fresh Tree, which
 * replaces the caller's tree only when the whole file parses; any error unwinds as ParseFailure
 * and is reported as "line N: reason". writeHive visits the tree and writes the header, one
 * section per key that needs one, and each value as quoted text, a dword or a hex list wrapped
 * near a column. Values are written only in forms the parser accepts, so a written tree reads back
 * to the same values.
 */
#include "reg_file_format.h"

#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform::reg {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Only the header line may start with this byte-order mark; it is removed before the comparison.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Counted from the start of the value line, including its name; continuation lines restart at
// column 2.
constexpr size_t kWrapColumn = 77;  // hex lists break before a byte that would pass this

// Thrown from any depth of the parser and caught only in parseHive, which adds the line number.
struct ParseFailure {
    std::string reason;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Parser {
  public:
    Parser(std::string_view text, std::string_view rootName) : text_(text), root_(rootName) {}

    // Throws ParseFailure; lineNo() tells where.
    void run(Tree* tree) {
        std::string_view line;
        if (!nextLine(&line))
            fail("missing header line");
        if (line.substr(0, kUtf8Bom.size()) == kUtf8Bom)
            line.remove_prefix(kUtf8Bom.size());
        if (trimRight(line) != kHeader)
            fail("not a registry file (bad header line)");

        KeyData* section = nullptr;
        while (nextLine(&line)) {
            line = trimLeft(line);
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[') {
                // Every later value line goes into the key of the most recent section header.
                section = &sectionKey(tree, line);
            } else if (line.front() == '"' || line.front() == '@') {
                if (section == nullptr)
                    fail("value before the first section");
                readValue(section, line);
            } else {
                fail("unexpected text");
            }
        }
    }

    size_t lineNo() const { return lineNo_; }

  private:
    [[noreturn]] static void fail(std::string reason) { throw ParseFailure{std::move(reason)}; }

    // A trailing '\r' is dropped so CRLF files parse too; text ending in '\n' yields no extra
    // empty line because pos_ then reaches the size. lineNo_ also counts lines pulled in by
    // hexList continuations, so errors name the line actually being read.
    bool nextLine(std::string_view* line) {
        if (pos_ >= text_.size())
            return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos)
            end = text_.size();
        *line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++lineNo_;
        if (!line->empty() && line->back() == '\r')
            line->remove_suffix(1);
        if (line->find('\0') != std::string_view::npos)
            fail("zero byte in the text");
        return true;
    }

    KeyData& sectionKey(Tree* tree, std::string_view line) {
        // The last ']' closes the header, so key names may themselves contain ']'.
        size_t close = line.rfind(']');
        if (close == std::string_view::npos)
            fail("section header without ']'");
        if (!trimLeft(line.substr(close + 1)).empty())
            fail("text after the section header");
        std::string_view path = line.substr(1, close - 1);
        size_t sep = path.find('\\');
        std::string_view root = path.substr(0, sep);
        // The first path component must match the root name given to parseHive, compared with
        // equalFolded.
        if (!equalFolded(root, root_)) {
            fail("section '" + std::string(path) + "' is not below " + std::string(root_));
        }
        // A header of just "[ROOT]" maps to the tree's top key, stored under the empty path.
        if (sep == std::string_view::npos)
            return *tree->find("");
        path.remove_prefix(sep + 1);
        size_t depth = 0;
        // Checks each backslash-separated name before anything is created: "[ROOT\A\B]" gives path
        // "A\B" with depth 2, while "[ROOT\A\\B]" or a trailing backslash fails as an empty name.
        for (size_t start = 0;;) {
            size_t end = path.find('\\', start);
            if (end == std::string_view::npos)
                end = path.size();
            if (end == start)
                fail("empty key name in section header");
            if (++depth > kMaxKeyDepth)
                fail("section header deeper than " + std::to_string(kMaxKeyDepth) + " keys");
            if (!validKeyName(path.substr(start, end - start)))
                fail("key name longer than " + std::to_string(kMaxKeyNameChars) + " characters");
            if (end == path.size())
                break;
            start = end + 1;
        }
        return tree->create(path, nullptr);
    }

    // A quoted string starting at rest[0] == '"'; consumes it from `rest`.
    static std::string quoted(std::string_view* rest) {
        std::string out;
        // Starts at 1 to skip the opening quote.
        size_t i = 1;
        for (;;) {
            if (i >= rest->size())
                fail("unterminated string");
            char c = (*rest)[i];
            if (c == '"')
                break;
            if (c == '\\') {
                if (i + 1 >= rest->size())
                    fail("unterminated string");
                char e = (*rest)[i + 1];
                if (e != '\\' && e != '"')
                    fail(std::string("bad escape \\") + e + " in string");
                c = e;
                ++i;
            }
            // The +1 leaves room for the terminating zero byte readValue appends.
            if (out.size() + 1 >= kMaxValueBytes)
                fail("value larger than 1 MiB");
            out.push_back(c);
            ++i;
        }
        // Also removes the closing quote, leaving `rest` at what follows the string.
        rest->remove_prefix(i + 1);
        return out;
    }

    static void expectEnd(std::string_view rest) {
        if (!trimLeft(rest).empty())
            fail("unexpected text after the value");
    }

    void readValue(KeyData* key, std::string_view line) {
        std::string name;
        // '@' marks the key's default value, stored with an empty name.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            name = quoted(&line);
        }
        line = trimLeft(line);
        if (line.empty() || line.front() != '=')
            fail("expected '=' after the value name");
        line = trimLeft(line.substr(1));

        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (!line.empty() && line.front() == '"') {
            std::string text = quoted(&line);
            expectEnd(line);
            type = REG_TYPE_SZ;
            data.assign(text.begin(), text.end());
            data.push_back(0);
        } else if (line.substr(0, 6) == "dword:") {
            std::string_view digits = trimRight(line.substr(6));
            // Exactly eight hex digits after trimming: "dword:1" is rejected. The value is stored
            // low byte first, so 12345678 becomes bytes 78 56 34 12.
            if (digits.size() != 8)
                fail("bad dword (needs 8 hex digits)");
            uint32_t v = 0;
            for (char c : digits) {
                int d = hexDigit(c);
                if (d < 0)
                    fail("bad dword (needs 8 hex digits)");
                v = v << 4 | static_cast<uint32_t>(d);
            }
            type = REG_TYPE_DWORD;
            data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
        } else if (line.substr(0, 4) == "hex:") {
            type = REG_TYPE_BINARY;
            data = hexList(line.substr(4));
        } else if (line.substr(0, 4) == "hex(") {
            size_t close = line.find(')');
            std::string_view digits = close == std::string_view::npos ? "" : line.substr(4, close - 4);
            // When there is no ')', digits is empty and the || stops before close + 1 is used.
            // "hex(7):" gives type 7, and at most eight digits fit in 32 bits.
            if (digits.empty() || digits.size() > 8 || line.substr(close + 1, 1) != ":") {
                fail("bad value type in hex(...)");
            }
            for (char c : digits) {
                int d = hexDigit(c);
                if (d < 0)
                    fail("bad value type in hex(...)");
                type = type << 4 | static_cast<uint32_t>(d);
            }
            data = hexList(line.substr(close + 2));
        } else {
            fail("unknown value type");
        }
        key->setValue(name, type, std::move(data));
    }

    // Comma-separated two-digit hex bytes; a "\" at the end of a line continues the list
    // on the next one.
    std::vector<uint8_t> hexList(std::string_view rest) {
        std::vector<uint8_t> out;
        // Alternates between expecting a byte and a comma; an empty list is accepted and gives
        // empty data.
        bool wantByte = true;
        for (;;) {
            rest = trimLeft(rest);
            if (rest.empty())
                break;
            if (rest.front() == '\\') {
                if (!trimLeft(rest.substr(1)).empty())
                    fail("bad hex list (text after '\\')");
                // The next line replaces `rest`, so the list goes on across lines and lineNo_
                // advances with it.
                if (!nextLine(&rest))
                    fail("hex list continues past the end of the file");
                continue;
            }
            if (wantByte) {
                int hi = hexDigit(rest.front());
                int lo = rest.size() > 1 ? hexDigit(rest[1]) : -1;
                // A byte must be exactly two hex digits: "1" and "123" both fail.
                if (hi < 0 || lo < 0 || (rest.size() > 2 && hexDigit(rest[2]) >= 0)) {
                    fail("bad hex byte");
                }
                if (out.size() >= kMaxValueBytes)
                    fail("value larger than 1 MiB");
                out.push_back(static_cast<uint8_t>(hi << 4 | lo));
                rest.remove_prefix(2);
                wantByte = false;
            } else {
                if (rest.front() != ',')
                    fail("bad hex list (expected ',')");
                rest.remove_prefix(1);
                wantByte = true;
            }
        }
        // Still wanting a byte after at least one byte means the list ended on a comma.
        if (wantByte && !out.empty())
            fail("hex list ends with ','");
        return out;
    }

    // Views into the caller's text, which must outlive the parser.
    std::string_view text_;
    std::string_view root_;
    size_t pos_ = 0;
    size_t lineNo_ = 0;
};

void appendQuoted(std::string* out, std::string_view text) {
    out->push_back('"');
    for (char c : text) {
        // Backslash and quote are escaped because they are the only escapes quoted() reads back.
        if (c == '\\' || c == '"')
            out->push_back('\\');
        out->push_back(c);
    }
    out->push_back('"');
}

// REG_SZ data that reads back the same from "text": exactly one zero byte, at the end,
// and no line breaks.
bool writableAsText(const Value& v) {
    // Data of a single zero byte passes and is written as "", which reads back as that one zero
    // byte.
    if (v.type != REG_TYPE_SZ || v.data.empty() || v.data.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i) {
        uint8_t b = v.data[i];
        if (b == 0 || b == '\n' || b == '\r')
            return false;
    }
    return true;
}

void appendValue(std::string* out, const Value& v) {
    size_t lineStart = out->size();
    if (v.name.empty()) {
        out->push_back('@');
    } else {
        appendQuoted(out, v.name);
    }
    out->push_back('=');
    char buf[32];
    if (writableAsText(v)) {
        // The terminating zero is left out; readValue adds it again on reading.
        std::string_view text(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1);
        appendQuoted(out, text);
    } else if (v.type == REG_TYPE_DWORD && v.data.size() == 4) {
        uint32_t d =
            v.data[0] | uint32_t{v.data[1]} << 8 | uint32_t{v.data[2]} << 16 | uint32_t{v.data[3]} << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out->append(buf);
    } else {
        if (v.type == REG_TYPE_BINARY) {
            out->append("hex:");
        } else {
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out->append(buf);
        }
        // Each byte takes three columns ("xx,"). Before a byte that would end past column 77 the
        // line breaks with "\" and two spaces: a byte at column 75 would reach 78 and moves to the
        // next line. The first byte never wraps, even after a long name.
        size_t column = out->size() - lineStart;
        for (size_t i = 0; i < v.data.size(); ++i) {
            bool last = i + 1 == v.data.size();
            if (i > 0 && column + 3 > kWrapColumn) {
                out->append("\\\n  ");
                column = 2;
            }
            std::snprintf(buf, sizeof buf, last ? "%02x" : "%02x,", v.data[i]);
            out->append(buf);
            column += 3;
        }
    }
    out->push_back('\n');
}

}  // namespace

bool parseHive(std::string_view text, std::string_view rootName, Tree* out, std::string* problem) {
    // Checked before parsing so that oversized text is rejected without being read.
    if (text.size() > kMaxHiveFileBytes) {
        *problem = "file larger than 16 MiB";
        return false;
    }
    Parser parser(text, rootName);
    try {
        Tree tree;
        parser.run(&tree);
        *out = std::move(tree);
        return true;
    } catch (const ParseFailure& f) {
        *problem = "line " + std::to_string(parser.lineNo() == 0 ? 1 : parser.lineNo()) + ": " + f.reason;
        return false;
    }
}

std::string writeHive(const Tree& tree, std::string_view rootName) {
    struct Out {
        std::string text;
        std::string_view root;
    } out{std::string(kHeader), rootName};
    out.text.push_back('\n');
    tree.visit(
        [](void* context, const std::string& path, const KeyData& key, bool hasSubkeys) {
            auto* o = static_cast<Out*>(context);
            // A key with no values is skipped when it is the top key or has subkeys, because a
            // deeper section creates it again; a valueless leaf still gets a header so it survives
            // a round trip.
            if (key.values().empty() && (path.empty() || hasSubkeys))
                return;  // implied by a deeper section
            // Each section is preceded by a blank line and named "root\path", the form sectionKey
            // accepts.
            o->text.append("\n[").append(o->root);
            if (!path.empty())
                o->text.append("\\").append(path);
            o->text.append("]\n");
            for (const Value& v : key.values())
                appendValue(&o->text, v);
        },
        &out);
    return std::move(out.text);
}

}  // namespace platform::reg
