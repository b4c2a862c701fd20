#include "cryptoki/slot_use.h"

#include "slots/pkcs11_slot.h"

SlotUse::SlotUse(PKCS11Slot& slot) : m_slot(slot) { m_acquired = m_slot.acquire() == 0; }

SlotUse::~SlotUse() {
    // Destructors run while an exception may be leaving the call: the slot's own
    // failures must not escape from here.
    for (; m_offlinesOwed > 0; --m_offlinesOwed) {
        try {
            m_slot.offline(1);
        } catch (...) {
        }
    }
    try {
        if (m_acquired) m_slot.release();
    } catch (...) {
    }
}

bool SlotUse::goOnline() {
    ++m_offlinesOwed;
    return m_slot.online(1) != 0;
}
