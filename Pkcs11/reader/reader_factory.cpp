/*
 * Reads the machine settings entries Reader0 up to maxReaderCount() once, while the single factory
 * is being built. A PC/SC entry is matched against the terminals that WinSCard lists, and any
 * other entry goes to the builder registered through setCtapiReaderBuilder. Readers are kept in a
 * map keyed by name, so get() and names() walk them in sorted order and the first reader of a name
 * wins. getFactory publishes the instance through an atomic pointer, and destroy removes it again,
 * releasing the readers before the contexts they use.
 */
#include "reader/reader_factory.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "card/ctapi.h"
#include "card/pcsc_calls.h"
#include "reader/pkcs11_reader_pcsc.h"
#include "support/direct_settings.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/trace_pointer.h"
#include "support/vex_exception.h"

namespace {

// The factory lock. Trivially destructible, so nothing runs for it at unload.
std::mutex g_factoryLock;
// Stored only while g_factoryLock is held, after construction has finished; getFactory and
// existing read it without the lock.
std::atomic<CPKCS11ReaderFactory*> g_factory{nullptr};

const char* const PCSC_READER = "PCSC Reader";

// Called again for every settings read. A Vex::CException is logged and becomes null, so the
// readers below report a missing value instead of throwing.
CKonfigurator* konfigurator() {
    try {
        return getKonfigurator();
    } catch (const Vex::CException& e) {
        logTextf(0, 0, "CPKCS11ReaderFactory: settings unavailable: %s", e.reason().c_str());
        return nullptr;
    }
}

// One value of a reader entry; false when it cannot be read.
bool readText(const std::string& section, const char* name, std::string* value) {
    // True only when the settings object exists and getConfiguration returns 0. Callers that
    // ignore the result depend on the value they set beforehand, e.g. ShareMode starts at
    // SCARD_SHARE_SHARED.
    CKonfigurator* k = konfigurator();
    return k != nullptr &&
           getConfiguration(k, SECTION_MACHINE, {cfgKey(section.c_str()), cfgKey(name), cfgText(value)}) == 0;
}
bool readNumber(const std::string& section, const char* name, int32_t* value) {
    CKonfigurator* k = konfigurator();
    return k != nullptr &&
           getConfiguration(k, SECTION_MACHINE, {cfgKey(section.c_str()), cfgKey(name), cfgNumber(value)}) == 0;
}
// A text value compared with `expected` ignoring case; false when missing.
bool textIs(const std::string& section, const char* name, const char* expected) {
    std::string value;
    return readText(section, name, &value) && strcasecmp(value.c_str(), expected) == 0;
}
// CachePIN in the section Csp: the user's value when there is one, else the machine's.
bool cachePinWanted() {
    CKonfigurator* k = konfigurator();
    if (k == nullptr) return false;
    std::string value;
    // The machine value is read only when the user value cannot be read. A readable user value
    // decides even when it is not Yes, and only a case-insensitive Yes turns caching on.
    if (getConfiguration(k, SECTION_USER, {cfgKey("Csp"), cfgKey("CachePIN"), cfgText(&value)}) != 0 &&
        getConfiguration(k, SECTION_MACHINE, {cfgKey("Csp"), cfgKey("CachePIN"), cfgText(&value)}) != 0) {
        return false;
    }
    return strcasecmp(value.c_str(), "Yes") == 0;
}

// The names of a PC/SC multi-string, in the order listed.
std::vector<std::string> splitNames(const std::vector<char>& multi) {
    // Each name ends at its NUL, and the list ends at an empty name or at the end of the buffer;
    // e.g. "A\0B\0\0" yields {"A", "B"}. The caller zero-fills one byte past the reported size, so
    // the string built from &multi[i] always finds a terminator.
    std::vector<std::string> names;
    size_t i = 0;
    while (i < multi.size() && multi[i] != '\0') {
        std::string name(&multi[i]);
        i += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

// While this hook is null, CT-API entries produce no reader; it is guarded by g_ctapiBuilderLock.
CtapiReaderBuilder g_ctapiBuilder = nullptr;
std::mutex g_ctapiBuilderLock;

}  // namespace

// Returns the previous builder so that it can be restored. Readers that were already built are not
// affected by a change.
CtapiReaderBuilder setCtapiReaderBuilder(CtapiReaderBuilder builder) {
    std::lock_guard<std::mutex> lock(g_ctapiBuilderLock);
    CtapiReaderBuilder before = g_ctapiBuilder;
    g_ctapiBuilder = builder;
    return before;
}

CtapiReaderBuilder ctapiReaderBuilder() {
    std::lock_guard<std::mutex> lock(g_ctapiBuilderLock);
    return g_ctapiBuilder;
}

// Uses the same mutex as getFactory and destroy, so while a caller holds it the factory can be
// neither built nor deleted.
void CPKCS11ReaderFactory::Lock() { g_factoryLock.lock(); }
void CPKCS11ReaderFactory::Unlock() { g_factoryLock.unlock(); }

CPKCS11ReaderFactory* CPKCS11ReaderFactory::getFactory(void* parentWindow) {
    // Double-checked creation: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object. The relaxed reload is enough because
    // the mutex orders it. When two callers race, only one factory is built, and the parentWindow
    // of the later caller is ignored.
    CPKCS11ReaderFactory* factory = g_factory.load(std::memory_order_acquire);
    if (factory != nullptr) return factory;
    std::lock_guard<std::mutex> lock(g_factoryLock);
    factory = g_factory.load(std::memory_order_relaxed);
    if (factory == nullptr) {
        factory = new CPKCS11ReaderFactory(parentWindow);
        g_factory.store(factory, std::memory_order_release);
    }
    return factory;
}

CPKCS11ReaderFactory* CPKCS11ReaderFactory::existing() { return g_factory.load(std::memory_order_acquire); }

void CPKCS11ReaderFactory::destroy() {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    delete g_factory.exchange(nullptr);
}

// A `calls` object that is passed in is kept by reference, so it must outlive the factory. All
// enumeration runs here; when called from getFactory, it runs with the factory lock held.
CPKCS11ReaderFactory::CPKCS11ReaderFactory(void* parentWindow, const PcscCalls* calls)
    : m_calls(calls != nullptr ? *calls : systemPcscCalls()), m_parentWindow(parentWindow) {
    logLifecycle(this, LIFE_CONSTRUCTED);
    getReader();
}

CPKCS11ReaderFactory::~CPKCS11ReaderFactory() {
    // Readers first: they stop their threads and disconnect on their contexts.
    m_readers.clear();
    // The CT-API driver objects are released only after the readers that were built with them are
    // gone.
    m_ctapiLibraries.clear();
    for (SCARDCONTEXT context : m_contexts) m_calls.releaseContext(context);
    logLifecycle(this, LIFE_DESTRUCTED);
}

int32_t CPKCS11ReaderFactory::NumberOfReaders() const {
    const auto count = static_cast<int32_t>(m_readers.size());
    logTracef(this, "NumberOfReaders", 4, 0, "Result: %i.\n", count);
    return count;
}

int32_t CPKCS11ReaderFactory::NumberOfBusyReaders() const {
    logTracef(this, "NumberOfBusyReaders", 4, 0, "Result: %i.\n", m_busyReaders);
    return m_busyReaders;
}

CPKCS11Reader* CPKCS11ReaderFactory::get(int32_t index) const {
    logTracef(this, "get", 4, 0, "Parameter: %i, started.\n", index);
    CPKCS11Reader* reader = nullptr;
    // std::map keeps its keys sorted, so index 0 is the first name in order. std::advance steps
    // through the map node by node. A negative or too-large index yields null.
    if (index >= 0 && static_cast<size_t>(index) < m_readers.size()) {
        auto it = m_readers.begin();
        std::advance(it, index);
        reader = it->second.get();
    }
    logTracef(this, "get", 4, 0, "Result: 0x" TRACE_PTR ".\n", tracePointer(reader));
    return reader;
}

std::vector<std::string> CPKCS11ReaderFactory::names() const {
    std::vector<std::string> out;
    for (const auto& entry : m_readers) out.push_back(entry.first);
    return out;
}

// emplace never replaces an existing key. On a duplicate, .second is false and the new reader is
// destroyed.
bool CPKCS11ReaderFactory::insert(const std::string& key, std::unique_ptr<CPKCS11Reader> reader) {
    // An earlier entry naming the same terminal keeps it.
    return m_readers.emplace(key, std::move(reader)).second;
}

void CPKCS11ReaderFactory::getReader() {
    static const char* const M = "getReader";
    // Walks the sections Reader0 to Reader<n-1>. An unreadable entry is skipped rather than ending
    // the loop, so gaps in the numbering are allowed. The results of the construct calls are not
    // checked, so a failing entry does not stop later ones.
    const int entries = maxReaderCount();
    logTracef(this, M, 4, TRACE_ENTER, "started. MaxReaderCount=%d\n", entries);
    for (int k = 0; k < entries; ++k) {
        logTracef(this, M, 4, 0, "run %d until maxreadercount %d\n", k + 1, entries);
        const std::string section = "Reader" + std::to_string(k);
        std::string kind;
        if (!readText(section, "Reader", &kind)) {
            logTrace(this, M, "cannot open registry reader path\n", 0, 0);
            continue;
        }
        if (kind == PCSC_READER) {
            std::string readerName;
            if (!readText(section, "ReaderName", &readerName)) {
                logTrace(this, M, "cannot open registry for reader\n", 0, 0);
                continue;
            }
            constructPCSCReader(k, section);
            continue;
        }
        // Any other Reader value is a CT-API terminal, and that value becomes its display name.
        // CTPort and CTAPI are both required; if either is missing, the entry is skipped.
        int32_t port = 0;
        if (!readNumber(section, "CTPort", &port)) {
            logTrace(this, M, "cannot open registry for reader (CTPort)\n", 0, 0);
            continue;
        }
        std::string library;
        if (!readText(section, "CTAPI", &library)) {
            logTrace(this, M, "cannot open registry for reader (CTAPI)\n", 0, 0);
            continue;
        }
        constructCTAPIReader(section, kind, port, library);
    }
    logTrace(this, M, "stopped.\n", 4, TRACE_LEAVE);
}

uint32_t CPKCS11ReaderFactory::constructPCSCReader(int entry, const std::string& section) {
    static const char* const M = "constructPCSCReader";
    std::string readerName;
    readText(section, "ReaderName", &readerName);
    logTracef(this, M, 4, TRACE_ENTER, "Name: %s. started.\n", readerName.c_str());

    PcscReaderConfig config;
    int32_t shareMode = SCARD_SHARE_SHARED;
    readNumber(section, "ShareMode", &shareMode);
    if (shareMode == SCARD_SHARE_EXCLUSIVE) {
        logTrace(this, M, "ShareMode is SCARD_SHARE_EXCLUSIVE\n", 4, 0);
    } else if (shareMode == SCARD_SHARE_DIRECT) {
        logTrace(this, M, "ShareMode is SCARD_SHARE_DIRECT\n", 4, 0);
    } else {
        shareMode = SCARD_SHARE_SHARED;
        logTrace(this, M, "ShareMode is SCARD_SHARE_SHARED\n", 4, 0);
    }
    config.shareMode = static_cast<DWORD>(shareMode);
    readNumber(section, "ErrorRetries", &config.errorRetries);
    logTracef(this, M, 4, 0, "ErrorRetries is %d.\n", config.errorRetries);
    readNumber(section, "UserMessage", &config.userMessage);
    if (config.userMessage < 0 || config.userMessage >= 3) config.userMessage = 0;
    logTracef(this, M, 4, 0, "userMessage is %d.\n", config.userMessage);
    // UseGUI is on unless it reads No, while UseBeep, isSecure and pollingThread are on only when
    // they read Yes. UserMessage outside 0 to 2 becomes 0, and any ShareMode that is not exclusive
    // or direct becomes shared.
    config.useGui = !textIs(section, "UseGUI", "No");
    config.useBeep = textIs(section, "UseBeep", "Yes");
    config.isSecure = textIs(section, "isSecure", "Yes");
    config.cachePin = !config.isSecure && cachePinWanted();
    config.pollingThread = textIs(section, "pollingThread", "Yes");
    config.parentWindow = m_parentWindow;

    SCARDCONTEXT context = 0;
    // The user scope is tried only after the system scope fails. If both fail, the WinSCard code
    // is returned and this entry builds no reader.
    LONG rc = m_calls.establishContext(SCARD_SCOPE_SYSTEM, &context);
    if (rc != SCARD_S_SUCCESS) {
        logTracef(this, M, 0, 0, "could not establish SCard context -> Retry with Scope User 0x%x.\n",
                  static_cast<unsigned>(rc));
        rc = m_calls.establishContext(SCARD_SCOPE_USER, &context);
        if (rc != SCARD_S_SUCCESS) {
            logTracef(this, M, 0, TRACE_LEAVE, "could not establish SCard context 0x%x.\n", static_cast<unsigned>(rc));
            return static_cast<uint32_t>(rc);
        }
    }
    logTracef(this, M, 4, 0, "SCard context established, hCtx is 0x%x.\n", static_cast<unsigned>(context));
    config.context = context;

    logTrace(this, M, "Get Reader String Size\n", 4, 0);
    DWORD size = 0;
    // The first call, with a null buffer, returns the needed size, and the second call fills the
    // buffer. If the first call fails, the buffer is never allocated and the failure path below
    // releases the context.
    rc = m_calls.listReaders(context, nullptr, &size);
    std::vector<char> multi;
    if (rc == SCARD_S_SUCCESS) {
        try {
            // The extra zero byte keeps the multi-string terminated for splitNames. An allocation
            // failure releases the context and still returns 0.
            multi.assign(static_cast<size_t>(size) + 1, '\0');
        } catch (const std::bad_alloc&) {
            logTrace(this, M, "mszReaders alloc not working\n", 0, 0);
            m_calls.releaseContext(context);
            logTrace(this, M, "returned: 0\n", 4, TRACE_LEAVE);
            return 0;
        }
        logTrace(this, M, "Get Reader String\n", 4, 0);
        rc = m_calls.listReaders(context, multi.data(), &size);
    }
    // When listing fails, including when no terminal is attached, the entry yields no reader at
    // all, not even the placeholder built further down.
    if (rc != SCARD_S_SUCCESS) {
        if (rc == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
            logTrace(this, M, "Could not list SCard readers SCARD_E_NO_READERS_AVAILABLE\n", 0, 0);
        } else {
            logTracef(this, M, 0, 0, "Could not list SCard readers ret=0x%x\n", static_cast<unsigned>(rc));
        }
        m_calls.releaseContext(context);
        logTracef(this, M, 4, TRACE_LEAVE, "returned: %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(rc)));
        return static_cast<uint32_t>(rc);
    }
    const std::vector<std::string> listed = splitNames(multi);

    size_t kept = 0;
    auto build = [&](const std::string& key, const std::string& terminal) {
        PcscReaderConfig one = config;
        one.name = terminal;
        if (insert(key, std::make_unique<CPKCS11Reader_PCSC>(one, &m_calls))) ++kept;
    };
    // A trailing * turns the rest into a prefix: "ACME*" builds one reader for each listed
    // terminal whose name starts with ACME, keyed by that terminal's own name. A prefix that
    // matches nothing builds no reader.
    if (!readerName.empty() && readerName.back() == '*') {
        const std::string prefix = readerName.substr(0, readerName.size() - 1);
        for (const std::string& name : listed) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            logTracef(this, M, 4, 0, "Reader found: %s.\n", name.c_str());
            build(name, name);
        }
    } else {
        const std::string* found = nullptr;
        for (const std::string& name : listed) {
            if (name == readerName) {
                found = &name;
                break;
            }
        }
        // An exact name match is tried first. Failing that, a ReaderName starting with dynamic
        // takes the terminal at the entry's position, e.g. section Reader1 gets the second listed
        // name, provided that many terminals are listed.
        if (found == nullptr && readerName.rfind("dynamic", 0) == 0 && static_cast<size_t>(entry) < listed.size()) {
            found = &listed[static_cast<size_t>(entry)];
        }
        if (found != nullptr) {
            logTracef(this, M, 4, 0, "Reader found: %s.\n", found->c_str());
            // The key stays the configured ReaderName even when the terminal was found by
            // position.
            build(readerName, *found);
        } else {
            logTracef(this, M, 4, 0, "Reader not found: %s. Generate dummy entry for later use.\n",
                      readerName.c_str());
            // An unmatched name still gets a reader named after the configured text, so the slot
            // exists while the terminal is absent.
            build(readerName, readerName);
        }
    }
    // The readers of this entry keep the context; without any it is not needed.
    if (kept > 0) {
        m_contexts.push_back(context);
    } else {
        m_calls.releaseContext(context);
    }
    logTracef(this, M, 4, TRACE_LEAVE, "returned: %lu\n", 0UL);
    return 0;
}

uint32_t CPKCS11ReaderFactory::constructCTAPIReader(const std::string& section, const std::string& displayName,
                                                   int32_t port, const std::string& library) {
    static const char* const M = "constructCTAPIReader";
    logTracef(this, M, 4, TRACE_ENTER, "Reader: %s, Name: %s. started.\n", section.c_str(), displayName.c_str());
    CtapiReaderEntry entry;
    entry.displayName = displayName;
    entry.library = library;
    entry.port = port;
    // Uses the same defaults as the PC/SC path, except that CloseOnExit is on unless it reads No.
    entry.useGui = !textIs(section, "UseGUI", "No");
    readNumber(section, "UserMessage", &entry.userMessage);
    if (entry.userMessage < 0 || entry.userMessage >= 3) entry.userMessage = 0;
    logTracef(this, M, 4, 0, "userMessage is %d.\n", entry.userMessage);
    entry.isSecure = textIs(section, "isSecure", "Yes");
    entry.cachePin = !entry.isSecure && cachePinWanted();
    entry.closeOnExit = !textIs(section, "CloseOnExit", "No");
    readText(section, "Vendor", &entry.vendor);
    entry.parentWindow = m_parentWindow;

    uint32_t result = 0;
    const CtapiReaderBuilder builder = ctapiReaderBuilder();
    std::unique_ptr<CPKCS11Reader> reader = builder != nullptr ? builder(entry, m_ctapiLibraries) : nullptr;
    // When no builder is registered, the entry is only logged and 0 is returned. A builder that
    // returns null gives a nonzero result. A reader whose display name is already taken is dropped
    // by insert, and the result does not change.
    if (reader) {
        insert(displayName, std::move(reader));
    } else if (builder == nullptr) {
        logTracef(this, M, 0, 0, "CT-API reader %s not built: CT-API terminals are not available.\n",
                  displayName.c_str());
    } else {
        result = 0x80000004u;
    }
    logTracef(this, M, 4, TRACE_LEAVE, "returned: %lu\n", static_cast<unsigned long>(result));
    return result;
}
