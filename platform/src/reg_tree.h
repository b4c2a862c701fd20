// The in-memory content of one registry hive: keys addressed by their full path below
// the hive root ("" is the root, "\" separates names), each holding named, typed values.
// Key and value names compare case-insensitively and keep the case they were first
// created with. Folding covers ASCII letters only; other bytes (UTF-8) compare as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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

// Orders key paths case-insensitively so that a key comes right before its own subtree
// ("\" sorts below every other byte) and siblings sort by name.
struct PathLess {
    using is_transparent = void;
    static unsigned rank(char c) { return c == '\\' ? 0u : foldChar(c) + 1u; }
    bool operator()(std::string_view a, std::string_view b) const {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned ra = rank(a[i]), rb = rank(b[i]);
            if (ra != rb)
                return ra < rb;
        }
        return a.size() < b.size();
    }
};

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

class Tree {
  public:
    using KeyMap = std::map<std::string, KeyData, PathLess>;

    Tree() { keys_.emplace(std::string(), KeyData{}); }

    const KeyMap& keys() const { return keys_; }

    const KeyData* find(std::string_view path) const {
        auto it = keys_.find(path);
        return it == keys_.end() ? nullptr : &it->second;
    }
    KeyData* find(std::string_view path) {
        auto it = keys_.find(path);
        return it == keys_.end() ? nullptr : &it->second;
    }

    // The path as stored (with the case of first creation); null when the key is missing.
    const std::string* storedPath(std::string_view path) const {
        auto it = keys_.find(path);
        return it == keys_.end() ? nullptr : &it->first;
    }

    // Creates the key at `path` (names separated by "\", none empty) and any missing
    // parent. Returns the stored path; `created` tells whether the key itself was new.
    const std::string& create(std::string_view path, bool* created) {
        auto it = keys_.begin();  // the root
        bool isNew = false;
        size_t start = 0;
        while (start < path.size()) {
            size_t end = path.find('\\', start);
            if (end == std::string_view::npos)
                end = path.size();
            auto found = keys_.find(path.substr(0, end));
            if (found == keys_.end()) {
                std::string stored = it->first;
                if (!stored.empty())
                    stored += '\\';
                stored.append(path.substr(start, end - start));
                found = keys_.emplace(std::move(stored), KeyData{}).first;
                isNew = true;
            } else {
                isNew = false;
            }
            it = found;
            start = end + 1;
        }
        if (created)
            *created = isNew;
        return it->first;
    }

    // Removes the key with everything below it. The root cannot be removed.
    bool erase(std::string_view path) {
        if (path.empty())
            return false;
        auto first = keys_.find(path);
        if (first == keys_.end())
            return false;
        auto last = std::next(first);
        while (last != keys_.end() && isBelow(last->first, path))
            ++last;
        keys_.erase(first, last);
        return true;
    }

    // Names of the direct subkeys of `path`, sorted case-insensitively.
    std::vector<std::string_view> children(std::string_view path) const {
        std::vector<std::string_view> names;
        auto it = keys_.find(path);
        if (it == keys_.end())
            return names;
        size_t prefix = path.empty() ? 0 : path.size() + 1;
        for (++it; it != keys_.end() && isBelow(it->first, path); ++it) {
            std::string_view rest = std::string_view(it->first).substr(prefix);
            if (rest.find('\\') == std::string_view::npos)
                names.push_back(rest);
        }
        return names;
    }

    bool operator==(const Tree& o) const { return keys_ == o.keys_; }

  private:
    static bool isBelow(std::string_view key, std::string_view ancestor) {
        if (ancestor.empty())
            return !key.empty();
        return key.size() > ancestor.size() && key[ancestor.size()] == '\\' &&
               equalFolded(key.substr(0, ancestor.size()), ancestor);
    }

    KeyMap keys_;  // always holds the root ""
};

}  // namespace platform::reg
