/*
 * Reads and writes single settings below the client key of the user or machine hive, and keeps one
 * configurator for the process. getConfiguration and setConfiguration hand a path to get or set,
 * which check the section and first element and pass through the per-hive methods to walkRead or
 * walkWrite. These take the client key from clientKey, step down the subkeys with WalkKey closing
 * each intermediate handle, and let readValue or writeValue convert the typed element. m_walkLock
 * guards both walks and the lazily opened client keys. Results are 0 on success, 1 for a missing
 * or failed value, -1 for a malformed request or unknown section.
 */
#include "konfigurator.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process.h"
#include "registry_paths.h"
#include "trace.h"
#include "vex_exception.h"

const char* const SECTION_USER = "RegistryUser";
const char* const SECTION_MACHINE = "RegistryMachine";

namespace {

// Buffer size for string reads; strnlen below never scans past the size the query reports.
constexpr uint32_t MAX_TEXT = 1024;

// A Key element with a null name counts as not a key, so it ends or rejects a path the way a typed
// element would.
bool isKey(const CfgElement& e) { return e.kind == CfgElement::Key && e.pointer != nullptr; }

const char* keyName(const CfgElement& e) { return static_cast<const char*>(e.pointer); }

// Reads the value `name` into the typed element `target`. Numbers are 4-byte values
// (REG_DWORD, or any 4-byte value) and a stored -1 counts as missing; strings are read
// up to 1024 bytes and end at the first zero byte.
int readValue(platform::HREGKEY key, const char* name, const CfgElement& target) {
    switch (target.kind) {
        case CfgElement::Number:
        case CfgElement::ReadNumber: {
            uint32_t type = 0;
            uint8_t bytes[4];
            uint32_t size = sizeof(bytes);
            if (platform::regQueryValue(key, name, &type, bytes, &size) != platform::REG_STATUS_OK) return 1;
            // Only exactly four bytes are accepted, a REG_DWORD or a four-byte binary value,
            // copied in host byte order.
            if (size != sizeof(bytes) || (type != platform::REG_TYPE_DWORD && type != platform::REG_TYPE_BINARY)) {
                return 1;
            }
            int32_t value;
            std::memcpy(&value, bytes, sizeof(value));
            // writeValue stores -1 as 0xFFFFFFFF, which reads back here as missing, so the target
            // keeps its preset.
            if (value == -1) return 1;
            *static_cast<int32_t*>(const_cast<void*>(target.pointer)) = value;
            return 0;
        }
        case CfgElement::Text:
        case CfgElement::ToolkitText: {
            uint32_t type = 0;
            std::vector<uint8_t> bytes(MAX_TEXT);
            uint32_t size = MAX_TEXT;
            if (platform::regQueryValue(key, name, &type, bytes.data(), &size) != platform::REG_STATUS_OK) return 1;
            if (type != platform::REG_TYPE_SZ && type != platform::REG_TYPE_EXPAND_SZ) return 1;
            const char* text = reinterpret_cast<const char*>(bytes.data());
            // Bounded by the reported size, so a value stored without a terminating zero still
            // yields its text; stored bytes "ab\0cd" give "ab".
            const size_t length = strnlen(text, size);
            if (target.kind == CfgElement::Text) {
                static_cast<std::string*>(const_cast<void*>(target.pointer))->assign(text, length);
            } else {
                // The std::string copy gives the VString a zero-terminated text even when the
                // stored bytes carried no terminator.
                std::string copy(text, length);
                static_cast<VString*>(const_cast<void*>(target.pointer))->assign(copy.c_str());
            }
            return 0;
        }
        default:
            return 1;
    }
}

// Numbers are stored as REG_DWORD and VString texts as strings; Text and ReadNumber elements fall
// to the default and return 1.
int writeValue(platform::HREGKEY key, const char* name, const CfgElement& source) {
    switch (source.kind) {
        case CfgElement::Number:
        case CfgElement::WriteNumber: {
            const int32_t value = *static_cast<const int32_t*>(source.pointer);
            return platform::regSetDword(key, name, static_cast<uint32_t>(value)) == platform::REG_STATUS_OK ? 0 : 1;
        }
        case CfgElement::ToolkitText: {
            const VString* text = static_cast<const VString*>(source.pointer);
            if (text->empty()) {
                const long rc = platform::regDeleteValue(key, name);
                // Deleting a value that is already absent counts as success, so clearing twice
                // returns 0 both times.
                return rc == platform::REG_STATUS_OK || rc == platform::REG_STATUS_FILE_NOT_FOUND ? 0 : 1;
            }
            return platform::regSetString(key, name, text->text()) == platform::REG_STATUS_OK ? 0 : 1;
        }
        default:
            return 1;
    }
}

// Closes the keys the walk opened, never the client key.
class WalkKey {
public:
    explicit WalkKey(platform::HREGKEY client) : m_client(client), m_current(client) {}
    // Moving back to the client closes whatever subkey the walk ended on, also on early returns.
    ~WalkKey() { moveTo(m_client); }
    void moveTo(platform::HREGKEY next) {
        // The client key belongs to the configurator's cache; skipping `next` keeps open the
        // handle the walk is about to use.
        if (m_current != m_client && m_current != next) platform::regCloseKey(m_current);
        m_current = next;
    }
    platform::HREGKEY get() const { return m_current; }

private:
    platform::HREGKEY m_client;
    platform::HREGKEY m_current;
};

}  // namespace

CKonfigurator::CKonfigurator(const char* companyName, const char* productName) {
    if (companyName == nullptr || *companyName == '\0') {
        throw Vex::CBadArgumentException("CKonfigurator::CKonfigurator", "Invalid Parameter.\n");
    }
    m_companyName.assign(companyName);
    m_productName.assign(productName != nullptr ? productName : "");
    // Company "C" and product "P" give "Software\C\P"; a null product leaves a trailing backslash.
    m_clientPath = std::string("Software\\") + m_companyName.text() + "\\" + m_productName.text();

    // Nothing is created here: a missing client key or hive file reads as empty, and only
    // a write creates the user hive. A machine hive that exists but cannot be read or
    // parsed is an error of the installation.
    platform::CriticalSectionLock walk(m_walkLock);
    // A failed open is fatal only when regHiveProblem returns a non-empty text; otherwise the
    // configurator is still built.
    if (clientKey(platform::RegHive::LocalMachine, false) == nullptr) {
        const std::string problem = platform::regHiveProblem(platform::RegHive::LocalMachine);
        if (!problem.empty()) {
            logTextf(0, 0, "CKonfigurator: machine settings unreadable: %s\n", problem.c_str());
            throw Vex::CNoSuchObjectException("CKonfigurator::CKonfigurator", "Cannot open Registry.\n");
        }
    }
    clientKey(platform::RegHive::CurrentUser, false);
    if (const std::string problem = platform::regHiveProblem(platform::RegHive::CurrentUser); !problem.empty()) {
        logTextf(0, 0, "CKonfigurator: user settings unreadable: %s\n", problem.c_str());
    } else {
        // User access stays disabled when the hive reports a problem; otherwise it needs an open
        // key or a hive that can take the key at the first write.
        m_userKeyUsable = m_userKey.isOpen() || platform::regHiveWritable(platform::RegHive::CurrentUser);
    }
}

platform::HREGKEY CKonfigurator::clientKey(platform::RegHive hive, bool create) {
    const bool user = hive == platform::RegHive::CurrentUser;
    VRegistry& slot = user ? m_userKey : m_machineKey;
    // A failed open is not cached, so each later call tries again.
    if (slot.isOpen()) return slot.get();
    // The machine key is opened for reading: below it the module cannot write, which the
    // read-only handle enforces.
    const platform::RegAccess access = user ? platform::RegAccess::All : platform::RegAccess::Read;
    platform::HREGKEY key = nullptr;
    // Only a user request with `create` makes the key; a machine request only opens it.
    const long rc = create && user ? platform::regCreateKey(platform::regRoot(hive), m_clientPath, access, &key)
                                   : platform::regOpenKey(platform::regRoot(hive), m_clientPath, access, &key);
    if (rc != platform::REG_STATUS_OK) return nullptr;
    slot.reset(key);
    return key;
}

int CKonfigurator::walkRead(platform::RegHive hive, const CfgElement* path, size_t count) {
    platform::CriticalSectionLock walk(m_walkLock);
    const platform::HREGKEY client = clientKey(hive, false);
    if (client == nullptr) return 1;  // no client key: every value is missing
    WalkKey current(client);
    size_t i = 0;  // path[i] is `name`, path[i + 1] is `next`
    for (;;) {
        // Also rejects a path made only of key elements.
        if (i + 1 >= count) return 1;  // no typed element at the end
        platform::HREGKEY sub = nullptr;
        // Each key element is first tried as a subkey: for {A, B, v, Number} this opens A, then B,
        // stops at v because path[3] is typed, and reads v. If A is missing the loop breaks at
        // i=0, and the check below returns 1 because path[1] is still a key.
        if (platform::regOpenKey(current.get(), keyName(path[i]), platform::RegAccess::Read, &sub) !=
            platform::REG_STATUS_OK) {
            break;  // `name` is the value name
        }
        current.moveTo(sub);
        ++i;
        // A key element followed by a typed element is the value name, so it is not tried as a
        // subkey.
        if (i + 1 >= count || !isKey(path[i]) || !isKey(path[i + 1])) break;
    }
    if (i + 1 >= count || !isKey(path[i]) || isKey(path[i + 1])) return 1;
    return readValue(current.get(), keyName(path[i]), path[i + 1]);
}

int CKonfigurator::walkWrite(platform::RegHive hive, const CfgElement* path, size_t count) {
    platform::CriticalSectionLock walk(m_walkLock);
    // Every key element but the last is a subkey; the last is the value name.
    size_t valueIndex = 0;
    while (valueIndex + 1 < count && isKey(path[valueIndex + 1])) ++valueIndex;
    // The second test rejects anything after the typed element: {A, B, v, Number} gives valueIndex
    // 2 with count 4, so A and B are created and v is written.
    if (valueIndex + 1 >= count || valueIndex + 2 != count) return 1;
    // The only call that creates the user client key when it is missing.
    const platform::HREGKEY client = clientKey(hive, true);
    if (client == nullptr) return 1;
    WalkKey current(client);
    for (size_t i = 0; i < valueIndex; ++i) {
        platform::HREGKEY sub = nullptr;
        // Missing subkeys are created with full access; WalkKey closes each previous handle as the
        // walk moves on.
        if (platform::regCreateKey(current.get(), keyName(path[i]), platform::RegAccess::All, &sub) !=
            platform::REG_STATUS_OK) {
            return 1;
        }
        current.moveTo(sub);
    }
    return writeValue(current.get(), keyName(path[valueIndex]), path[valueIndex + 1]);
}

int CKonfigurator::readUserRegistry(const CfgElement* path, size_t count) {
    // Set by the constructor; when false, user requests fail without touching the hive.
    if (!m_userKeyUsable) {
        logText("readUserRegistry - UserRegistryAccessible\n", 0, 0);
        return 1;
    }
    if (count == 0 || !isKey(path[0])) {
        logText("readUserRegistry - no method or no key\n", 0, 0);
        return 1;
    }
    return walkRead(platform::RegHive::CurrentUser, path, count);
}

int CKonfigurator::readMachineRegistry(const CfgElement* path, size_t count) {
    if (count == 0 || !isKey(path[0])) {
        logText("readMachineRegistry - no method or no key\n", 0, 0);
        return 1;
    }
    return walkRead(platform::RegHive::LocalMachine, path, count);
}

int CKonfigurator::writeUserRegistry(const CfgElement* path, size_t count) {
    if (!m_userKeyUsable) return 1;
    return walkWrite(platform::RegHive::CurrentUser, path, count);
}

int CKonfigurator::writeMachineRegistry(const CfgElement* path, size_t count) {
    return walkWrite(platform::RegHive::LocalMachine, path, count);
}

namespace {
// Plain pointers and a trivially destructible mutex: the configurator must stay usable
// until the module's unload frees it, whatever order static destructors run in.
std::mutex g_creationMutex;
// g_konfigurator is the owning pointer, changed only under g_creationMutex; g_konfiguratorPtr is
// the lock-free fast path.
CKonfigurator* g_konfigurator = nullptr;
std::atomic<CKonfigurator*> g_konfiguratorPtr{nullptr};
}  // namespace

CKonfigurator* getKonfigurator() {
    // The acquire pairs with the release store below, so a caller that sees the pointer also sees
    // the finished object.
    if (CKonfigurator* existing = g_konfiguratorPtr.load(std::memory_order_acquire)) return existing;
    std::lock_guard<std::mutex> guard(g_creationMutex);
    if (g_konfigurator == nullptr) {
        // When the constructor throws, nothing is stored and the exception reaches this caller;
        // the next call tries again.
        g_konfigurator = new CKonfigurator(TESMAR_COMPANY_NAME, TESMAR_PRODUCT_NAME);
        g_konfiguratorPtr.store(g_konfigurator, std::memory_order_release);
    }
    return g_konfigurator;
}

void destroyKonfigurator() {
    std::lock_guard<std::mutex> guard(g_creationMutex);
    // Cleared before the delete, so new callers take the locked path and build a fresh
    // configurator.
    g_konfiguratorPtr.store(nullptr);
    delete g_konfigurator;
    g_konfigurator = nullptr;
}

int CKonfigurator::get(const char* section, const CfgElement* path, size_t count) {
    if (section == nullptr || count == 0 || !isKey(path[0])) {
        logText("getConfiguration - no method or no key\n", 0, 0);
        return -1;
    }
    // Reads hold this request lock in addition to the walk lock that walkRead takes.
    platform::CriticalSectionLock request(m_requestLock);
    if (std::strcmp(section, SECTION_USER) == 0) return readUserRegistry(path, count);
    if (std::strcmp(section, SECTION_MACHINE) == 0) return readMachineRegistry(path, count);
    // -1 for an unknown section, apart from the 1 a missing value gives.
    return -1;
}

int CKonfigurator::set(const char* section, const CfgElement* path, size_t count) {
    // Takes no request lock and logs nothing; writes are serialized only by the walk lock inside
    // walkWrite.
    if (section == nullptr || count == 0 || !isKey(path[0])) return -1;
    if (std::strcmp(section, SECTION_USER) == 0) return writeUserRegistry(path, count);
    if (std::strcmp(section, SECTION_MACHINE) == 0) return writeMachineRegistry(path, count);
    return -1;
}

int getConfiguration(CKonfigurator* configurator, const char* section, CfgPath path) {
    // A null configurator gives -1, like a malformed request.
    if (configurator == nullptr) return -1;
    return configurator->get(section, path.begin(), path.size());
}

int setConfiguration(CKonfigurator* configurator, const char* section, CfgPath path) {
    if (configurator == nullptr) return -1;
    return configurator->set(section, path.begin(), path.size());
}
