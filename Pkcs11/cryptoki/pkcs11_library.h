// PKCS11Library: the one library object between C_Initialize and C_Finalize. It owns
// the slots and the session table and hands out session handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cryptoki/pkcs11_session.h"
#include "platform/sync.h"
#include "slots/pkcs11_slot.h"
#include "support/logable.h"

class PKCS11Library : public CLogable {
public:
    // Reads the settings, builds the flags, registers the call context and builds the
    // slots.
    PKCS11Library();
    ~PKCS11Library() override;
    PKCS11Library(const PKCS11Library&) = delete;
    PKCS11Library& operator=(const PKCS11Library&) = delete;
    size_t getSize() const override { return sizeof(*this); }

    // Builds the slots; `freeReaders` (optional) receives the number of free readers.
    int init(uint32_t flags, void* parentWindow, uint32_t* freeReaders = nullptr);
    int reinit();

    // Takes ownership of `slot` under `slotId` (replacing a slot already there); `init`
    // builds the slots with it.
    void addSlot(uint32_t slotId, std::unique_ptr<PKCS11Slot> slot);
    PKCS11Slot* get(uint32_t slotId);
    PKCS11Session* getSession(uint32_t handle);
    // Slot ids and session handles of an application are looked up through frameSlot
    // and frameSession (cryptoki/frame_lookup.h), which refuse values wider than the
    // table keys instead of narrowing them onto another entry.
    template <typename Wide>
        requires(sizeof(Wide) > sizeof(uint32_t))
    PKCS11Slot* get(Wide slotId) = delete;
    template <typename Wide>
        requires(sizeof(Wide) > sizeof(uint32_t))
    PKCS11Session* getSession(Wide handle) = delete;
    // Inserts the session under the smallest free handle and takes ownership; returns
    // the handle, or 0 when the session's slot or token is missing (ownership stays
    // with the caller then).
    uint32_t add(std::unique_ptr<PKCS11Session>& session);
    // Takes the session out of the table and hands it back to the caller; the token it
    // was opened on, if still in its slot, no longer counts it.
    std::unique_ptr<PKCS11Session> remove(PKCS11Session* session, uint32_t handle);

    void lock();
    void unlock();

    size_t sessionTableSize() const { return m_sessions.size(); }
    // The handles in the session table, ascending.
    std::vector<uint32_t> sessionHandles() const;
    // Runs `visit(session)` for every session in the table, in handle order; `visit` must
    // not add or remove sessions.
    template <typename Visit>
    void forEachSession(Visit&& visit) {
        for (auto& entry : m_sessions)
            visit(*entry.second);
    }
    // Whether a token was deleted (PKCS11Token::deletedCount) since the last time this was
    // asked; asking takes note of the deletions.
    bool takeTokenDeletions() {
        const uint64_t now = PKCS11Token::deletedCount();
        return m_seenTokenDeletions.exchange(now) != now;
    }
    size_t slotCount() const { return m_slots.size(); }
    uint32_t sessionCount() const { return m_sessionCount; }
    uint8_t automaticMode() const { return m_automaticMode; }
    uint32_t flags() const { return m_flags; }
    uint32_t readerTimeout() const { return m_readerTimeout; }
    // Whether the last init would warn about busy terminals.
    bool busyWarning() const { return m_busyWarning; }

    // The smallest positive handle not in `table`.
    template <typename Map>
    static uint32_t smallestFreeHandle(const Map& table) {
        uint32_t handle = 1;
        for (const auto& entry : table) {
            if (entry.first > handle) break;
            if (entry.first == handle) ++handle;
        }
        return handle;
    }

private:
    platform::CriticalSection m_lock;
    std::map<uint32_t, std::unique_ptr<PKCS11Slot>> m_slots;
    std::map<uint32_t, std::unique_ptr<PKCS11Session>> m_sessions;
    uint32_t m_sessionCount = 0;
    uint32_t m_flags = 0;
    uint32_t m_initFlags = 0;
    void* m_parentWindow = nullptr;
    uint8_t m_automaticMode = 0;
    uint32_t m_readerTimeout = 15000;
    bool m_busyWarning = true;
    std::atomic<uint64_t> m_seenTokenDeletions{PKCS11Token::deletedCount()};
};

// Scoped library lock.
class LibraryLock {
public:
    explicit LibraryLock(PKCS11Library& library) : m_library(library) { m_library.lock(); }
    ~LibraryLock() { m_library.unlock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    PKCS11Library& m_library;
};
