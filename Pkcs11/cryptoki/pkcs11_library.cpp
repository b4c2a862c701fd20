/*
 * Builds the library's slot and session tables from the user and machine settings and keeps them
 * for the entry points. The constructor derives flags from the Store, Reader and Silent settings
 * and passes them to init. init creates one reader slot per reader the factory returns, numbered
 * from 0, and places the fixed store slot after them. Sessions enter through add, which counts
 * them on their slot's token and gives them a handle. They leave through remove, which takes the
 * same counts back and hands the session out again. addSlot, add and remove hold the library lock
 * while they change the tables; get, getSession and sessionHandles take no lock themselves.
 */
#include "cryptoki/pkcs11_library.h"

#include <strings.h>

#include <string>

#include "support/answer_forms.h"
#include "support/automatic_mode.h"
#include "support/call_context.h"
#include "support/library_flags.h"
#include "cryptoki/reader_warnings.h"
#include "reader/pkcs11_reader.h"
#include "reader/reader_factory.h"
#include "slots/pkcs11_fixed_slot.h"
#include "slots/pkcs11_reader_slot.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/trace_pointer.h"

namespace {

constexpr uint32_t DEFAULT_READER_TIMEOUT = 15000;

// Reads a text setting; false when it cannot be read.
bool readText(const char* section, const char* name, std::string* value) {
    return getConfiguration(getKonfigurator(), section, {cfgKey(name), cfgText(value)}) == 0;
}

bool equalsNoCase(const std::string& text, const char* expected) { return strcasecmp(text.c_str(), expected) == 0; }

}  // namespace

PKCS11Library::PKCS11Library() {
    static const char* const M = "PKCS#11 ctor";
    uint32_t flags = 0x12;
    std::string value;
    // Store removes the store slot only when it can be read and is not Yes. An unreadable Store
    // leaves the starting flags as they are.
    if (readText(SECTION_USER, "Store", &value) && !equalsNoCase(value, "Yes")) flags &= ~LIB_STORE_SLOT;
    value.clear();
    // Reader slots are on by default. Only a readable value other than Yes, for example No, leaves
    // the bit as the starting flags have it.
    if (!readText(SECTION_USER, "Reader", &value) || equalsNoCase(value, "Yes")) flags |= LIB_READER_SLOTS;
    value.clear();
    // Silent needs an explicit Yes in the machine section.
    if (readText(SECTION_MACHINE, "Silent", &value) && equalsNoCase(value, "Yes")) flags |= LIB_SILENT;
    loadAnswerForms();

    // init runs with no parent window, and m_flags is set only after init returns.
    init(flags, nullptr);
    m_flags = flags;
    registerCallContext(CRYPTOKI_CONTEXT_KEY, flags);
    logTracef(this, M, 4, 0, "Flags: 0x%x.\n", flags);
    logLifecycle(this, LIFE_CONSTRUCTED);
}

PKCS11Library::~PKCS11Library() {
    static const char* const M = "dtor";
    logLifecycle(this, LIFE_DESTRUCTED);
    // Slots are freed before sessions, and each is traced with its table key.
    for (auto& [id, slot] : m_slots) {
        logTracef(this, M, 4, 4, "deleting Slot 0x" TRACE_PTR " at %i.\n", tracePointer(slot.get()), static_cast<int>(id));
        slot.reset();
    }
    m_slots.clear();
    for (auto& [handle, session] : m_sessions) {
        logTracef(this, M, 4, 4, "deleting Session 0x" TRACE_PTR " at %i.\n", tracePointer(session.get()),
                  static_cast<int>(handle));
        session.reset();
    }
    m_sessions.clear();
    logTrace(this, M, "destroy reader factory\n", 4, 0);
    // The factory is destroyed last, after the reader slots that were built on readers it handed
    // out.
    CPKCS11ReaderFactory::destroy();
}

int PKCS11Library::init(uint32_t flags, void* parentWindow, uint32_t* freeReaders) {
    static const char* const M = "init";
    m_initFlags = flags;
    m_parentWindow = parentWindow;
    m_automaticMode = 0;
    m_readerTimeout = DEFAULT_READER_TIMEOUT;
    // Zeroed first, so a caller reads 0 when reader slots are off.
    if (freeReaders != nullptr) *freeReaders = 0;
    logTracef(this, M, 4, TRACE_ENTER, "Flags: 0x%x.\n", flags);

    std::string busy;
    const bool userBusyOff = readText(SECTION_USER, "Busy", &busy) && equalsNoCase(busy, "No");
    busy.clear();
    const bool machineBusyOff = readText(SECTION_MACHINE, "Busy", &busy) && equalsNoCase(busy, "No");
    // A No at either level, or LIB_SILENT, silences the busy warning. For example, user Busy=No
    // turns it off whatever the machine setting says.
    m_busyWarning = !userBusyOff && !machineBusyOff && !(flags & LIB_SILENT);

    m_automaticMode = isAutomaticMode() ? 1 : 0;

    int32_t readerTime = static_cast<int32_t>(DEFAULT_READER_TIMEOUT);
    // ReaderTime replaces the 15000 default only when it can be read.
    if (getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("ReaderTime"), cfgNumber(&readerTime)}) == 0) {
        m_readerTimeout = static_cast<uint32_t>(readerTime);
    }

    uint32_t readerSlots = 0;
    if (flags & LIB_READER_SLOTS) {
        CPKCS11ReaderFactory* factory = CPKCS11ReaderFactory::getFactory(parentWindow);
        const int32_t freeCount = factory->NumberOfReaders();
        const int32_t busyCount = factory->NumberOfBusyReaders();
        logTracef(this, M, 2, 0, "Found %i free, %i busy Readers.\n", freeCount, busyCount);
        if (freeReaders != nullptr) *freeReaders = static_cast<uint32_t>(freeCount);
        warnAboutReaders(freeCount, busyCount, m_busyWarning, (flags & LIB_SILENT) != 0, parentWindow);
        // In automatic mode nobody waits at the terminal.
        const uint32_t timeout = m_automaticMode != 0 && (flags & LIB_CRYPTOKI) ? 0 : m_readerTimeout;
        for (int32_t i = 0; i < freeCount; ++i) {
            CPKCS11Reader* reader = factory->get(i);
            // A null reader takes no slot id. For example, with readers 0 and 2 present and reader
            // 1 null, the slots get ids 0 and 1.
            if (reader == nullptr) continue;
            const std::string& name = reader->getName();
            const std::string& manufacturer = reader->getManufacturer();
            logTracef(this, M, 4, 0, "slotId: %i, reader: %s\n", static_cast<int>(readerSlots), name.c_str());
            // Only a CT-API terminal's own PIN pad flag makes the slot secure.
            const bool secure = !reader->isPCSC() && reader->isSecure();
            addSlot(readerSlots++, std::make_unique<PKCS11ReaderSlot>(reader, name.c_str(), manufacturer.c_str(), 0,
                                                                      0, true, secure, timeout));
        }
    }
    if (flags & LIB_STORE_SLOT) {
        // The store slot follows the reader slots: three reader slots give it id 3, and none give
        // it id 0.
        addSlot(readerSlots, std::make_unique<PKCS11FixedSlot>("Kolmara Root Store", "Kolmara", 1, 0));
    }
    logTrace(this, M, "stopped.\n", 4, TRACE_LEAVE);
    return 0;
}

int PKCS11Library::reinit() {
    logTrace(this, "reinit", "start", 4, 0);
    // Repeats init with the flags and parent window of the last init. addSlot assigns by id, so a
    // slot id that is built again frees and replaces the slot that was under it.
    return init(m_initFlags, m_parentWindow);
}

void PKCS11Library::addSlot(uint32_t slotId, std::unique_ptr<PKCS11Slot> slot) {
    LibraryLock guard(*this);
    m_slots[slotId] = std::move(slot);
}

PKCS11Slot* PKCS11Library::get(uint32_t slotId) {
    static const char* const M = "get";
    // Searches without the library lock; the slot stays owned by the table.
    logTracef(this, M, 4, 0, "Parameter: %i, started.\n", static_cast<int>(slotId));
    PKCS11Slot* slot = nullptr;
    auto it = m_slots.find(slotId);
    if (it != m_slots.end()) {
        slot = it->second.get();
        logTracef(this, M, 4, 0, "found Slot: 0x" TRACE_PTR ".\n", tracePointer(slot));
    }
    logTracef(this, M, 4, 0, "returned: 0x" TRACE_PTR ".\n", tracePointer(slot));
    return slot;
}

PKCS11Session* PKCS11Library::getSession(uint32_t handle) {
    static const char* const M = "getSession";
    // 0 is refused before the search; add returns 0 when it stores nothing.
    if (handle == 0) {
        logTrace(this, M, "Invalid Handle.\n", 4, 0);
        return nullptr;
    }
    auto it = m_sessions.find(handle);
    if (it == m_sessions.end()) {
        logTrace(this, M, "No Session found.\n", 4, 0);
        return nullptr;
    }
    logTracef(this, M, 4, 0, "Found Session: 0x%x.\n", static_cast<unsigned>(handle));
    return it->second.get();
}

uint32_t PKCS11Library::add(std::unique_ptr<PKCS11Session>& session) {
    static const char* const M = "add";
    uint32_t handle = 0;
    // The session moves into the table only when its slot exists and has a token. Otherwise the
    // caller keeps ownership and gets handle 0.
    if (session) {
        LibraryLock guard(*this);
        auto slot = m_slots.find(session->slotId());
        PKCS11Token* token = slot != m_slots.end() ? slot->second->token() : nullptr;
        if (token != nullptr) {
            // Read/write by the internal state at this moment; the session keeps what was
            // counted so that its removal takes back the same.
            const bool readWrite = session->countsAsReadWrite();
            token->addSession(readWrite);
            session->setCountedReadWrite(readWrite);
            // The token instance lets remove tell whether this token is still the one that counted
            // the session.
            session->setTokenInstance(token->instanceNumber());
            ++m_sessionCount;
            // The handle comes from smallestFreeHandle over the current table and is set on the
            // session before it moves in.
            handle = smallestFreeHandle(m_sessions);
            session->setHandle(handle);
            m_sessions.emplace(handle, std::move(session));
        }
    }
    logTracef(this, M, 4, 0, "returned: %i.\n", static_cast<int>(handle));
    return handle;
}

std::unique_ptr<PKCS11Session> PKCS11Library::remove(PKCS11Session* session, uint32_t handle) {
    static const char* const M = "remove";
    logTracef(this, M, 4, 0, "Session: 0x" TRACE_PTR ", stopped.\n", tracePointer(session));
    std::unique_ptr<PKCS11Session> removed;
    // Null comes back for a null session, an unknown handle, or a handle that names another
    // session; the table is unchanged in each case.
    if (session == nullptr) return removed;
    LibraryLock guard(*this);
    auto it = m_sessions.find(handle);
    if (it == m_sessions.end() || it->second.get() != session) return removed;
    // The counts are taken back only on the token that counted the session; a session
    // whose token went leaves the table all the same.
    auto slot = m_slots.find(session->slotId());
    PKCS11Token* token = slot != m_slots.end() ? slot->second->token() : nullptr;
    // For example, a session counted on instance 3, with the slot now holding instance 4, has no
    // counts taken back.
    if (token != nullptr && session->tokenInstance() == token->instanceNumber()) {
        logTrace(this, M, "Slot has Token.\n", 4, 0);
        token->removeSession(session->countedReadWrite());
    }
    if (m_sessionCount > 0) --m_sessionCount;
    // Ownership passes back to the caller through the returned pointer.
    removed = std::move(it->second);
    m_sessions.erase(it);
    return removed;
}

std::vector<uint32_t> PKCS11Library::sessionHandles() const {
    std::vector<uint32_t> handles;
    // A copy of the keys, taken without the library lock.
    handles.reserve(m_sessions.size());
    for (const auto& entry : m_sessions) handles.push_back(entry.first);
    return handles;
}

void PKCS11Library::lock() {
    // lock traces before it may wait; unlock traces after leaving.
    logTrace(this, "lock", "started.\n", 3, 0);
    m_lock.enter();
}

void PKCS11Library::unlock() {
    m_lock.leave();
    logTrace(this, "unlock", "stopped.\n", 3, 0);
}
