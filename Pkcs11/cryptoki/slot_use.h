// SlotUse: the bracket every Cryptoki function keeps around its use of a slot:
// acquire at construction; online(1) on request; offline(1) exactly once for every
// online asked for (whatever online answered) and for every kept online given back, and
// release at the end of the scope, on every path out of the function, exceptions
// included.
#pragma once

#include <cstdint>

class PKCS11Slot;

class SlotUse {
public:
    // Acquires the slot.
    explicit SlotUse(PKCS11Slot& slot);
    // offline(1) when one is owed, then release (when the acquire succeeded).
    ~SlotUse();
    SlotUse(const SlotUse&) = delete;
    SlotUse& operator=(const SlotUse&) = delete;

    // Whether acquire answered 0; a slot that was not acquired must not be used.
    bool acquired() const { return m_acquired; }
    // online(1); true when the reader is usable. From now on an offline(1) is owed.
    bool goOnline();
    // A successful login keeps the reader online past the call: release without the
    // offline owed for this call's online.
    void stayOnline() {
        if (m_offlinesOwed > 0)
            --m_offlinesOwed;
    }
    // Logout balances the online kept by the login: one more offline(1) is owed, beside
    // the one for this call's own online.
    void balanceKeptOnline() { ++m_offlinesOwed; }

    PKCS11Slot& slot() const { return m_slot; }

private:
    PKCS11Slot& m_slot;
    bool m_acquired = false;
    int m_offlinesOwed = 0;
};
