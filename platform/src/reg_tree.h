// The in-memory content of one registry hive: keys addressed by their full path below
// the hive root ("" is the root, "\" separates names), each holding named, typed values.
// Key and value names compare case-insensitively and keep the case they were first
// created with. Folding covers ASCII letters only; other bytes (UTF-8) compare as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::reg {

inline unsigned char foldChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

inline bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldChar(a[i]) != foldChar(b[i]))
            return false;
    }
    return true;
}

struct Value {
    std::string name;  // "" is the key's default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool operator==(const Value&) const = default;
};

class KeyData {
  public:
    const std::vector<Value>& values() const { return values_; }

    const Value* findValue(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &values_[it->second];
    }

    // Adds the value at the end, or replaces the data of the existing one (keeping its
    // position and the case of its name). False when nothing changed.
    bool setValue(std::string_view name, uint32_t type, std::vector<uint8_t> data) {
        auto it = index_.find(name);
        if (it != index_.end()) {
            Value& v = values_[it->second];
            if (v.type == type && v.data == data)
                return false;
            v.type = type;
            v.data = std::move(data);
            return true;
        }
        values_.push_back(Value{std::string(name), type, std::move(data)});
        index_.emplace(values_.back().name, values_.size() - 1);
        return true;
    }

    bool deleteValue(std::string_view name) {
        auto it = index_.find(name);
        if (it == index_.end())
            return false;
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(it->second));
        index_.clear();
        for (size_t i = 0; i < values_.size(); ++i)
            index_.emplace(values_[i].name, i);
        return true;
    }

    bool operator==(const KeyData& o) const { return values_ == o.values_; }

  private:
    struct FoldHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const {
            size_t h = 1469598103934665603ull;
            for (char c : s)
                h = (h ^ foldChar(c)) * 1099511628211ull;
            return h;
        }
    };
    struct FoldEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return equalFolded(a, b); }
    };

    std::vector<Value> values_;                                           // insertion order
    std::unordered_map<std::string, size_t, FoldHash, FoldEqual> index_;  // name -> position
};

// Orders sibling key names case-insensitively.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned char fa = foldChar(a[i]), fb = foldChar(b[i]);
            if (fa != fb)
                return fa < fb;
        }
        return a.size() < b.size();
    }
};

// What the Windows registry allows: key paths of at most 512 names below the root, each
// of 1 to 255 characters (UTF-8 continuation bytes do not count as characters).
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyNameChars = 255;

bool validKeyName(std::string_view name);

// Keys form a tree: each key holds its own name only, so memory and lookups grow with
// the length of a path, not with its square.
class Tree {
  public:
    Tree();
    ~Tree();
    Tree(const Tree& other);
    Tree& operator=(const Tree& other);
    Tree(Tree&&);
    Tree& operator=(Tree&&) noexcept;

    // The key at `path` ("" is the root); null when it is missing.
    const KeyData* find(std::string_view path) const;
    KeyData* find(std::string_view path);

    // The path as stored (with the case of first creation); false when the key is missing.
    bool storedPath(std::string_view path, std::string* stored) const;

    // Creates the key at `path` (names separated by "\", none empty) and any missing
    // parent. Returns the key and its stored path; `created` tells whether the key itself
    // was new. Callers check the path against kMaxKeyDepth and validKeyName first.
    KeyData& create(std::string_view path, bool* created, std::string* stored = nullptr);

    // Removes the key with everything below it. The root cannot be removed.
    bool erase(std::string_view path);

    // Names of the direct subkeys of `path`, sorted case-insensitively.
    std::vector<std::string_view> children(std::string_view path) const;

    // Visits every key in tree order (a key before its subkeys, siblings by name) with
    // its stored path and whether it has subkeys.
    using Visitor = void (*)(void* context, const std::string& path, const KeyData& key, bool hasSubkeys);
    void visit(Visitor visitor, void* context) const;

    bool operator==(const Tree& o) const;

  private:
    struct Node;
    const Node* findNode(std::string_view path) const;

    std::unique_ptr<Node> root_;
};

}  // namespace platform::reg
