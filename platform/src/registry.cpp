// The registry calls on top of the two hive files. A handle names a key by its path in
// one hive; every call looks the path up in the hive's current content, so a key removed
// by another handle or process shows as deleted.
#include "platform/registry.h"

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/process.h"
#include "reg_file_format.h"
#include "registry_hive.h"

namespace platform {

// resolve reads `hive` only for the two gRoots objects; other handles are used purely as keys of
// the open-handle table.
struct RegKey {
    RegHive hive;
};

namespace {

using reg::Hive;
using reg::KeyData;
using reg::Tree;

// Shared as const, so a call holding it sees a stable hive and path even if the handle is closed
// meanwhile.
struct Binding {
    std::shared_ptr<Hive> hive;
    std::string path;  // below the hive root, as stored
    RegAccess access;
};

RegKey gRoots[2] = {{RegHive::LocalMachine}, {RegHive::CurrentUser}};

// Any value other than LocalMachine maps to slot 1, the same order as gRoots and hives_.
size_t indexOf(RegHive hive) {
    return hive == RegHive::LocalMachine ? 0 : 1;
}

// Compares addresses only, so `key` is never dereferenced.
bool isRoot(HREGKEY key) {
    return key == &gRoots[0] || key == &gRoots[1];
}

// Process-wide state: the hive behind each root and the open handles.
class Registry {
  public:
    // The hive for the path configured now; a changed path binds a new hive object
    // (handles opened before keep the old one).
    std::shared_ptr<Hive> hive(RegHive which) {
        std::string path = regHivePath(which);
        std::lock_guard<std::mutex> guard(mutex_);
        auto& slot = hives_[indexOf(which)];
        // Replacing the slot leaves existing Bindings holding the old shared_ptr, so their handles
        // keep using the hive of the old path.
        if (!slot || slot->path() != path) {
            const bool machine = which == RegHive::LocalMachine;
            slot = std::make_shared<Hive>(path, machine ? reg::kMachineRootName : reg::kUserRootName, !machine);
        }
        return slot;
    }

    // The binding of an open handle or a root; null for anything else. Never dereferences
    // `key`, so closed and bogus handles are answered safely.
    std::shared_ptr<const Binding> resolve(HREGKEY key) {
        if (key == nullptr)
            return nullptr;
        if (isRoot(key))
            return std::make_shared<const Binding>(Binding{hive(key->hive), std::string(), RegAccess::All});
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = open_.find(key);
        return it == open_.end() ? nullptr : it->second;
    }

    HREGKEY add(std::shared_ptr<Hive> hive, std::string path, RegAccess access) {
        // Both allocations happen before the lock; the key is released only after emplace
        // succeeds, so an exception there frees it.
        auto binding = std::make_shared<const Binding>(Binding{std::move(hive), std::move(path), access});
        auto key = std::make_unique<RegKey>();
        std::lock_guard<std::mutex> guard(mutex_);
        open_.emplace(key.get(), std::move(binding));
        return key.release();
    }

    bool remove(HREGKEY key) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only a handle found in the table is deleted, so closing twice or closing an unknown
        // pointer returns false without touching memory.
        if (open_.erase(key) == 0)
            return false;
        delete key;
        return true;
    }

    std::vector<HREGKEY> openHandles() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<HREGKEY> keys;
        for (const auto& entry : open_) keys.push_back(entry.first);
        return keys;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<Hive> hives_[2];
    std::unordered_map<HREGKEY, std::shared_ptr<const Binding>> open_;
};

// Created at first use and never destroyed by static destructors, since handles may be
// used while a process exits; regShutdown frees it when a module is unloaded.
std::mutex gInstanceMutex;
Registry* gInstance = nullptr;

Registry& registry() {
    std::lock_guard<std::mutex> guard(gInstanceMutex);
    // Allocated once and not freed until regShutdown.
    if (gInstance == nullptr) gInstance = new Registry;
    return *gInstance;
}

// Runs a call body, turning any exception into a status: nothing escapes these calls.
template <typename Body>
long guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return REG_STATUS_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error&) {
        return REG_STATUS_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return REG_STATUS_WRITE_FAULT;
    }
}

// Names must survive the trip through the hive file.
bool validName(const std::string& name) {
    // The explicit length of 3 keeps the NUL in the set; as a plain C string the literal would end
    // at its first byte and be empty.
    return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

// Joins the non-empty names of `subkey` below `parent`; false for a name the file cannot
// hold and for a key deeper or a name longer than the registry allows.
bool childPath(const std::string& parent, const std::string& subkey, std::string* out) {
    if (!validName(subkey))
        return false;
    *out = parent;
    // Counts the names already in `parent`: "A\B" has depth 2.
    size_t depth = parent.empty() ? 0 : 1 + static_cast<size_t>(std::count(parent.begin(), parent.end(), '\\'));
    size_t start = 0;
    // Running to start == size handles the last name; empty segments are skipped. Parent "A" with
    // subkey "\B\\C\" gives "A\B\C", and an empty subkey gives the parent path itself.
    while (start <= subkey.size()) {
        size_t end = subkey.find('\\', start);
        if (end == std::string::npos)
            end = subkey.size();
        if (end > start) {
            std::string_view name(subkey.data() + start, end - start);
            // The 513th name below the root fails, as does any name that validKeyName rejects.
            if (++depth > reg::kMaxKeyDepth || !reg::validKeyName(name))
                return false;
            if (!out->empty())
                out->push_back('\\');
            out->append(name);
        }
        start = end + 1;
    }
    return true;
}

// The key of `handle` in the hive's current content.
struct Located {
    std::shared_ptr<const Binding> binding;
    std::shared_ptr<const Tree> tree;
    const KeyData* key = nullptr;
};

long locate(HREGKEY handle, Located* out) {
    out->binding = registry().resolve(handle);
    if (!out->binding)
        return REG_STATUS_INVALID_HANDLE;
    // out->tree keeps this snapshot alive, so out->key stays valid while `out` lives.
    out->tree = out->binding->hive->read();
    out->key = out->tree->find(out->binding->path);
    return out->key ? REG_STATUS_OK : REG_STATUS_KEY_DELETED;
}

// Writes through `handle`: refused for read handles; `change` gets the key's data in the
// freshly read hive.
template <typename Change>
long modifyKey(HREGKEY handle, Change&& change) {
    auto binding = registry().resolve(handle);
    if (!binding)
        return REG_STATUS_INVALID_HANDLE;
    // Roots resolve with full access, so only non-root handles opened for reading are refused.
    if (binding->access != RegAccess::All)
        return REG_STATUS_ACCESS_DENIED;
    return binding->hive->modify([&](Tree& tree, bool* changed) -> long {
        // The path is looked up again in the tree being modified, so a key removed after resolve
        // yields KEY_DELETED.
        KeyData* key = tree.find(binding->path);
        if (key == nullptr)
            return REG_STATUS_KEY_DELETED;
        return change(tree, *key, changed);
    });
}

long openOrCreate(HREGKEY parent, const std::string& subkey, RegAccess access, HREGKEY* result, bool create,
                  bool* created) {
    if (result == nullptr)
        return REG_STATUS_INVALID_PARAMETER;
    *result = nullptr;
    Located at;
    long status = locate(parent, &at);
    if (status != REG_STATUS_OK)
        return status;
    std::string path;
    if (!childPath(at.binding->path, subkey, &path))
        return REG_STATUS_INVALID_PARAMETER;

    // An existing key is opened from the snapshot without a write, and the handle gets the path in
    // its stored case.
    if (std::string stored; at.tree->storedPath(path, &stored)) {
        if (created)
            *created = false;
        *result = registry().add(at.binding->hive, std::move(stored), access);
        return REG_STATUS_OK;
    }
    if (!create)
        return REG_STATUS_FILE_NOT_FOUND;
    // Creating a key needs write access on the parent's handle.
    if (at.binding->access != RegAccess::All)
        return REG_STATUS_ACCESS_DENIED;

    std::string stored;
    bool isNew = false;
    status = at.binding->hive->modify([&](Tree& tree, bool* changed) -> long {
        // The parent may have been removed since the snapshot was taken.
        if (tree.find(at.binding->path) == nullptr)
            return REG_STATUS_KEY_DELETED;
        // Creates any missing parents too; isNew stays false only when the whole path already
        // existed, added meanwhile by another writer, and then nothing changed.
        tree.create(path, &isNew, &stored);
        *changed = isNew;
        return REG_STATUS_OK;
    });
    if (status != REG_STATUS_OK)
        return status;
    if (created)
        *created = isNew;
    *result = registry().add(at.binding->hive, std::move(stored), access);
    return REG_STATUS_OK;
}

}  // namespace

HREGKEY regRoot(RegHive hive) {
    return &gRoots[indexOf(hive)];
}

long regOpenKey(HREGKEY parent, const std::string& subkey, RegAccess access, HREGKEY* result) {
    return guarded([&]() -> long { return openOrCreate(parent, subkey, access, result, false, nullptr); });
}

long regCreateKey(HREGKEY parent, const std::string& subkey, RegAccess access, HREGKEY* result,
                  bool* created) {
    return guarded([&]() -> long { return openOrCreate(parent, subkey, access, result, true, created); });
}

long regCloseKey(HREGKEY key) {
    return guarded([&]() -> long {
        // The root objects are static, so closing one is accepted and does nothing.
        if (isRoot(key))
            return REG_STATUS_OK;
        return registry().remove(key) ? REG_STATUS_OK : REG_STATUS_INVALID_HANDLE;
    });
}

long regQueryValue(HREGKEY key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* size) {
    return guarded([&]() -> long {
        Located at;
        long status = locate(key, &at);
        if (status != REG_STATUS_OK)
            return status;
        if (data != nullptr && size == nullptr)
            return REG_STATUS_INVALID_PARAMETER;
        const reg::Value* value = at.key->findValue(name);
        if (value == nullptr)
            return REG_STATUS_FILE_NOT_FOUND;
        if (type)
            *type = value->type;
        // With `size` null only the type is reported.
        if (size == nullptr)
            return REG_STATUS_OK;
        auto needed = static_cast<uint32_t>(value->data.size());
        // For a 10-byte value with *size 4 and `data` given, *size becomes 10 and MORE_DATA is
        // returned; with `data` null the call is a pure length query.
        bool fits = *size >= needed;
        *size = needed;
        if (data == nullptr)
            return REG_STATUS_OK;
        if (!fits)
            return REG_STATUS_MORE_DATA;
        if (needed > 0)
            std::memcpy(data, value->data.data(), needed);
        return REG_STATUS_OK;
    });
}

namespace {
// The value `name` of the key behind `handle`; `at` keeps the tree it lives in alive.
long locateValue(HREGKEY handle, const std::string& name, Located* at, const reg::Value** value) {
    long status = locate(handle, at);
    if (status != REG_STATUS_OK)
        return status;
    *value = at->key->findValue(name);
    return *value == nullptr ? REG_STATUS_FILE_NOT_FOUND : REG_STATUS_OK;
}
}  // namespace

long regGetString(HREGKEY key, const std::string& name, std::string* value) {
    return guarded([&]() -> long {
        if (value == nullptr)
            return REG_STATUS_INVALID_PARAMETER;
        Located at;
        const reg::Value* v = nullptr;
        if (long status = locateValue(key, name, &at, &v); status != REG_STATUS_OK)
            return status;
        if (v->type != REG_TYPE_SZ && v->type != REG_TYPE_EXPAND_SZ)
            return REG_STATUS_UNSUPPORTED_TYPE;
        const char* text = reinterpret_cast<const char*>(v->data.data());
        // strnlen is bounded by the value's size, so a string without a terminating zero yields
        // all its bytes; an embedded zero cuts the text there.
        value->assign(text, strnlen(text, v->data.size()));  // up to the terminating zero
        return REG_STATUS_OK;
    });
}

long regGetDword(HREGKEY key, const std::string& name, uint32_t* value) {
    return guarded([&]() -> long {
        if (value == nullptr)
            return REG_STATUS_INVALID_PARAMETER;
        Located at;
        const reg::Value* v = nullptr;
        if (long status = locateValue(key, name, &at, &v); status != REG_STATUS_OK)
            return status;
        if (v->type != REG_TYPE_DWORD || v->data.size() != 4)
            return REG_STATUS_UNSUPPORTED_TYPE;
        const auto& d = v->data;
        *value = d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
        return REG_STATUS_OK;
    });
}

long regSetValue(HREGKEY key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size) {
    return guarded([&]() -> long {
        if ((data == nullptr && size > 0) || size > reg::kMaxValueBytes || !validName(name)) {
            // Parameter checks run before any handle lookup, so the handle is resolved here to
            // report an invalid handle in preference to a bad parameter.
            if (!registry().resolve(key))
                return REG_STATUS_INVALID_HANDLE;
            return REG_STATUS_INVALID_PARAMETER;
        }
        std::vector<uint8_t> bytes(data, data + size);
        return modifyKey(key, [&](Tree&, KeyData& k, bool* changed) -> long {
            *changed = k.setValue(name, type, bytes);
            return REG_STATUS_OK;
        });
    });
}

long regSetString(HREGKEY key, const std::string& name, const std::string& value) {
    return guarded([&]() -> long {
        std::vector<uint8_t> bytes(value.begin(), value.end());
        // Strings are stored with a terminating zero byte, as the hive file format expects.
        bytes.push_back(0);
        // Checked before the uint32_t cast below, so a huge string cannot wrap to a small size.
        if (bytes.size() > reg::kMaxValueBytes)
            return REG_STATUS_INVALID_PARAMETER;
        return regSetValue(key, name, REG_TYPE_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
    });
}

long regSetDword(HREGKEY key, const std::string& name, uint32_t value) {
    // Little-endian: 42 is stored as 2a 00 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return regSetValue(key, name, REG_TYPE_DWORD, bytes, sizeof bytes);
}

long regDeleteValue(HREGKEY key, const std::string& name) {
    return guarded([&]() -> long {
        return modifyKey(key, [&](Tree&, KeyData& k, bool* changed) -> long {
            *changed = k.deleteValue(name);
            return *changed ? REG_STATUS_OK : REG_STATUS_FILE_NOT_FOUND;
        });
    });
}

long regEnumKey(HREGKEY key, uint32_t index, std::string* name) {
    return guarded([&]() -> long {
        if (name == nullptr)
            return REG_STATUS_INVALID_PARAMETER;
        Located at;
        long status = locate(key, &at);
        if (status != REG_STATUS_OK)
            return status;
        // Indices follow the sorted subkeys in the current content, so they shift when keys are
        // added or removed between calls; the returned views live in at.tree.
        auto children = at.tree->children(at.binding->path);
        if (index >= children.size())
            return REG_STATUS_NO_MORE_ITEMS;
        name->assign(children[index]);
        return REG_STATUS_OK;
    });
}

long regEnumValue(HREGKEY key, uint32_t index, std::string* name, uint32_t* type) {
    return guarded([&]() -> long {
        if (name == nullptr)
            return REG_STATUS_INVALID_PARAMETER;
        Located at;
        long status = locate(key, &at);
        if (status != REG_STATUS_OK)
            return status;
        // Values are in insertion order; deleting one shifts the indices of all later values.
        const auto& values = at.key->values();
        if (index >= values.size())
            return REG_STATUS_NO_MORE_ITEMS;
        *name = values[index].name;
        if (type)
            *type = values[index].type;
        return REG_STATUS_OK;
    });
}

long regDeleteKey(HREGKEY parent, const std::string& subkey) {
    return guarded([&]() -> long {
        auto binding = registry().resolve(parent);
        if (!binding)
            return REG_STATUS_INVALID_HANDLE;
        std::string path;
        // Equality with the handle's own path catches a subkey that is empty or made only of
        // backslashes, which would name the parent itself.
        if (!childPath(binding->path, subkey, &path) || path == binding->path)
            return REG_STATUS_INVALID_PARAMETER;
        // Goes through modifyKey, so the parent handle needs write access and the parent must
        // still exist.
        return modifyKey(parent, [&](Tree& tree, KeyData&, bool* changed) -> long {
            *changed = tree.erase(path);
            return *changed ? REG_STATUS_OK : REG_STATUS_FILE_NOT_FOUND;
        });
    });
}

void regShutdown() {
    std::lock_guard<std::mutex> guard(gInstanceMutex);
    if (gInstance == nullptr) return;
    // Handles still open are freed with the table; they are invalid from now on.
    for (const auto& key : gInstance->openHandles()) delete key;
    delete gInstance;
    gInstance = nullptr;
}

std::string regHivePath(RegHive hive) {
    bool machine = hive == RegHive::LocalMachine;
    // secure_getenv returns null in secure-execution processes, so there the environment overrides
    // are ignored and the defaults below apply.
    const char* configured = ::secure_getenv(machine ? "TESMAR_MACHINE_HIVE" : "TESMAR_USER_HIVE");
    if (configured && *configured)
        return configured;
    if (machine)
        return "/etc/tesmar-client/machine.reg";

    std::string base;
    const char* xdg = ::secure_getenv("XDG_CONFIG_HOME");
    const char* home = ::secure_getenv("HOME");
    // XDG_CONFIG_HOME counts only when absolute; otherwise HOME is used, then the account's home
    // directory.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else if (home && *home) {
        base = std::string(home) + "/.config";
    } else {
        std::string dir = homeOfUser();
        if (dir.empty())
            return std::string();
        base = dir + "/.config";
    }
    return base + "/tesmar-client/user.reg";
}

bool regHiveWritable(RegHive hive) {
    try {
        const std::string path = regHivePath(hive);
        if (path.empty())
            return false;
        // The file is replaced through a temporary file in its folder, so the folder counts;
        // for a missing file, the nearest existing folder must take the new folders.
        bool fileExists = ::eaccess(path.c_str(), F_OK) == 0;
        if (fileExists && ::eaccess(path.c_str(), W_OK) != 0)
            return false;
        // Any failure other than a missing file leaves the answer unknown, so the hive counts as
        // not writable.
        if (!fileExists && errno != ENOENT)
            return false;
        for (std::string dir = path;;) {
            size_t slash = dir.rfind('/');
            // Walks upward: "/a/b/x.reg" tries "/a/b", then "/a", then "/"; a relative "x.reg"
            // tries ".".
            dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
            struct stat st;
            if (::stat(dir.c_str(), &st) == 0)
                return S_ISDIR(st.st_mode) && ::eaccess(dir.c_str(), W_OK | X_OK) == 0;
            // The walk stops at "/" or "."; for an existing file, its own folder must be the one
            // found.
            if (errno != ENOENT || fileExists || dir == "/" || dir == ".")
                return false;
        }
    } catch (...) {
        return false;
    }
}

std::string regHiveProblem(RegHive hive) {
    try {
        return registry().hive(hive)->problem();
    } catch (...) {
        return "cannot check the hive: out of memory";
    }
}

}  // namespace platform
