/*
 * Maintains the singly linked list: append links at the tail in constant time, while remove and
 * contains walk from the head comparing pointers.
 */
#include "ui/vlist.h"

void VLinkedListManager::append(VLinkedListItem* item) {
    item->m_next = nullptr;
    if (m_last != nullptr) {
        m_last->m_next = item;
    } else {
        m_first = item;
    }
    m_last = item;
    ++m_count;
}

// Unlinks the first match, moving head or tail when the item was one of them; the item's link is
// reset so it can be appended again.
bool VLinkedListManager::remove(VLinkedListItem* item) {
    VLinkedListItem* previous = nullptr;
    for (VLinkedListItem* i = m_first; i != nullptr; previous = i, i = i->m_next) {
        if (i != item)
            continue;
        (previous != nullptr ? previous->m_next : m_first) = i->m_next;
        if (m_last == i)
            m_last = previous;
        i->m_next = nullptr;
        --m_count;
        return true;
    }
    return false;
}

bool VLinkedListManager::contains(const VLinkedListItem* item) const {
    for (const VLinkedListItem* i = m_first; i != nullptr; i = i->m_next) {
        if (i == item)
            return true;
    }
    return false;
}
